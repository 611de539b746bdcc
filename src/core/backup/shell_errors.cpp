#include "core/backup/shell_errors.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <string_view>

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

const icu::RegexPattern* errorTag() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError pe;
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("^ERROR:\\s*(\\[Worker\\d+\\]:\\s*)?"), 0, pe,
                                       status));
        if (U_FAILURE(status)) p.reset();
        return p;
    }();
    return pattern.get();
}

// The line without MySQL Shell's error tag (and worker tag) at its very start.
std::string withoutTag(const std::string& line) {
    const icu::RegexPattern* pattern = errorTag();
    if (!pattern) return line;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status) || !m->lookingAt(status) || U_FAILURE(status)) return line;
    int32_t end = m->end(status);
    if (U_FAILURE(status)) return line;
    std::string out;
    text.tempSubString(end).toUTF8String(out);
    return out;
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
        if (isGeneric(*explicitText) && detail) return detail;
        return explicitText;
    }
    if (detail) return detail;
    if (!lines.empty()) return lines.back();
    return std::nullopt;
}

bool isGeneric(const std::string& message) { return containsAny(message, kGenericTexts); }

bool isConnectionLoss(const std::string& message) {
    if (message.empty()) return false;
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(message);
    folded.foldCase();
    for (std::string_view n : kConnectionLossTexts) {
        icu::UnicodeString needle = icu::UnicodeString::fromUTF8(icu::StringPiece(n.data(), int32_t(n.size())));
        needle.foldCase();
        if (folded.indexOf(needle) >= 0) return true;
    }
    return false;
}

}  // namespace quarn::ShellErrors
