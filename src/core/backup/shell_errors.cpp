/*
 * Judges a failed run by fixed pieces of text in its output. best walks the error lines from
 * newest to oldest for one with a detail marker, strips its tag, and uses isGeneric to decide
 * whether that line should replace the explicit message. isConnectionLoss works separately on a
 * single message and is the one test here that ignores case.
 */
#include "core/backup/shell_errors.h"

#include <array>
#include <memory>
#include <string_view>

#include "platform/unicode_text.h"

namespace quarn::ShellErrors {

namespace {

constexpr std::array<std::string_view, 2> kDetailMarkers = {"MySQL Error", "Error while"};
constexpr std::array<std::string_view, 3> kGenericTexts = {"Fatal error during dump", "Error loading dump",
                                                           "Fatal error during import"};
constexpr std::array<std::string_view, 5> kConnectionLossTexts = {
    "Error 2013", "Error 2006", "Lost connection to MySQL server", "server has gone away", "Error 2055"};

std::string trimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

const std::optional<platform::Regex>& errorTag() {
    // "ERROR: [Worker003]: MySQL Error 1062" becomes "MySQL Error 1062"; the worker part is
    // optional.
    static const auto pattern = platform::Regex::compile("^ERROR:\\s*(\\[Worker\\d+\\]:\\s*)?");
    return pattern;
}

// The line without MySQL Shell's error tag (and worker tag) at its very start.
std::string withoutTag(const std::string& line) {
    const auto& pattern = errorTag();
    if (!pattern) return line;
    auto m = pattern->matchAtStart(line);
    return m ? m->after : line;
}

bool containsAny(const std::string& text, const auto& needles) {
    for (std::string_view n : needles)
        if (text.find(n) != std::string::npos) return true;
    return false;
}

}  // namespace

std::optional<std::string> best(const std::optional<std::string>& explicitText,
                                const std::vector<std::string>& lines) {
    std::optional<std::string> detail;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (containsAny(*it, kDetailMarkers)) {
            detail = trimBlanks(withoutTag(*it));
            break;
        }
    }
    if (explicitText) {
        // A generic message is still returned when no detail line was found, as it is better than
        // nothing.
        if (isGeneric(*explicitText) && detail) return detail;
        return explicitText;
    }
    if (detail) return detail;
    // Without an explicit message or a detail line, the newest line is returned as it stands, tag
    // included.
    if (!lines.empty()) return lines.back();
    return std::nullopt;
}

bool isGeneric(const std::string& message) { return containsAny(message, kGenericTexts); }

bool isConnectionLoss(const std::string& message) {
    if (message.empty()) return false;
    // Both sides are folded, so the entries of the table may be written in mixed case.
    const std::string folded = platform::caseFolded(message);
    for (std::string_view n : kConnectionLossTexts)
        if (folded.find(platform::caseFolded(n)) != std::string::npos) return true;
    return false;
}

}  // namespace quarn::ShellErrors
