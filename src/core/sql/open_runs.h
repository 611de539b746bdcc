#pragma once
// Whether a token that reaches the end of its text is a quote or block comment that the end cut
// off before its closing mark: one more unit after a closed run starts a new token, while an open
// run swallows it. Only meaningful for the last token of a text.
#include <string>

#include "core/sql/sql_lexer.h"

namespace quarn::sql_detail {

inline bool runsOpen(const SQLToken& last, const SQLLexer::Reading& reading = {}) {
    const bool quoted = last.kind == SQLToken::Kind::string || last.kind == SQLToken::Kind::quotedIdent;
    const bool block = last.kind == SQLToken::Kind::comment && last.text.starts_with("/*");
    if (!quoted && !block) return false;
    std::string probe(last.text);
    probe += ' ';
    SQLLexer::Scanner scanner(probe, reading);
    SQLToken first;
    scanner.next(first);
    return first.text.size() > last.text.size();
}

}  // namespace quarn::sql_detail
