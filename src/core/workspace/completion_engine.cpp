#include "core/workspace/completion_engine.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>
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

// Whether `text` begins with `prefix` (not empty): most labels differ at once, so the first byte
// is tested before the rest.
bool beginsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text[0] == prefix[0] &&
           std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Calls `f` with each piece of the label, the runs between "_", "." and " ", until it returns false.
template <class F>
void forEachPiece(std::string_view label, F f) {
    for (std::size_t from = 0; from <= label.size();) {
        std::size_t cut = label.find_first_of("_. ", from);
        if (cut == std::string_view::npos) cut = label.size();
        if (cut > from && !f(label.substr(from, cut - from))) return;
        from = cut + 1;
    }
}

}  // namespace

std::optional<std::int64_t> CompletionEngine::match(std::string_view p, std::string_view l) {
    if (l == p) return 400;
    if (p.empty() || beginsWith(l, p)) return 300;
    // A piece that begins with p, else initials that begin with p, read in one pass without
    // building either list: this runs for every table on every keystroke.
    bool pieceStarts = false, initialsStart = true;
    std::size_t matched = 0;  // bytes of p met by the initials so far
    forEachPiece(l, [&](std::string_view piece) {
        if (beginsWith(piece, p)) return !(pieceStarts = true);
        for (char ch : firstScalar(piece))
            if (matched < p.size()) initialsStart = initialsStart && p[matched++] == ch;
        return true;
    });
    if (pieceStarts) return 220;
    if (initialsStart && matched == p.size()) return 200;
    // In order, not necessarily adjacent, scalar by scalar.
    std::size_t pi = 0, li = 0;
    int count = 0;
    while (pi < p.size()) {
        const char32_t want = nextScalar(p, pi);
        ++count;
        if (want < 0x80) {
            // An ASCII byte is always a character of its own: found without decoding.
            const void* at =
                li < l.size() ? std::memchr(l.data() + li, static_cast<int>(want), l.size() - li) : nullptr;
            if (!at) return std::nullopt;
            li = static_cast<std::size_t>(static_cast<const char*>(at) - l.data()) + 1;
            continue;
        }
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

namespace {

Completion tableItem(const TableInfo& t, std::int64_t priority) {
    std::string detail = t.isView ? "view" : "table";
    if (t.estimatedRows) detail += " · ~" + completion::compact(*t.estimatedRows) + " rows";
    return Completion{t.name, completion::quote(t.name),
                      t.isView ? Completion::Kind::view : Completion::Kind::table, std::move(detail),
                      priority};
}

}  // namespace

std::vector<Completion> CompletionEngine::tables(const std::optional<std::string>& schema,
                                                 std::int64_t priority) const {
    std::vector<Completion> out;
    const auto& list = catalog_.tablesIn(schema);
    out.reserve(list.size());
    for (const auto& t : list) out.push_back(tableItem(t, priority));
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

// Per loaded schema (keyed as the catalog's tables), each table's name lower-cased and its length
// in user-perceived characters, as ranking reads them.
struct CompletionEngine::Prepared {
    struct Names {
        std::vector<std::string> lowered;
        std::vector<std::int64_t> lengths;
        std::vector<std::uint32_t> labelRank;  // place in ranking's order of equal scores: length, label
        bool repeats = false;  // two tables give the same item label, which ranking keeps once
    };
    completion::JoinIndex joins;
    std::unordered_map<std::string, Names> names;

    static Prepared of(const SchemaCatalog& catalog) {
        Prepared p{completion::JoinIndex::of(catalog), {}};
        for (const auto& entry : catalog.tables) {
            const auto& list = entry.second;
            Names& n = p.names[entry.first];
            n.lowered.reserve(list.size());
            n.lengths.reserve(list.size());
            std::unordered_set<std::string> labels;
            for (const auto& t : list) {
                n.lowered.push_back(lower(t.name));
                n.lengths.push_back(graphemeCount(t.name));
                n.repeats = n.repeats || !labels.insert((t.isView ? "v" : "t") + t.name).second;
            }
            n.labelRank = completion::denseRanks(list.size(), [&](std::uint32_t a, std::uint32_t b) {
                if (n.lengths[a] != n.lengths[b]) return n.lengths[a] < n.lengths[b] ? -1 : 1;
                return list[a].name.compare(list[b].name);
            });
        }
        return p;
    }
};

CompletionEngine::CompletionEngine() : CompletionEngine(SchemaCatalog{}) {}

CompletionEngine::CompletionEngine(SchemaCatalog catalog) { setCatalog(std::move(catalog)); }

void CompletionEngine::setCatalog(SchemaCatalog catalog) {
    catalog_ = std::move(catalog);
    prepared_ = std::make_shared<const Prepared>(Prepared::of(catalog_));
}

const TableInfo* CompletionEngine::lookUp(std::string_view name,
                                          const std::optional<std::string>& schema) const {
    return prepared_->joins.names.table(catalog_, name, schema);
}

std::vector<Completion> CompletionEngine::rankedTables(const std::optional<std::string>& schema,
                                                       std::int64_t priority,
                                                       std::string_view partial) const {
    const auto& list = catalog_.tablesIn(schema);
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, maxResults));
    const auto names = prepared_->names.find(platform::lowercased(schema ? *schema : catalog_.currentSchema));
    if (names == prepared_->names.end() || names->second.repeats || list.size() <= limit)
        return tables(schema, priority);
    const auto& lowered = names->second.lowered;
    const auto& ranks = names->second.labelRank;
    // Ranking's order among the tables: match score, length, label, then list order.
    struct Hit {
        std::size_t table;
        std::int64_t score;
    };
    std::vector<Hit> hits;
    hits.reserve(list.size());
    const std::string p = lower(partial);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (p.empty()) {
            hits.push_back({i, 0});
        } else if (const auto m = match(p, lowered[i])) {
            hits.push_back({i, *m});
        }
    }
    const auto before = [&](const Hit& a, const Hit& b) {
        if (a.score != b.score) return a.score > b.score;
        if (ranks[a.table] != ranks[b.table]) return ranks[a.table] < ranks[b.table];
        return a.table < b.table;
    };
    if (hits.size() > limit) {
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end(),
                          before);
        hits.resize(limit);
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.table < b.table; });
    Items out;
    out.reserve(hits.size());
    for (const auto& h : hits) out.push_back(tableItem(list[h.table], priority));
    return out;
}

// The slices of the text a request works on, and what is read from them.
struct CompletionEngine::Request {
    std::int64_t c = 0;            // the cursor, within the text
    std::int64_t start = 0;        // where the statement at the cursor begins
    std::string_view before;       // the statement up to the cursor
    std::string_view whole;        // the statement up to its end or the cursor, the later
    bool insideLiteral = false;    // the cursor stands in an open string or comment
    std::vector<SQLToken> tokens;  // of `before`, without trivia
    std::string partial;
    std::int64_t replaceStart = 0;
    std::vector<SQLToken> head;  // tokens without the partial word's
    std::vector<TableRef> refs;
    std::map<std::string, TableInfo> ctes;
};

namespace {

// The statement holding `at`. Splitting stops a window past the cursor (the statements before it
// and their delimiters are the same as in the whole text); the window grows while the statement
// found runs into its edge.
std::optional<SQL::Statement> statementAt(std::string_view text, std::int64_t at, std::size_t cByte) {
    for (std::size_t window = 16 * 1024;; window *= 4) {
        const std::size_t limit = std::min(text.size(), cByte + window);
        // Only the statement holding the cursor, the last one begun before it, and whether another
        // follows are wanted: nothing before is copied, nothing after the next one is read.
        std::optional<SQL::Statement> found;
        std::optional<std::pair<std::string_view, SQL::Range>> last;
        bool followed = false;
        SQL::eachStatement(text.substr(0, limit), [&](std::string_view piece, SQL::Range range) {
            if (found) {
                followed = true;
                return false;
            }
            if (range.location <= at && at <= range.end())
                found = SQL::Statement{std::string(piece), range};
            else if (range.location <= at)
                last.emplace(piece, range);
            return true;
        });
        if (found && !followed && limit < text.size()) continue;
        if (found) return found;
        // Between statements: the last one that began before the cursor.
        if (!last) return std::nullopt;
        return SQL::Statement{std::string(last->first), last->second};
    }
}

// The byte offset of the UTF-16 offset `target`, at most `offset`, whose byte offset is `to`:
// walked back over the well-formed characters of the statement rather than counted over the
// script from its start; where the walk meets anything else, the count from the start decides.
std::size_t byteBefore(std::string_view text, std::size_t to, std::int64_t offset, std::int64_t target) {
    const std::int64_t units = offset - target;
    std::size_t at = to;
    std::int64_t left = units;
    while (left > 0 && at > 0) {
        std::size_t lead = at - 1;
        while (lead > 0 && at - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        const auto b = static_cast<unsigned char>(text[lead]);
        const std::size_t size = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (size != at - lead) break;
        left -= size == 4 ? 2 : 1;
        at = lead;
    }
    if (left == 0 && SQLLexer::isCharacterBoundary(text, at) &&
        SQLLexer::utf16Length(text.substr(at, to - at)) == units)
        return at;
    return SQLLexer::byteOffset(text, target);
}

}  // namespace

CompletionEngine::Request CompletionEngine::request(std::string_view text, std::int64_t cursor) const {
    Request q;
    // The text is counted in UTF-16 units as few times as can be: long scripts are common.
    std::size_t cByte = SQLLexer::byteOffset(text, std::max<std::int64_t>(cursor, 0));
    if (cByte >= text.size()) cByte = text.size();
    const std::int64_t c = q.c = cByte < text.size()
                                     ? std::max<std::int64_t>(cursor, 0)
                                     : std::clamp<std::int64_t>(cursor, 0, SQLLexer::utf16Length(text));
    const auto statement = statementAt(text, c == 0 ? 0 : c - 1, cByte);
    std::int64_t start = 0, end = 0;
    if (statement) {
        start = statement->range.location;
        end = statement->range.end();  // within the text split, so within the text
    } else {
        end = SQLLexer::utf16Length(text);
    }
    const std::size_t startByte = byteBefore(text, cByte, c, std::min(start, c));
    // A statement finished before the cursor (its delimiter typed) leaves a new one to begin.
    if (statement && c > end) {
        const std::size_t endByte = startByte + SQLLexer::byteOffset(text.substr(startByte), end - start);
        if (!SQL::trimmed(text.substr(endByte, cByte - endByte)).empty()) start = end = c;
    }
    const std::size_t fromByte = start == c ? cByte : startByte;
    const std::size_t endByte =
        end > c ? fromByte + SQLLexer::byteOffset(text.substr(fromByte), end - std::min(start, c)) : cByte;
    q.start = start;
    q.before = c > start ? text.substr(fromByte, cByte - fromByte) : std::string_view{};
    q.whole = text.substr(fromByte, std::max(endByte, cByte) - fromByte);

    std::optional<SQLToken> lastAny;
    SQLLexer::Scanner scanner(q.before);
    for (SQLToken t; scanner.next(t);) {
        lastAny = t;
        if (!t.isTrivia()) q.tokens.push_back(t);
    }
    const std::int64_t beforeLength = c > start ? c - start : 0;
    q.insideLiteral = lastAny && lastAny->end() == beforeLength &&
                      (lastAny->kind == Kind::comment || lastAny->kind == Kind::string) && runsOpen(*lastAny);

    q.replaceStart = c;
    q.head = q.tokens;
    if (!q.tokens.empty() && q.tokens.back().end() == beforeLength) {
        const SQLToken& last = q.tokens.back();
        const bool word = last.kind == Kind::word, quoted = last.kind == Kind::quotedIdent;
        if (word) q.partial = std::string(last.text);
        if (quoted) q.partial = quotedPartial(last, last.text.size() == 1 || runsOpen(last));
        if (word || quoted) {
            q.replaceStart = start + last.location;
            q.head.pop_back();
        }
    }
    return q;
}

const TableInfo* CompletionEngine::resolve(const Request& q, const TableRef& r) const {
    if (!r.schema) {
        auto cte = q.ctes.find(lower(r.name));
        if (cte != q.ctes.end()) return &cte->second;
    }
    return lookUp(r.name, r.schema);
}

void CompletionEngine::functionItems(std::int64_t score, Items& out) {
    for (const auto& f : functions())
        out.push_back(Completion{f + "()", f + "(", Completion::Kind::function, "function", score});
}

void CompletionEngine::schemaItems(std::int64_t score, bool withSystem, Items& out) const {
    for (const auto& s : catalog_.schemas)
        if (withSystem || !SchemaCatalog::systemSchemas().count(s))
            out.push_back(Completion{s, quote(s), Completion::Kind::schema, "database", score});
}

namespace {

void append(std::vector<Completion>& out, std::vector<Completion> items) {
    out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

// Where the table keyword that the tokens' last table reference follows ("FROM", "INTO"…) stands.
std::optional<std::size_t> lastTableKeywordAt(const std::vector<SQLToken>& tokens) {
    for (std::size_t i = tokens.size(); i-- > 0;)
        if (tokens[i].kind == Kind::word && tableKeywords().count(tokens[i].upper())) return i;
    return std::nullopt;
}

std::string firstWord(const std::vector<SQLToken>& tokens) {
    for (const auto& t : tokens)
        if (t.kind == Kind::word) return t.upper();
    return "";
}

// Whether a JOIN may follow the last table: in a query's table list or a multi-table UPDATE, not
// after the table of an INSERT INTO, a single-table DELETE FROM (DELETE t FROM t JOIN … is the
// form with joins), a table statement (ALTER, DROP, TRUNCATE TABLE) or DESCRIBE.
bool joinMayFollow(const std::vector<SQLToken>& tokens) {
    const auto at = lastTableKeywordAt(tokens);
    if (!at) return false;
    const std::string keyword = tokens[*at].upper();
    if (keyword == "JOIN" || keyword == "STRAIGHT_JOIN" || keyword == "UPDATE") return true;
    if (keyword != "FROM") return false;
    std::size_t i = 0;
    while (i < *at && tokens[i].kind != Kind::word) ++i;
    if (i == *at || tokens[i].upper() != "DELETE") return true;
    for (++i; i < *at; ++i) {
        const std::string u = tokens[i].upper();
        if (u != "LOW_PRIORITY" && u != "QUICK" && u != "IGNORE") return true;
    }
    return false;
}

// The tables a JOIN may refer to: an INSERT's or REPLACE's own table is not part of the query that
// feeds it.
std::vector<TableRef> joinableRefs(const std::vector<SQLToken>& tokens, const std::vector<TableRef>& refs) {
    const std::string first = firstWord(tokens);
    if (first != "INSERT" && first != "REPLACE") return refs;
    // Its table is the first reference when it follows INTO; "INSERT t" names it with no keyword.
    const bool into = std::any_of(tokens.begin(), tokens.end(), [](const SQLToken& t) {
        return t.kind == Kind::word && t.upper() == "INTO";
    });
    if (!into || refs.empty()) return refs;
    return {refs.begin() + 1, refs.end()};
}

}  // namespace

void CompletionEngine::statementStartItems(Items& out) const {
    append(out, keywords(startKeywords(), 800));
    append(out, snippets(780));
}

void CompletionEngine::tableItems(const Request& q, Items& out) const {
    append(out, joins(catalog_, joinableRefs(q.head, q.refs), 950, q.head, &prepared_->joins));
    append(out, rankedTables(std::nullopt, 800, q.partial));
    schemaItems(500, false, out);
}

void CompletionEngine::columnItems(const Request& q, Items& out) const {
    const std::string currentClause = clause(q.head);
    ReferencedTables referenced;
    for (const auto& r : q.refs)
        if (const TableInfo* t = resolve(q, r)) referenced.emplace_back(r, t);
    if (!referenced.empty()) {
        for (const auto& [r, t] : referenced) {
            if (currentClause != "SET") {
                append(out, columns(*t, 900,
                                    referenced.size() >= 2 ? std::optional<std::string>(r.aliasOrName())
                                                           : std::nullopt));
                continue;
            }
            for (const auto& k : t->columns)
                out.push_back(Completion{k.name, quote(k.name) + " = ", Completion::Kind::column,
                                         k.type + " — " + t->name, 920});
        }
        append(out, smartItems(currentClause, q.head, q.whole, referenced, referenced.size() > 1));
    } else {
        append(out, smartItems(currentClause, q.head, q.whole, referenced, false));
        const auto& list = catalog_.tablesIn();
        for (std::size_t i = 0; i < std::min<std::size_t>(200, list.size()); ++i)
            append(out, columns(list[i], 600, std::nullopt));
    }
    for (const auto& r : q.refs)
        out.push_back(Completion{r.aliasOrName(), quote(r.aliasOrName()), Completion::Kind::table,
                                 r.alias ? "alias of " + r.name : "table", 700});
    functionItems(500, out);
    append(out, keywords(expressionKeywords(), 450));
}

void CompletionEngine::afterTableItems(const Request& q, Items& out) const {
    const TableLookup lookup = [&](const TableRef& r) { return resolve(q, r); };
    append(out, insertTemplate(q.head, q.refs, lookup));
    // Typing the JOIN keyword itself is no place for whole clauses yet.
    if (upper(q.partial) != "JOIN" && joinMayFollow(q.head))
        append(out, joinClauses(catalog_, joinableRefs(q.head, q.refs), 860, &prepared_->joins));
    append(out, keywords(afterTableKeywords(), 850));
}

void CompletionEngine::generalItems(Items& out) const {
    append(out, keywords(allKeywords(), 600));
    functionItems(400, out);
}

void CompletionEngine::qualifiedItems(const Request& q, const std::string& qualifier, Items& out) const {
    const TableInfo* table = nullptr;
    bool decided = false;
    for (const auto& r : q.refs)
        if (platform::equalsIgnoringCase(r.aliasOrName(), qualifier)) {
            table = resolve(q, r);
            decided = table != nullptr;
            break;
        }
    if (!decided) {
        auto cte = q.ctes.find(lower(qualifier));
        table = cte != q.ctes.end() ? &cte->second : lookUp(qualifier);
    }
    if (table) {
        append(out, columns(*table, 900, std::nullopt));
        return;
    }
    for (const auto& s : catalog_.schemas)
        if (platform::equalsIgnoringCase(s, qualifier)) {
            append(out, rankedTables(s, 900, q.partial));
            return;
        }
}

CompletionResult CompletionEngine::complete(std::string_view text, std::int64_t cursor) const {
    Request q = request(text, cursor);
    CompletionResult result;
    result.replace = SQL::Range{q.c, 0};
    result.context = CompletionContext::of(Case::general);
    // Inside a string literal or a comment there is nothing to offer.
    if (q.insideLiteral) return result;
    result.replace = SQL::Range{q.replaceStart, q.c - q.replaceStart};
    const auto& head = q.head;
    if (head.size() >= 2 && isSymbol(head.back(), ".") &&
        (head[head.size() - 2].kind == Kind::word || head[head.size() - 2].kind == Kind::quotedIdent))
        result.context = CompletionContext::qualified(head[head.size() - 2].identifier());
    else
        result.context = context(head);
    q.refs = tableRefs(q.whole);
    q.ctes = cteTables(q.whole);

    Items candidates;
    switch (result.context.kind) {
        case Case::statementStart:
            statementStartItems(candidates);
            break;
        case Case::table:
            tableItems(q, candidates);
            break;
        case Case::schema:
            schemaItems(800, true, candidates);
            break;
        case Case::column:
            columnItems(q, candidates);
            break;
        case Case::afterTable:
            afterTableItems(q, candidates);
            break;
        case Case::general:
            generalItems(candidates);
            break;
        case Case::qualified:
            qualifiedItems(q, result.context.qualifier, candidates);
            break;
    }
    result.items = rank(std::move(candidates), q.partial);
    return result;
}

}  // namespace quarn
