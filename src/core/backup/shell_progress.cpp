#include "core/backup/shell_progress.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <utility>

#include "core/model/unicode_text.h"

namespace quarn {

namespace {

struct Patterns {
    std::unique_ptr<icu::RegexPattern> progressLine;
    std::unique_ptr<icu::RegexPattern> rate;
    std::unique_ptr<icu::RegexPattern> tables;
};

std::unique_ptr<icu::RegexPattern> compile(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, pe, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

const Patterns& patterns() {
    static const Patterns shared{
        compile("^(?:(\\d+) thds? (\\w+)\\s+\\S?\\s*)?(\\d{1,3})% \\(([^)]*)\\)(.*)$"),
        compile("([\\d.]+ ?[KMGT]?B/s)"),
        compile("(\\d+ / \\d+ tables(?: and \\d+ / \\d+ partitions)? done)"),
    };
    return shared;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kPhases = {{
    {"Acquiring global read lock", "Locking for a consistent snapshot"},
    {"Gathering information", "Gathering information"},
    {"Writing global DDL", "Writing schema"},
    {"Writing schema metadata", "Writing schema"},
    {"Writing DDL", "Writing schema"},
    {"Running data dump", "Dumping data"},
    {"Starting data dump", "Dumping data"},
    {"Executing common preamble", "Preparing target"},
    {"Executing DDL", "Creating tables"},
    {"Loading DDL", "Creating tables"},
    {"Starting data load", "Loading data"},
    {"Building indexes", "Building indexes"},
    {"Recreating indexes", "Building indexes"},
    {"Analyzing tables", "Analyzing tables"},
    {"Executing common postamble", "Finishing"},
    {"Resuming load", "Resuming previous restore"},
    {"Checking for pre-existing objects", "Checking target"},
}};

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Digits as ICU's \d sees them (any decimal digit); none when the value exceeds `limit`.
std::optional<std::int64_t> decimal(const icu::UnicodeString& digits, std::int64_t limit) {
    std::int64_t v = 0;
    for (int32_t i = 0; i < digits.length();) {
        UChar32 c = digits.char32At(i);
        i += U16_LENGTH(c);
        int32_t d = u_charDigitValue(c);
        if (d < 0) return std::nullopt;
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool isTrimmed(UChar32 c) { return isWhitespaceOrNewline(static_cast<char32_t>(c)); }

icu::UnicodeString trimmed(std::string_view line) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), int32_t(line.size())));
    int32_t b = 0, e = s.length();
    while (b < e && isTrimmed(s.char32At(b))) b += U16_LENGTH(s.char32At(b));
    while (e > b) {
        int32_t prev = s.moveIndex32(e, -1);
        if (!isTrimmed(s.char32At(prev))) break;
        e = prev;
    }
    return icu::UnicodeString(s, b, e - b);  // a real copy: `s` goes away
}

// One matcher per thread and pattern, reset for every line, instead of one built per line.
icu::RegexMatcher* matcherFor(const icu::RegexPattern* pattern, int slot) {
    thread_local std::unique_ptr<icu::RegexMatcher> matchers[3];
    if (!pattern) return nullptr;
    if (!matchers[slot]) {
        UErrorCode status = U_ZERO_ERROR;
        matchers[slot].reset(pattern->matcher(status));
        if (U_FAILURE(status)) matchers[slot].reset();
    }
    return matchers[slot].get();
}

// A matcher keeps a reference to its input: point it back at a lasting empty text after use.
struct Detach {
    icu::RegexMatcher* m;
    ~Detach() {
        static const icu::UnicodeString empty;
        if (m) m->reset(empty);
    }
};

std::optional<icu::UnicodeString> firstMatch(const icu::RegexPattern* pattern, int slot,
                                             const icu::UnicodeString& text) {
    icu::RegexMatcher* m = matcherFor(pattern, slot);
    if (!m) return std::nullopt;
    Detach detach{m};
    UErrorCode status = U_ZERO_ERROR;
    m->reset(text);
    if (!m->find(status) || U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString g = m->group(1, status);
    if (U_FAILURE(status)) return std::nullopt;
    return g;
}

}  // namespace

ProgressParser::ProgressParser() { state_.phase = std::string(startPhase); }

bool ProgressParser::consume(std::string_view line) {
    // A progress line holds "% (" literally; without it only the phase table can apply, and plain
    // substring tests on the UTF-8 text give the same answer without decoding the line.
    if (line.find("% (") == std::string_view::npos) {
        for (const auto& [needle, label] : kPhases) {
            if (line.find(needle) == std::string_view::npos) continue;
            if (state_.phase == label) return false;
            state_.phase = std::string(label);
            return true;
        }
        return false;
    }
    const icu::UnicodeString text = trimmed(line);
    if (text.isEmpty()) return false;

    const Patterns& p = patterns();
    if (icu::RegexMatcher* m = matcherFor(p.progressLine.get(), 0)) {
        Detach detach{m};
        UErrorCode status = U_ZERO_ERROR;
        m->reset(text);
        if (m->find(status) && U_SUCCESS(status)) {
            auto group = [&](int i) -> std::optional<icu::UnicodeString> {
                UErrorCode st = U_ZERO_ERROR;
                if (m->start(i, st) < 0 || U_FAILURE(st)) return std::nullopt;
                icu::UnicodeString g = m->group(i, st);
                if (U_FAILURE(st)) return std::nullopt;
                return g;
            };
            if (auto count = group(1)) {
                auto v = decimal(*count, std::numeric_limits<std::int64_t>::max());
                state_.threads = v ? std::optional<std::int64_t>(*v) : std::nullopt;
            }
            const std::string verb = group(2) ? utf8(*group(2)) : std::string();
            const auto percent = decimal(group(3).value_or(icu::UnicodeString()), 999);
            state_.fraction = std::min(1.0, static_cast<double>(percent.value_or(0)) / 100.0);
            const std::string inner = utf8(group(4).value_or(icu::UnicodeString()));
            state_.detail = inner;
            const icu::UnicodeString rest = group(5).value_or(icu::UnicodeString());
            if (auto rate = firstMatch(p.rate.get(), 1, rest)) state_.throughput = utf8(*rate);
            if (auto tables = firstMatch(p.tables.get(), 2, rest)) state_.detail = inner + " \u00B7 " + utf8(*tables);

            if (verb == "dumping")
                state_.phase = "Dumping data";
            else if (verb == "loading") {
                if (state_.phase != "Building indexes") state_.phase = "Loading data";
            } else if (verb == "indexing")
                state_.phase = "Building indexes";
            else if (verb == "chksum")
                state_.phase = "Verifying checksums";
            else if (verb == "importing")
                state_.phase = "Importing rows";
            return true;
        }
    }

    const std::string plain = utf8(text);
    for (const auto& [needle, label] : kPhases) {
        if (plain.find(needle) == std::string::npos) continue;
        if (state_.phase == label) return false;
        state_.phase = std::string(label);
        return true;
    }
    return false;
}

}  // namespace quarn
