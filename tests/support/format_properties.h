#pragma once
// What the SQL formatter promises for any script, checked by the formatter tests and its fuzz
// target alike: text that does not lex cleanly comes back as it is; otherwise the formatted script
// holds the same statements with the same tokens (white space and the letter case of keywords
// apart), and formatting it again changes nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql/open_runs.h"
#include "core/sql/sql.h"
#include "core/sql/sql_formatter.h"
#include "core/sql/sql_lexer.h"

namespace quarn::test {

inline bool lexesCleanly(std::string_view text) {
    auto tokens = SQLLexer::tokens(text, true);
    return tokens.empty() || !sql_detail::runsOpen(tokens.back());
}

// The tokens of a statement as the property compares them: no white space, words upper-cased
// (only keywords change case, and identifiers keep theirs, but a word is a word either way), line
// comments without trailing blanks.
inline std::vector<std::pair<SQLToken::Kind, std::string>> comparable(std::string_view statement) {
    std::vector<std::pair<SQLToken::Kind, std::string>> out;
    for (const auto& t : SQLLexer::tokens(statement, true)) {
        if (t.kind == SQLToken::Kind::whitespace) continue;
        std::string text(t.text);
        if (t.kind == SQLToken::Kind::word) text = t.upper();
        if (t.kind == SQLToken::Kind::comment && !text.starts_with("/*"))
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
                text.pop_back();
        out.emplace_back(t.kind, std::move(text));
    }
    return out;
}

// Why the formatter breaks its promise on `script`, or nothing when it keeps it.
inline std::optional<std::string> formatViolation(std::string_view script) {
    const std::string once = SQLFormatter::format(script);
    if (!lexesCleanly(script)) {
        if (once != script) return "text that does not lex cleanly was changed into: " + once;
        return std::nullopt;
    }
    const std::string twice = SQLFormatter::format(once);
    if (twice != once) return "formatting twice gives another text:\n" + once + "\n----\n" + twice;
    const auto before = SQL::split(script), after = SQL::split(once);
    if (before.size() != after.size())
        return "the formatted script holds " + std::to_string(after.size()) + " statements instead of " +
               std::to_string(before.size()) + ":\n" + once;
    for (std::size_t k = 0; k < before.size(); ++k) {
        if (comparable(before[k].text) != comparable(after[k].text))
            return "statement " + std::to_string(k + 1) + " has other tokens:\n" + before[k].text +
                   "\n----\n" + after[k].text;
        // Words change only by being upper-cased, never the other way.
        const auto a = SQLLexer::tokens(before[k].text, false), b = SQLLexer::tokens(after[k].text, false);
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (a[i].kind == SQLToken::Kind::word && a[i].text != b[i].text && b[i].text != a[i].upper())
                return "the word " + std::string(a[i].text) + " became " + std::string(b[i].text);
    }
    return std::nullopt;
}

}  // namespace quarn::test
