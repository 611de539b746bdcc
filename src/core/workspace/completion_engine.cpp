#include "core/workspace/completion_engine.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "core/sql/sql.h"
#include "core/workspace/completion_text.h"
#include "platform/unicode_text.h"

namespace quarn {
namespace {

using Kind = SQLToken::Kind;
using Case = CompletionContext::Case;
using namespace completion;

bool isSymbol(const SQLToken& t, std::string_view s) { return t.kind == Kind::symbol && t.text == s; }

bool isOperatorText(std::string_view s) {
    return s == "=" || s == "<" || s == ">" || s == "(" || s == "+" || s == "-" || s == "*" || s == "/";
}

bool isClauseKeyword(const std::string& u) {
    return u == "SELECT" || u == "WHERE" || u == "HAVING" || u == "SET" || u == "ON" || u == "VALUES" ||
           u == "FROM" || u == "JOIN" || u == "INTO" || u == "USING";
}

// A string, quoted name or comment that the end of the text leaves open runs on when more is typed.
bool runsOpen(const SQLToken& token) {
    std::string probe(token.text);
    probe += 'x';
    SQLLexer::Scanner scanner(probe);
    SQLToken first;
    return scanner.next(first) && first.text.size() == probe.size();
}

// The quoted name's text without its back-quotes, doubled ones made single; an unclosed name loses
// only its opening back-quote.
std::string quotedPartial(const SQLToken& token, bool open) {
    std::string_view inner = token.text.substr(1, token.text.size() - (open ? 1 : 2));
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == '`' && i + 1 < inner.size() && inner[i + 1] == '`') ++i;
    }
    return out;
}

std::vector<std::string_view> pieces(std::string_view label) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (from <= label.size()) {
        std::size_t cut = label.find_first_of("_. ", from);
        if (cut == std::string_view::npos) cut = label.size();
        if (cut > from) out.push_back(label.substr(from, cut - from));
        from = cut + 1;
    }
    return out;
}

}  // namespace

std::optional<std::int64_t> CompletionEngine::match(std::string_view p, std::string_view l) {
    if (l == p) return 400;
    if (l.starts_with(p)) return 300;
    const auto parts = pieces(l);
    for (auto piece : parts)
        if (piece.starts_with(p)) return 220;
    std::string initials;
    for (auto piece : parts) initials.append(firstScalar(piece));
    if (std::string_view(initials).starts_with(p)) return 200;
    // In order, not necessarily adjacent, scalar by scalar.
    std::size_t pi = 0, li = 0;
    int count = 0;
    while (pi < p.size()) {
        const char32_t want = nextScalar(p, pi);
        ++count;
        bool hit = false;
        while (li < l.size())
            if (nextScalar(l, li) == want) {
                hit = true;
                break;
            }
        if (!hit) return std::nullopt;
    }
    if (count >= 2) return 100;
    return std::nullopt;
}

std::vector<Completion> CompletionEngine::rank(std::vector<Completion> candidates,
                                               std::string_view partial) const {
    const std::string p = lower(partial);
    struct Kept {
        std::size_t index;
        std::int64_t score;
        std::int64_t length;  // user-perceived characters of the label
    };
    std::vector<Kept> kept;
    std::unordered_set<std::string> seen;
    seen.reserve(candidates.size());
    kept.reserve(candidates.size());
    std::string key, label;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Completion& c = candidates[i];
        key.assign(rawValue(c.kind));
        key += c.label;
        if (!seen.insert(key).second) continue;
        std::int64_t score = c.score;
        if (!p.empty()) {
            lowerInto(c.label, label);
            const auto m = match(p, label);
            if (!m) continue;
            score += *m;
        }
        kept.push_back(Kept{i, score, graphemeCount(c.label)});
    }
    std::stable_sort(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.length != b.length) return a.length < b.length;
        return candidates[a.index].label < candidates[b.index].label;  // UTF-8 bytes: code-point order
    });
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, maxResults));
    if (kept.size() > limit) kept.resize(limit);
    std::vector<Completion> out;
    out.reserve(kept.size());
    for (const auto& k : kept) {
        out.push_back(std::move(candidates[k.index]));
        out.back().score = k.score;
    }
    return out;
}

CompletionContext CompletionEngine::context(const std::vector<SQLToken>& tokens) const {
    if (tokens.empty()) return CompletionContext::of(Case::statementStart);
    int names = 0;
    int depth = 0;
    bool insideParenthesis = false;  // the end of the tokens lies in a "(" not yet closed
    for (std::size_t i = tokens.size(); i-- > 0;) {
        const SQLToken& t = tokens[i];
        const bool isLast = i + 1 == tokens.size();
        if (t.kind == Kind::quotedIdent) {
            ++names;
        } else if (t.kind == Kind::word) {
            const std::string u = t.upper();
            if (tableKeywords().count(u)) {
                // INSERT INTO t (a, … lists t's columns.
                if (u == "INTO" && insideParenthesis) return CompletionContext::of(Case::column);
                if (names == 0) return CompletionContext::of(Case::table);
                if (tokens.back().text == ",") return CompletionContext::of(Case::table);
                if (names >= 3) return CompletionContext::of(Case::general);
                return CompletionContext::of(Case::afterTable);
            }
            if (u == "USE" || u == "DATABASE" || u == "SCHEMA")
                return CompletionContext::of(names == 0 ? Case::schema : Case::general);
            if (columnKeywords().count(u) || u == "ON") return CompletionContext::of(Case::column);
            if (!allKeywordSet().count(u)) ++names;
        } else if (t.kind == Kind::symbol) {
            if (t.text == ")") ++depth;
            if (t.text == "(") {
                if (depth > 0)
                    --depth;
                else
                    insideParenthesis = true;
            }
        }
        if (isLast && t.kind == Kind::symbol && isOperatorText(t.text))
            return CompletionContext::of(Case::column);
    }
    return CompletionContext::of(Case::general);
}

std::string CompletionEngine::clause(const std::vector<SQLToken>& tokens) {
    int depth = 0;
    for (std::size_t i = tokens.size(); i-- > 0;) {
        const SQLToken& t = tokens[i];
        if (isSymbol(t, ")")) {
            ++depth;
            continue;
        }
        if (isSymbol(t, "(")) {
            if (depth > 0) --depth;
            continue;
        }
        if (depth > 0 || t.kind != Kind::word) continue;
        const std::string u = t.upper();
        if (u == "BY" && i > 0) {
            const std::string before = tokens[i - 1].upper();
            if (before == "GROUP" || before == "ORDER") return before + " BY";
        }
        if (isClauseKeyword(u)) return u;
    }
    return "";
}

std::map<std::string, TableInfo> CompletionEngine::cteTables(std::string_view text) {
    std::map<std::string, TableInfo> out;
    for (auto& [key, cte] : commonTableExpressions(text)) {
        TableInfo t;
        t.name = cte.name;
        for (auto& column : cte.columns)
            t.columns.push_back(ColumnInfo{column, "CTE column", true, "", std::nullopt, "", ""});
        out.emplace(key, std::move(t));
    }
    return out;
}

std::vector<Completion> CompletionEngine::keywords(const std::vector<std::string>& list,
                                                   std::int64_t priority) const {
    std::vector<Completion> out;
    out.reserve(list.size());
    for (const auto& k : list)
        out.push_back(Completion{k, k + " ", Completion::Kind::keyword, "keyword", priority});
    return out;
}

std::vector<Completion> CompletionEngine::tables(const std::optional<std::string>& schema,
                                                 std::int64_t priority) const {
    std::vector<Completion> out;
    const auto& list = catalog_.tablesIn(schema);
    out.reserve(list.size());
    for (const auto& t : list) {
        std::string detail = t.isView ? "view" : "table";
        if (t.estimatedRows) detail += " · ~" + compact(*t.estimatedRows) + " rows";
        out.push_back(Completion{t.name, quote(t.name),
                                 t.isView ? Completion::Kind::view : Completion::Kind::table,
                                 std::move(detail), priority});
    }
    return out;
}

std::vector<Completion> CompletionEngine::columns(const TableInfo& table, std::int64_t priority,
                                                  const std::optional<std::string>& qualifyWith) const {
    std::vector<Completion> out;
    out.reserve(table.columns.size());
    for (const auto& k : table.columns) {
        const bool primary = k.key == "PRI";
        std::string detail = k.type + (primary ? " · PK" : "") + " — " + table.name;
        if (qualifyWith)
            out.push_back(Completion{*qualifyWith + "." + k.name, quote(*qualifyWith) + "." + quote(k.name),
                                     Completion::Kind::column, std::move(detail),
                                     priority + (primary ? 5 : 0)});
        else
            out.push_back(Completion{k.name, quote(k.name), Completion::Kind::column, std::move(detail),
                                     priority + (primary ? 5 : 0)});
    }
    return out;
}

std::vector<Completion> CompletionEngine::snippets(std::int64_t priority) const {
    std::vector<Completion> out;
    const auto& list = catalog_.tablesIn();
    if (!list.empty())
        out.push_back(Completion{"SELECT * FROM …",
                                 "SELECT * FROM " + quote(list.front().name) + " LIMIT 100",
                                 Completion::Kind::snippet, "browse a table", priority});
    out.push_back(Completion{"SELECT COUNT(*) FROM …", "SELECT COUNT(*) FROM ", Completion::Kind::snippet,
                             "count rows", priority - 5});
    return out;
}

CompletionEngine::CompletionEngine() : CompletionEngine(SchemaCatalog{}) {}

CompletionEngine::CompletionEngine(SchemaCatalog catalog) { setCatalog(std::move(catalog)); }

void CompletionEngine::setCatalog(SchemaCatalog catalog) {
    catalog_ = std::move(catalog);
    joinIndex_ = std::make_shared<const completion::JoinIndex>(completion::JoinIndex::of(catalog_));
}

CompletionResult CompletionEngine::complete(std::string_view text, std::int64_t cursor) const {
    const std::int64_t length = SQLLexer::utf16Length(text);
    const std::int64_t c = std::clamp<std::int64_t>(cursor, 0, length);
    const std::size_t cByte = SQLLexer::byteOffset(text, c);

    // The statement holding c − 1. Splitting stops a window past the cursor (the statements before
    // it and their delimiters are the same as in the whole text); the window grows while the
    // statement found runs into its edge.
    const std::int64_t at = c == 0 ? 0 : c - 1;
    std::optional<SQL::Statement> statement;
    for (std::size_t window = 16 * 1024;; window *= 4) {
        const std::size_t limit = std::min(text.size(), cByte + window);
        auto statements = SQL::split(text.substr(0, limit));
        statement.reset();
        std::size_t found = statements.size();
        for (std::size_t i = 0; i < statements.size(); ++i)
            if (statements[i].range.location <= at && at <= statements[i].range.end()) {
                found = i;
                break;
            }
        if (found + 1 == statements.size() && limit < text.size()) continue;
        if (found < statements.size()) {
            statement = std::move(statements[found]);
        } else {
            // Between statements: the last one that began before the cursor.
            for (auto& st : statements)
                if (st.range.location <= at) statement = std::move(st);
        }
        break;
    }
    std::int64_t start = 0, end = length;
    if (statement) {
        start = statement->range.location;
        end = std::min(statement->range.end(), length);
    }
    const std::size_t startByte = SQLLexer::byteOffset(text, std::min(start, c));
    // A statement finished before the cursor (its delimiter typed) leaves a new one to begin.
    if (statement && c > end) {
        const std::size_t endByte = startByte + SQLLexer::byteOffset(text.substr(startByte), end - start);
        if (!SQL::trimmed(text.substr(endByte, cByte - endByte)).empty()) start = end = c;
    }
    const std::size_t fromByte = start == c ? cByte : startByte;
    const std::size_t endByte =
        end > c ? fromByte + SQLLexer::byteOffset(text.substr(fromByte), end - std::min(start, c)) : cByte;
    const std::string_view before = c > start ? text.substr(fromByte, cByte - fromByte) : std::string_view{};
    const std::string_view whole = text.substr(fromByte, std::max(endByte, cByte) - fromByte);

    CompletionResult result;
    result.replace = SQL::Range{c, 0};
    result.context = CompletionContext::of(Case::general);

    std::vector<SQLToken> tokens;
    std::optional<SQLToken> lastAny;
    {
        SQLLexer::Scanner scanner(before);
        SQLToken t;
        while (scanner.next(t)) {
            lastAny = t;
            if (!t.isTrivia()) tokens.push_back(t);
        }
    }
    const std::int64_t beforeLength = c > start ? c - start : 0;
    // Inside a string literal or a comment there is nothing to offer.
    if (lastAny && lastAny->end() == beforeLength &&
        (lastAny->kind == Kind::comment || lastAny->kind == Kind::string) && runsOpen(*lastAny))
        return result;

    std::string partial;
    std::int64_t replaceStart = c;
    bool partialToken = false;
    if (!tokens.empty() && tokens.back().end() == beforeLength) {
        const SQLToken& last = tokens.back();
        if (last.kind == Kind::word) {
            partial = std::string(last.text);
            partialToken = true;
        } else if (last.kind == Kind::quotedIdent) {
            const bool open = last.text.size() == 1 || runsOpen(last);
            partial = quotedPartial(last, open);
            partialToken = true;
        }
        if (partialToken) replaceStart = start + last.location;
    }
    result.replace = SQL::Range{replaceStart, c - replaceStart};
    std::vector<SQLToken> head = tokens;
    if (partialToken) head.pop_back();

    if (head.size() >= 2 && isSymbol(head.back(), ".") &&
        (head[head.size() - 2].kind == Kind::word || head[head.size() - 2].kind == Kind::quotedIdent))
        result.context = CompletionContext::qualified(head[head.size() - 2].identifier());
    else
        result.context = context(head);

    const auto refs = tableRefs(whole);
    const auto ctes = cteTables(whole);
    const TableLookup resolve = [&](const TableRef& r) -> const TableInfo* {
        if (!r.schema) {
            auto cte = ctes.find(lower(r.name));
            if (cte != ctes.end()) return &cte->second;
        }
        return catalog_.table(r.name, r.schema);
    };

    std::vector<Completion> candidates;
    auto append = [&](std::vector<Completion> items) {
        candidates.insert(candidates.end(), std::make_move_iterator(items.begin()),
                          std::make_move_iterator(items.end()));
    };
    auto functionItems = [&](std::int64_t score) {
        for (const auto& f : functions())
            candidates.push_back(
                Completion{f + "()", f + "(", Completion::Kind::function, "function", score});
    };
    auto schemaItems = [&](std::int64_t score, bool withSystem) {
        for (const auto& s : catalog_.schemas)
            if (withSystem || !SchemaCatalog::systemSchemas().count(s))
                candidates.push_back(Completion{s, quote(s), Completion::Kind::schema, "database", score});
    };

    switch (result.context.kind) {
        case Case::statementStart:
            append(keywords(startKeywords(), 800));
            append(snippets(780));
            break;
        case Case::table:
            append(joins(catalog_, refs, 950, head, joinIndex_.get()));
            append(tables(std::nullopt, 800));
            schemaItems(500, false);
            break;
        case Case::schema:
            schemaItems(800, true);
            break;
        case Case::column: {
            const std::string currentClause = clause(head);
            ReferencedTables referenced;
            for (const auto& r : refs)
                if (const TableInfo* t = resolve(r)) referenced.emplace_back(r, t);
            if (!referenced.empty()) {
                for (const auto& [r, t] : referenced) {
                    if (currentClause == "SET") {
                        for (const auto& k : t->columns)
                            candidates.push_back(Completion{k.name, quote(k.name) + " = ",
                                                            Completion::Kind::column,
                                                            k.type + " — " + t->name, 920});
                    } else {
                        append(columns(*t, 900,
                                       referenced.size() >= 2 ? std::optional<std::string>(r.aliasOrName())
                                                              : std::nullopt));
                    }
                }
                append(smartItems(currentClause, head, whole, referenced, referenced.size() > 1));
            } else {
                append(smartItems(currentClause, head, whole, referenced, false));
                const auto& list = catalog_.tablesIn();
                for (std::size_t i = 0; i < std::min<std::size_t>(200, list.size()); ++i)
                    append(columns(list[i], 600, std::nullopt));
            }
            for (const auto& r : refs)
                candidates.push_back(Completion{r.aliasOrName(), quote(r.aliasOrName()),
                                                Completion::Kind::table,
                                                r.alias ? "alias of " + r.name : "table", 700});
            functionItems(500);
            append(keywords(expressionKeywords(), 450));
            break;
        }
        case Case::afterTable:
            append(insertTemplate(head, refs, resolve));
            // Typing the JOIN keyword itself is no place for whole clauses yet.
            if (upper(partial) != "JOIN") append(joinClauses(catalog_, refs, 860, joinIndex_.get()));
            append(keywords(afterTableKeywords(), 850));
            break;
        case Case::general:
            append(keywords(allKeywords(), 600));
            functionItems(400);
            break;
        case Case::qualified: {
            const std::string& q = result.context.qualifier;
            const TableInfo* table = nullptr;
            bool decided = false;
            for (const auto& r : refs)
                if (platform::equalsIgnoringCase(r.aliasOrName(), q)) {
                    table = resolve(r);
                    decided = table != nullptr;
                    break;
                }
            if (!decided) {
                auto cte = ctes.find(lower(q));
                if (cte != ctes.end())
                    table = &cte->second;
                else
                    table = catalog_.table(q);
            }
            if (table) {
                append(columns(*table, 900, std::nullopt));
            } else {
                for (const auto& s : catalog_.schemas)
                    if (platform::equalsIgnoringCase(s, q)) {
                        append(tables(s, 900));
                        break;
                    }
            }
            break;
        }
    }
    result.items = rank(std::move(candidates), partial);
    return result;
}

}  // namespace quarn
