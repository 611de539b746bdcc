#include "core/sql/redaction.h"

#include <memory>
#include <vector>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quarn::SQL {

namespace {

struct Redaction {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

const std::vector<Redaction>& redactions() {
    static const std::vector<Redaction> list = [] {
        // A quoted string: the quote, then runs of other characters, escapes and doubled quotes.
        const std::string sq = R"('(?:[^'\\]|\\.|'')*')";
        const std::string dq = R"("(?:[^"\\]|\\.|"")*")";
        const std::string any = "(?:" + sq + "|" + dq + ")";
        // A character-set introducer (_utf8mb4'…') may stand before the string.
        const std::string intro = R"((?:_[A-Za-z0-9_]+\s*|N(?=['"]))?)";
        std::vector<std::pair<std::string, std::string>> specs{
            {R"((?i)(\bBY\s+))" + sq, "$1'••••••'"},
            {R"((?i)(\bBY\s+))" + dq, "$1'••••••'"},
            {R"((?i)(\bSET\s+PASSWORD\b[^=]*=\s*))" + sq, "$1'••••••'"},
            {R"((?i)(\bAS\s+))" + sq, "$1'••••••'"},
            // The same places with an introducer (_utf8mb4'…') or double quotes, and the other
            // forms that carry a password or its hash.
            {R"((?i)(\b(?:BY|AS)\s+))" + intro + any, "$1'••••••'"},
            {R"((?i)(\bSET\s+PASSWORD\b[^=]*=\s*))" + intro + any, "$1'••••••'"},
            {R"((?i)(\bPASSWORD\s*=?\s*))" + intro + any, "$1'••••••'"},
            {R"((?i)(\bPASSWORD\s*\(\s*))" + intro + any, "$1'••••••'"},
            {R"((?i)(\b(?:MASTER|SOURCE)_PASSWORD\s*=?\s*))" + intro + any, "$1'••••••'"},
            {R"((?i)(\bIDENTIFIED\s+(?:VIA|WITH)\s+\S+\s+USING\s+))" + intro + any, "$1'••••••'"},
        };
        std::vector<Redaction> out;
        for (auto& [pattern, replacement] : specs) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parse;
            std::unique_ptr<icu::RegexPattern> p(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parse, status));
            if (U_FAILURE(status) || !p) continue;
            out.push_back({std::move(p), icu::UnicodeString::fromUTF8(replacement)});
        }
        return out;
    }();
    return list;
}

bool mentionsSecrets(std::string_view text) {
    // Upper-casing maps only ASCII letters onto the two words, plus a few non-ASCII letters
    // (dotless i, long s) that the regular expressions' case folding also matches.
    std::string upper;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(upper);
    return upper.find("IDENTIFIED") != std::string::npos || upper.find("PASSWORD") != std::string::npos;
}

}  // namespace

std::string redactingSecrets(std::string_view text) {
    if (text.size() > INT32_MAX / 2 || !mentionsSecrets(text)) return std::string(text);
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    bool changed = false;
    for (const auto& r : redactions()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(r.pattern->matcher(s, status));
        if (U_FAILURE(status)) return "[statement hidden: its password could not be masked]";
        icu::UnicodeString next = m->replaceAll(r.replacement, status);
        if (U_FAILURE(status)) return "[statement hidden: its password could not be masked]";
        if (next != s) {
            s = next;
            changed = true;
        }
    }
    if (!changed) return std::string(text);
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace quarn::SQL
