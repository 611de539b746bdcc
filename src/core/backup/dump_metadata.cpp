/*
 * Turns a dump folder's metadata documents into a DumpInfo, and holds the date parsing and disk
 * measures this needs. For a local folder, inspect() reads the files and passes their text to
 * parse(), which touches no disk and so also serves dumps kept elsewhere; inspect() then adds what
 * only the folder can tell. Only the main document is essential: a missing or odd value elsewhere
 * leaves its field absent or at its default. The dump's date comes from the first source that
 * yields one: the recorded begin time, the folder's name, then the caller's fallback.
 */
#include "core/backup/dump_metadata.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/backup/backup_engine.h"
#include "core/storage/quarn_error.h"
#include "platform/date_format.h"
#include "platform/files.h"

namespace quarn {
namespace fs = std::filesystem;
namespace {

struct Civil {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads exactly `n` ASCII digits at `pos`.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    // Checked before any character is read, so a short text fails instead of being read past its
    // end. `out` is written only on success.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// "yyyy?MM?dd?HH?mm?ss" with the given separators; the whole 19 characters.
std::optional<Civil> readCivil(std::string_view s, char dateSep, char middle, char timeSep) {
    Civil c;
    // The fixed positions below reach index 18, so this test must come first. Longer text passes,
    // and what follows the 19 characters is left for the caller to judge.
    if (s.size() < 19) return std::nullopt;
    if (!digits(s, 0, 4, c.year) || s[4] != dateSep || !digits(s, 5, 2, c.month) || s[7] != dateSep ||
        !digits(s, 8, 2, c.day) || s[10] != middle || !digits(s, 11, 2, c.hour) || s[13] != timeSep ||
        !digits(s, 14, 2, c.minute) || s[16] != timeSep || !digits(s, 17, 2, c.second))
        return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{year(c.year), month(static_cast<unsigned>(c.month)),
                       day(static_cast<unsigned>(c.day))};
    // ok() refuses days the calendar lacks, such as 2025-02-30. A leap second written as 60 is
    // refused too.
    if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
    return c;
}

// Expects fields that readCivil() has accepted; nothing is checked again here.
Date utcDate(const Civil& c) {
    using namespace std::chrono;
    sys_days d = year_month_day{year(c.year), month(static_cast<unsigned>(c.month)),
                                day(static_cast<unsigned>(c.day))};
    return Date(d) + hours(c.hour) + minutes(c.minute) + seconds(c.second);
}

// ISO 8601 internet date-time; with `fraction`, a fraction of a second is required.
std::optional<Date> readISO(std::string_view s, bool fraction) {
    auto c = readCivil(s, '-', 'T', ':');
    if (!c) return std::nullopt;
    size_t pos = 19;
    if (fraction) {
        if (pos >= s.size() || s[pos] != '.') return std::nullopt;
        size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        // A point with no digit after it is refused. The digits are only stepped over, so the
        // result is in whole seconds.
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    Date d = utcDate(*c);
    if (s[pos] == 'Z' && pos + 1 == s.size()) return d;
    // The offset must end the text: six characters such as "+02:00", which also keeps s[pos + 3]
    // in range.
    if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
        int h, m;
        if (!digits(s, pos + 1, 2, h) || !digits(s, pos + 4, 2, m) || h > 23 || m > 59) return std::nullopt;
        auto offset = std::chrono::hours(h) + std::chrono::minutes(m);
        // The written time is local to its offset, so going back to UTC reverses the sign:
        // 14:05:09+02:00 becomes 12:05:09 UTC, and 14:05:09-02:00 becomes 16:05:09.
        return s[pos] == '+' ? d - offset : d + offset;
    }
    return std::nullopt;
}

std::string lastComponent(const std::string& url) {
    std::string_view s = url;
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    auto slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

std::string folderName(const fs::path& folder) { return lastComponent(folder.string()); }

std::optional<Date> creationDate(const fs::path& folder) { return platform::creationTime(folder); }

// Any existing entry counts, a directory included. An error while looking answers false instead of
// throwing.
bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// A JSON number as a signed 64-bit integer, fractions cut off; none when it can't be one.
std::optional<std::int64_t> toInt64(const nlohmann::json& v) {
    // is_number_integer() is also true for unsigned values, so this test has to come first.
    // Otherwise 18446744073709551615 would be read as a signed number and come out as -1.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    } else {
        // get() throws for a value that is no number, so callers check is_number() first. A value
        // of 1.9 gives 1.
        double d = v.get<double>();
        // 2^63 is exact as a double; everything in [-2^63, 2^63) converts without overflow.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace

std::string DumpInfo::id() const {
    if (url.starts_with("s3://")) {
        auto slash = url.find('/', 5);
        return slash == std::string::npos ? "" : url.substr(slash);
    }
    return url;
}

namespace BackupEngine {

// Written in local time with hyphens between the time fields, as in "2025-03-01T14-05-09". date()
// reads the same form back as local time, so the two must change together.
std::string StampFormat::string(Date date) const {
    return platform::formatTime(platform::localTime(date), "yyyy-MM-ddTHH-mm-ss");
}

std::optional<Date> StampFormat::date(std::string_view text) const {
    // readCivil() tolerates trailing text, so the exact length is required here; a folder named
    // with a stamp plus a suffix is not taken for a stamp.
    if (text.size() != 19) return std::nullopt;
    auto c = readCivil(text, '-', 'T', '-');
    if (!c) return std::nullopt;
    return platform::fromLocalTime({c->year, c->month, c->day, c->hour, c->minute, c->second});
}

const StampFormat& stampFormat() {
    static const StampFormat format;
    return format;
}

}  // namespace BackupEngine

namespace DumpInspector {

std::optional<Date> parseShellDate(std::string_view text) {
    std::string_view head = text.substr(0, std::min<size_t>(19, text.size()));
    // Only the first 19 characters are read, so a fraction after them is ignored. ISO text has a
    // 'T' where this form needs a space, so it falls through to the readers below.
    if (head.size() == 19)
        if (auto c = readCivil(head, '-', ' ', ':')) return utcDate(*c);
    if (auto d = readISO(text, true)) return d;
    if (auto d = readISO(text, false)) return d;
    return std::nullopt;
}

bool isComplete(const fs::path& folder) { return isFile(folder / "@.done.json"); }

DumpInfo parse(std::string_view meta, const std::optional<std::string>& done, const std::string& url,
               Date fallbackDate) {
    std::string name = lastComponent(url);
    nlohmann::json m = nlohmann::json::parse(meta);  // a parse error passes through
    if (!m.is_object()) throw QuarnError::invalidDump("unreadable @.json in " + name);

    std::optional<nlohmann::json> finished;
    if (done) {
        // Parsing without exceptions: a damaged done document yields a discarded value, and the
        // dump counts as unfinished. The main document above has no such leniency.
        auto d = nlohmann::json::parse(*done, nullptr, false);
        if (!d.is_discarded() && d.is_object()) finished = std::move(d);
    }

    // Gives a top-level string of the main document; a missing key and a value of another type
    // both count as absent.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = m.find(key);
        if (it == m.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };

    DumpInfo info;
    info.url = url;
    std::optional<Date> date;
    if (auto begin = text("begin")) date = parseShellDate(*begin);
    // The name is local time while the begin entry is read as UTC, so it is used only when that
    // entry is missing or can't be parsed.
    if (!date) date = BackupEngine::stampFormat().date(name);
    info.date = date.value_or(fallbackDate);

    if (finished) {
        auto it = finished->find("dataBytes");
        if (it != finished->end() && it->is_number())
            info.dataBytes = toInt64(*it);  // beyond 64 bits it degrades to absent, like any odd value
        auto tables = finished->find("tableDataBytes");
        if (tables != finished->end() && tables->is_object()) {
            bool allObjects = true;
            std::int64_t count = 0;
            // Adds up the entries under each schema: {"a": {"t1": 1, "t2": 2}, "b": {"t3": 5}}
            // gives 3. One schema that is no object leaves the count absent, not partial.
            for (const auto& [schema, perTable] : tables->items()) {
                if (!perTable.is_object()) {
                    allObjects = false;
                    break;
                }
                count += static_cast<std::int64_t>(perTable.size());
            }
            if (allObjects) info.tableCount = count;
        }
    }

    if (auto it = m.find("schemas"); it != m.end() && it->is_array()) {
        bool allText = true;
        // All or nothing: one entry that is not text leaves the list empty, so a partial list
        // never passes for the whole.
        for (const auto& s : *it) allText = allText && s.is_string();
        if (allText)
            for (const auto& s : *it) info.schemas.push_back(s.get<std::string>());
    }
    info.serverVersion = text("serverVersion");
    info.shellVersion = text("version");
    info.dumpType = text("origin");
    info.compression = text("compression");
    if (auto it = m.find("users"); it != m.end() && it->is_array()) info.hasUsers = !it->empty();
    // Stricter than isComplete(): the done document must parse as an object, not merely exist.
    info.complete = finished.has_value();
    return info;
}

DumpInfo inspect(const fs::path& folder) {
    auto meta = platform::readFile(folder / "@.json");
    if (!meta) throw QuarnError::invalidDump("no @.json metadata in " + folderName(folder));
    auto done = platform::readFile(folder / "@.done.json");
    // Used by parse() only when neither the metadata nor the folder name gives a date.
    Date fallback = creationDate(folder).value_or(distantPast);
    DumpInfo info = parse(*meta, done, folder.string(), fallback);
    info.diskBytes = DiskSpace::size(folder);
    // The file is looked for only when the metadata lists no users; either sign is enough.
    if (!info.hasUsers) info.hasUsers = isFile(folder / "@.users.sql");
    info.hasChecksums = isFile(folder / "@.checksums.json");
    return info;
}

}  // namespace DumpInspector

namespace DiskSpace {

std::int64_t size(const fs::path& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) return 0;
    std::uint64_t total = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        // is_regular_file() follows links, so a link to a file would pass it; the second test
        // keeps the target's size out of the sum. Entries that can't be examined are skipped.
        if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
        auto n = it->file_size(e2);
        if (!e2) total += n;
    }
    // The sum is unsigned, so it is held to the largest signed value; a plain cast could turn it
    // negative.
    return total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(total);
}

std::optional<std::int64_t> available(const fs::path& path) { return platform::availableBytes(path); }

}  // namespace DiskSpace

}  // namespace quarn
