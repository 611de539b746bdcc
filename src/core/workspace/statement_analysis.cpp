/*
 * Three analyses of the lexer's tokens serve completion, and they share no state between calls.
 * tableRefs walks the tokens once and reads the names after certain keywords. selectItems groups
 * the tokens of the select list in selectItemsOf, where closeItem turns each group into
 * expression, alias and aggregate flag. commonTableExpressions passes the body of an expression
 * back to selectItems when its columns aren't listed before AS. Where the text breaks off, a loop
 * ends early and what was gathered so far is returned.
 */
#include "core/workspace/statement_analysis.h"

#include "core/sql/sql_lexer.h"
#include "core/workspace/completion_text.h"
#include "core/workspace/completion_vocabulary.h"

namespace quarn::completion {
namespace {

using Kind = SQLToken::Kind;

bool isName(const SQLToken& t) { return t.kind == Kind::word || t.kind == Kind::quotedIdent; }
bool isWord(const SQLToken& t, std::string_view upperWord) {
    return t.kind == Kind::word && t.upper() == upperWord;
}
bool isKeyword(const SQLToken& t) { return t.kind == Kind::word && allKeywordSet().count(t.upper()); }
bool isSymbol(const SQLToken& t, char c) {
    return t.kind == Kind::symbol && t.text.size() == 1 && t.text[0] == c;
}

bool isTableListKeyword(const std::string& upperWord) {
    return upperWord == "FROM" || upperWord == "JOIN" || upperWord == "UPDATE" || upperWord == "INTO" ||
           upperWord == "TABLE" || upperWord == "DESCRIBE";
}

// Asked only about words outside parentheses, so the FROM in extract(year FROM d) doesn't end the
// list. The word must already be upper case.
bool endsSelectList(const std::string& u) {
    return u == "FROM" || u == "WHERE" || u == "GROUP" || u == "ORDER" || u == "LIMIT" || u == "HAVING" ||
           u == "UNION" || u == "INTO";
}

bool isTight(std::string_view text) { return text == "." || text == "(" || text == ")" || text == ","; }

SelectItem closeItem(std::vector<SQLToken> item) {
    SelectItem out;
    const std::size_t n = item.size();
    if (n >= 3 && isWord(item[n - 2], "AS")) {
        out.alias = item[n - 1].identifier();
        item.resize(n - 2);
    } else if (n >= 2) {
        const SQLToken& last = item[n - 1];
        const SQLToken& before = item[n - 2];
        // Without AS, a trailing name is an alias only after an operand: in "price p" and
        // "count(*) n" the last word is one, while in "u.id" and "a + b" it belongs to the
        // expression.
        if (isName(last) && !isKeyword(last) && before.text != "." && before.text != "(" &&
            (before.kind != Kind::symbol || before.text == ")")) {
            out.alias = last.identifier();
            item.pop_back();
        }
    }
    for (std::size_t i = 0; i + 1 < item.size(); ++i)
        if (item[i].kind == Kind::word && aggregates().count(item[i].upper()) && isSymbol(item[i + 1], '(')) {
            out.aggregate = true;
            break;
        }
    for (std::size_t i = 0; i < item.size(); ++i) {
        const SQLToken& t = item[i];
        // Symbols that touch in the source stay together, so >=, <> and -> keep their meaning.
        const bool joinsOperator = i > 0 && t.kind == Kind::symbol && item[i - 1].kind == Kind::symbol &&
                                   item[i - 1].end() == t.location && !isTight(t.text) &&
                                   !isTight(item[i - 1].text);
        // No space goes around a dot or an opening parenthesis, nor before a closing one or a
        // comma: "count ( * )" becomes "count(*)" and "a,b" becomes "a, b".
        if (i > 0 && !isTight(t.text) && !joinsOperator && !out.expression.ends_with('.') &&
            !out.expression.ends_with('('))
            out.expression += ' ';
        out.expression += t.text;
    }
    return out;
}

std::vector<SelectItem> selectItemsOf(const std::vector<SQLToken>& tokens) {
    std::vector<SelectItem> result;
    std::size_t i = 0;
    while (i < tokens.size() && !isWord(tokens[i], "SELECT")) ++i;
    if (i == tokens.size()) return result;
    // Counted from the SELECT on, so a SELECT that itself sits in parentheses still starts at 0.
    int depth = 0;
    std::vector<SQLToken> item;
    auto close = [&] {
        if (!item.empty()) result.push_back(closeItem(std::move(item)));
        item.clear();
    };
    auto join = [&](const SQLToken& t) {
        // Dropped only at the start of an item: in count(DISTINCT x) the word stays part of the
        // expression.
        if (item.empty() && t.kind == Kind::word) {
            const std::string u = t.upper();
            if (u == "DISTINCT" || u == "ALL" || u == "SQL_CALC_FOUND_ROWS") return;
        }
        item.push_back(t);
    };
    for (++i; i < tokens.size(); ++i) {
        const SQLToken& t = tokens[i];
        if (isSymbol(t, '(')) ++depth;
        if (isSymbol(t, ')')) --depth;
        // Commas and keywords inside parentheses belong to the item, as in (SELECT a, b FROM t).
        // The parenthesis that brings depth back to 0 skips this branch and is joined at the end
        // of the loop body.
        if (depth != 0) {
            join(t);
            continue;
        }
        if (t.kind == Kind::word && endsSelectList(t.upper())) {
            close();
            return result;
        }
        if (isSymbol(t, ',')) {
            close();
            continue;
        }
        join(t);
    }
    // Text that stops before FROM still yields its last item.
    close();
    return result;
}

}  // namespace

std::vector<TableRef> tableRefs(std::string_view text) {
    const auto tokens = SQLLexer::tokens(text, false);
    const std::size_t n = tokens.size();
    std::vector<TableRef> result;
    std::size_t p = 0;
    while (p < n) {
        const SQLToken& t = tokens[p++];
        if (t.kind != Kind::word) continue;
        const std::string keyword = t.upper();
        if (!isTableListKeyword(keyword)) continue;
        const bool isFrom = keyword == "FROM";
        // One table per pass: "FROM shop.users u, orders" gives schema shop, name users and alias
        // u, then a second pass after the comma gives orders.
        while (true) {
            if (p < n && isSymbol(tokens[p], ',')) ++p;
            if (p >= n) break;
            const SQLToken& first = tokens[p];
            // An opening parenthesis stops here too, and the outer scan then finds the FROM of the
            // subquery.
            if (!isName(first) || isKeyword(first)) break;  // the scan resumes at this token
            TableRef ref;
            ref.name = first.identifier();
            ++p;
            if (p + 1 < n && isSymbol(tokens[p], '.')) {
                if (isName(tokens[p + 1])) {
                    ref.schema = std::move(ref.name);
                    ref.name = tokens[p + 1].identifier();
                    p += 2;
                }
            }
            if (p < n && isWord(tokens[p], "AS")) ++p;
            if (p < n) {
                // A word that isKeyword() knows is no alias and stays unread, because the outer
                // scan must still see a JOIN that follows the table.
                if (tokens[p].kind == Kind::word && !isKeyword(tokens[p])) {
                    ref.alias = std::string(tokens[p].text);
                    ++p;
                } else if (tokens[p].kind == Kind::quotedIdent) {
                    ref.alias = tokens[p].identifier();
                    ++p;
                }
            }
            result.push_back(std::move(ref));
            if (p >= n) return result;
            if (!(isSymbol(tokens[p], ',') && isFrom)) break;
        }
    }
    return result;
}

std::vector<SelectItem> selectItems(std::string_view text) {
    return selectItemsOf(SQLLexer::tokens(text, false));
}

std::map<std::string, CommonTableExpression> commonTableExpressions(std::string_view text) {
    std::map<std::string, CommonTableExpression> result;
    const auto tokens = SQLLexer::tokens(text, false);
    const std::size_t n = tokens.size();
    if (n == 0 || !isWord(tokens[0], "WITH")) return result;
    std::size_t e = (n > 1 && isWord(tokens[1], "RECURSIVE")) ? 2 : 1;
    while (e < n) {
        if (!isName(tokens[e])) break;
        CommonTableExpression cte;
        cte.name = tokens[e].identifier();
        std::size_t p = e + 1;
        std::vector<std::string> explicitColumns;
        if (p < n && isSymbol(tokens[p], '(')) {
            ++p;
            while (p < n && !isSymbol(tokens[p], ')')) {
                if (isName(tokens[p])) explicitColumns.push_back(tokens[p].identifier());
                ++p;
            }
            if (p < n) ++p;  // the ")"
        }
        // An entry still being typed ends the loop here, and the ones before it are kept.
        if (!(p + 1 < n && isWord(tokens[p], "AS") && isSymbol(tokens[p + 1], '('))) break;
        const SQLToken& open = tokens[p + 1];
        std::size_t q = p + 2;
        int depth = 1;
        // Finds the parenthesis that closes the body. q reaches n when it isn't typed yet, and the
        // body then runs to the end of the text.
        for (; q < n; ++q) {
            if (isSymbol(tokens[q], '(')) ++depth;
            if (isSymbol(tokens[q], ')') && --depth == 0) break;
        }
        const std::size_t bodyFrom = open.offset + open.text.size();
        const std::size_t bodyTo = q < n ? tokens[q].offset : text.size();
        if (!explicitColumns.empty()) {
            cte.columns = std::move(explicitColumns);
        } else {
            for (const auto& item : selectItems(text.substr(bodyFrom, bodyTo - bodyFrom))) {
                std::string column;
                if (item.alias) {
                    column = *item.alias;
                } else {
                    // The last non-empty piece between dots, or the whole expression.
                    std::string_view expr = item.expression;
                    std::size_t end = expr.size();
                    column = item.expression;
                    // Searches from the right: "shop.users.id" gives "id", positions 11 to 13. In
                    // "users." the piece after the dot is empty, so end moves to 5 and the next
                    // turn gives "users".
                    while (end > 0) {
                        const std::size_t dot = expr.rfind('.', end - 1);
                        const std::size_t from = dot == std::string_view::npos ? 0 : dot + 1;
                        if (end > from) {
                            column = std::string(expr.substr(from, end - from));
                            break;
                        }
                        if (dot == std::string_view::npos) break;
                        end = dot;
                    }
                }
                // Expressions keep their backticks, which are cut off here; testing b > a lets a
                // name of backticks alone end as an empty string.
                std::size_t a = 0, b = column.size();
                while (a < b && column[a] == '`') ++a;
                while (b > a && column[b - 1] == '`') --b;
                cte.columns.push_back(column.substr(a, b - a));
            }
        }
        // std::move only casts, so lower() still reads the name before the assignment moves it
        // out.
        result[lower(cte.name)] = std::move(cte);
        if (q < n && q + 1 < n && isSymbol(tokens[q + 1], ',')) {
            e = q + 2;
            continue;
        }
        break;
    }
    return result;
}

}  // namespace quarn::completion
