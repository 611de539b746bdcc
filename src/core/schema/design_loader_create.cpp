// What SHOW CREATE TABLE tells beyond information_schema, folded into a loaded design: the column
// attributes, index options, table constraints, table options and partitioning the design carries
// without modelling them, and the JSON columns MariaDB stores as checked long texts.
#include <algorithm>
#include <array>

#include "core/schema/design_loader.h"
#include "core/schema/row_cells.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"

namespace quarn::DesignLoader {
namespace {

using Tokens = std::vector<SQLToken>;

// `sql` is only a view: the text given to tokenized has to outlive this object. Token indexes, not
// byte offsets, are used throughout, and slice turns them back into source text.
struct Text {
    std::string_view sql;
    Tokens tokens;

    // An index past the end is simply no match, which lets callers look several tokens ahead
    // without checking. `word` has to be in upper case, and a quoted name never matches because
    // its kind differs.
    bool isWord(std::size_t i, std::string_view word) const {
        return i < tokens.size() && tokens[i].kind == SQLToken::Kind::word && tokens[i].upper() == word;
    }
    bool isSymbol(std::size_t i, std::string_view symbol) const {
        return i < tokens.size() && tokens[i].kind == SQLToken::Kind::symbol && tokens[i].text == symbol;
    }
    // The index after the parenthesised group that opens at i (or i itself when none opens there).
    std::size_t afterGroup(std::size_t i, std::size_t end) const {
        if (!isSymbol(i, "(")) return i;
        int depth = 0;
        // In "( a ( b ) c )" depth goes 1, 2, 1, 0 and the result is the index after the last
        // token. A group that does not close before `end` gives `end`.
        for (; i < end; ++i) {
            if (isSymbol(i, "(")) ++depth;
            if (isSymbol(i, ")") && --depth == 0) return i + 1;
        }
        return end;
    }
    // The source text of tokens [from, to).
    std::string slice(std::size_t from, std::size_t to) const {
        if (from >= to) return {};
        // Cutting from the source instead of joining tokens keeps the blanks and quoting the
        // server wrote between them.
        std::size_t end = tokens[to - 1].offset + tokens[to - 1].text.size();
        return std::string(sql.substr(tokens[from].offset, end - tokens[from].offset));
    }
};

Text tokenized(std::string_view sql, bool ansiQuotes) {
    SQLLexer::Reading reading;
    reading.ansiQuotes = ansiQuotes;
    Text out{sql, {}};
    SQLLexer::Scanner scanner(sql, reading);
    SQLToken t;
    while (scanner.next(t))
        if (!t.isTrivia()) out.tokens.push_back(t);
    return out;
}

// A half-open span of token indexes: `from` is included, `to` is not.
struct Range {
    std::size_t from, to;
};

// After a column's name and type: the attributes the design does not model, in the server's words.
std::string unmodelledAttributes(const Text& t, std::size_t i, std::size_t end) {
    std::vector<std::string> kept;
    // Steps over one value after DEFAULT or ON UPDATE: an optional sign, then either a group such
    // as (uuid()), or one token with its string or its arguments. current_timestamp(6) is a word
    // followed by a group.
    auto skipValue = [&](std::size_t at) {
        if (t.isSymbol(at, "-") || t.isSymbol(at, "+")) ++at;
        if (t.isSymbol(at, "(")) return t.afterGroup(at, end);
        ++at;
        if (at < end && t.tokens[at].kind == SQLToken::Kind::string) ++at;  // X'…', _latin1'…'
        return t.afterGroup(at, end);
    };
    while (i < end) {
        if (t.isWord(i, "NOT") && t.isWord(i + 1, "NULL")) {
            i += 2;
        } else if (t.isWord(i, "NULL") || t.isWord(i, "AUTO_INCREMENT")) {
            ++i;
        } else if (t.isWord(i, "DEFAULT")) {
            i = skipValue(i + 1);
        } else if (t.isWord(i, "ON") && t.isWord(i + 1, "UPDATE")) {
            i = skipValue(i + 2);
        } else if (t.isWord(i, "COMMENT") || t.isWord(i, "COLLATE") || t.isWord(i, "CHARSET")) {
            i += 2;
        } else if (t.isWord(i, "CHARACTER") && t.isWord(i + 1, "SET")) {
            i += 3;
        } else if (t.isWord(i, "GENERATED") && t.isWord(i + 1, "ALWAYS") && t.isWord(i + 2, "AS") &&
                   t.isWord(i + 3, "ROW")) {
            i += 5;  // ROW START or ROW END
        } else if (t.isWord(i, "GENERATED") && t.isWord(i + 1, "ALWAYS") && t.isWord(i + 2, "AS") &&
                   t.isSymbol(i + 3, "(")) {
            i = t.afterGroup(i + 3, end);
            if (t.isWord(i, "VIRTUAL") || t.isWord(i, "STORED") || t.isWord(i, "PERSISTENT")) ++i;
        } else {
            // Anything not recognised is kept, together with a group right behind it, so CHECK (a
            // > 0) stays in one piece. From NOT NULL INVISIBLE CHECK (a > 0) the result is
            // "INVISIBLE CHECK (a > 0)". At least one token is consumed, so the loop always moves
            // on.
            std::size_t next = t.afterGroup(i + 1, end);
            kept.push_back(t.slice(i, next));
            i = next;
        }
    }
    std::string out;
    for (auto& k : kept) out += (out.empty() ? "" : " ") + k;
    return out;
}

// The type of a column clause ends after its name word, its length or members and its sign words.
std::size_t afterType(const Text& t, std::size_t i, std::size_t end) {
    // For decimal(10,2) unsigned the group ends after six tokens and the sign word makes seven;
    // attributes start there.
    if (i < end) i = t.afterGroup(i + 1, end);
    while (t.isWord(i, "UNSIGNED") || t.isWord(i, "SIGNED") || t.isWord(i, "ZEROFILL")) ++i;
    return i;
}

// MariaDB's JSON: a long text in utf8mb4_bin checked by json_valid of itself.
bool takeJSONCheck(ColumnDef& c, const std::string& tableCollation, bool ansiQuotes) {
    if (schema_rows::lowerASCII(c.type) != "longtext") return false;
    // columnOf empties a collation equal to the table's, so an empty one has to be looked up
    // there.
    std::string collation = c.collation.empty() ? tableCollation : c.collation;
    if (collation != "utf8mb4_bin") return false;
    Text a = tokenized(c.attributes, ansiQuotes);
    for (std::size_t i = 0; i + 6 < a.tokens.size() + 1; ++i) {
        // Seven tokens in a row are wanted: CHECK ( JSON_VALID ( name ) ). The name must be this
        // column's own, and a check that adds further conditions does not match and remains an
        // attribute.
        if (!a.isWord(i, "CHECK") || !a.isSymbol(i + 1, "(") || !a.isWord(i + 2, "JSON_VALID") ||
            !a.isSymbol(i + 3, "(") || i + 4 >= a.tokens.size() || a.tokens[i + 4].identifier() != c.name ||
            !a.isSymbol(i + 5, ")") || !a.isSymbol(i + 6, ")"))
            continue;
        // Both remainders are copied before c.attributes is overwritten, because the tokens refer
        // to that string. "INVISIBLE CHECK (json_valid(`doc`))" leaves "INVISIBLE".
        std::string rest = a.slice(0, i);
        std::string tail = a.slice(i + 7, a.tokens.size());
        c.attributes = rest.empty() || tail.empty() ? rest + tail : rest + " " + tail;
        c.type = "json";
        c.collation.clear();
        return true;
    }
    return false;
}

// Expects a range that is not empty, with the column name as its first token. Names are compared
// exactly, and a clause without a matching column is kept whole in notCarried.
void carryColumn(TableDesign& d, const Text& t, Range r, bool ansiQuotes) {
    std::string name = t.tokens[r.from].identifier();
    auto c =
        std::find_if(d.columns.begin(), d.columns.end(), [&](const ColumnDef& c) { return c.name == name; });
    if (c == d.columns.end()) {
        d.notCarried.push_back(t.slice(r.from, r.to));
        return;
    }
    // The attributes have to be set first: takeJSONCheck searches them for the check and takes it
    // out again.
    c->attributes = unmodelledAttributes(t, afterType(t, r.from + 1, r.to), r.to);
    takeJSONCheck(*c, d.collation, ansiQuotes);
}

void carryIndex(TableDesign& d, const Text& t, Range r) {
    std::size_t i = r.from;
    // The primary key has no name in its clause, while information_schema calls it PRIMARY, and
    // that is the name addIndexRow stored.
    std::string name = "PRIMARY";
    if (t.isWord(i, "PRIMARY")) {
        i += 2;
    } else {
        if (t.isWord(i, "UNIQUE") || t.isWord(i, "FULLTEXT") || t.isWord(i, "SPATIAL")) ++i;
        ++i;  // KEY or INDEX
        if (i >= r.to) return;
        name = t.tokens[i++].identifier();
    }
    // Skipping the column list leaves the options: KEY `k` (`a`) USING BTREE COMMENT 'x' gives
    // "USING BTREE COMMENT 'x'".
    std::string options = t.slice(t.afterGroup(i, r.to), r.to);
    auto index =
        std::find_if(d.indexes.begin(), d.indexes.end(), [&](const IndexDef& x) { return x.name == name; });
    if (index != d.indexes.end())
        index->options = options;
    else
        d.notCarried.push_back(t.slice(r.from, r.to));
}

void carryClause(TableDesign& d, const Text& t, Range r, bool ansiQuotes) {
    const SQLToken& first = t.tokens[r.from];
    // A quoted name at the start is tested before the keywords, so a column called `key` is not
    // mistaken for an index.
    if (first.kind == SQLToken::Kind::quotedIdent) return carryColumn(d, t, r, ansiQuotes);
    std::string head = first.upper();
    static const std::array<std::string_view, 6> keys{"PRIMARY", "UNIQUE",   "KEY",
                                                      "INDEX",   "FULLTEXT", "SPATIAL"};
    if (std::find(keys.begin(), keys.end(), head) != keys.end()) return carryIndex(d, t, r);
    // In CONSTRAINT name FOREIGN KEY the deciding word is the third token. Foreign keys are
    // dropped here since build already made them from rows.
    bool foreignKey = head == "CONSTRAINT" && t.isWord(r.from + 2, "FOREIGN");
    if (head == "FOREIGN" || foreignKey) return;
    // Any other plain word in front is taken as an unquoted column name. What remains, such as
    // CHECK clauses, is carried as a table constraint.
    if (first.kind == SQLToken::Kind::word && head != "CONSTRAINT" && head != "CHECK" && head != "PERIOD")
        return carryColumn(d, t, r, ansiQuotes);
    d.constraints.push_back(t.slice(r.from, r.to));
}

// Table options after the closing parenthesis, without the four the design models.
void carryOptions(TableDesign& d, const Text& t, std::size_t i, std::size_t end, bool withCounter) {
    std::vector<std::string> kept;
    while (i < end) {
        // A piece runs from here through "=" and the one token after it; words without "=" are
        // joined to what follows. Of ENGINE=InnoDB AUTO_INCREMENT=7 DEFAULT CHARSET=utf8mb4
        // ROW_FORMAT=DYNAMIC, only ROW_FORMAT=DYNAMIC is kept, plus the counter if `withCounter`
        // is set.
        std::size_t start = i;
        while (i < end && !t.isSymbol(i, "=")) ++i;
        if (i < end) i += 2;  // "=" and its value
        // Stepping over the value can pass `end` when "=" is the last token, and slice must not
        // read beyond it.
        i = std::min(i, end);
        std::string key = t.tokens[start].upper();
        // DEFAULT is only a prefix here, so the word after it names the option.
        if (key == "DEFAULT" && start + 1 < i) key = t.tokens[start + 1].upper();
        static const std::array<std::string_view, 5> modelled{"ENGINE", "CHARSET", "CHARACTER", "COLLATE",
                                                              "COMMENT"};
        bool counter = key == "AUTO_INCREMENT";
        if (std::find(modelled.begin(), modelled.end(), key) == modelled.end() && (withCounter || !counter))
            kept.push_back(t.slice(start, i));
    }
    for (auto& k : kept) d.moreOptions += (d.moreOptions.empty() ? "" : " ") + k;
}

}  // namespace

// Works in three stretches: the clauses inside the outer parentheses, the options between them and
// PARTITION, and the partitioning text. The design must already hold its columns and indexes, as
// clauses are matched to them by name.
void carryCreateText(TableDesign& d, std::string_view createTable, bool ansiQuotes, bool withCounter) {
    Text t = tokenized(createTable, ansiQuotes);
    if (!t.isWord(0, "CREATE") || !t.isWord(1, "TABLE")) return;  // a view's text, for one
    std::size_t open = 0;
    while (open < t.tokens.size() && !t.isSymbol(open, "(")) ++open;
    if (open == t.tokens.size()) return;
    std::size_t close = t.afterGroup(open, t.tokens.size());
    // afterGroup gives the token count both for a group closing on the last token and for one that
    // never closes. A last token other than ")" means the text is cut short, and nothing is
    // carried.
    if (close == t.tokens.size() && !t.isSymbol(close - 1, ")")) return;
    int depth = 0;
    std::size_t from = open + 1;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (t.isSymbol(i, "(")) ++depth;
        if (t.isSymbol(i, ")")) --depth;
        // Only commas outside inner groups separate clauses, so the one in decimal(10,2), at depth
        // 1, does not. The closing parenthesis of the table takes depth to -1 and ends the last
        // clause, which has no comma behind it.
        bool ends = (depth == 0 && t.isSymbol(i, ",")) || depth < 0;
        if (!ends) continue;
        if (from < i) carryClause(d, t, {from, i}, ansiQuotes);
        from = i + 1;
    }
    std::size_t partition = close;
    while (partition < t.tokens.size() && !t.isWord(partition, "PARTITION")) ++partition;
    carryOptions(d, t, close, partition, withCounter);
    // Partitioning is taken verbatim from the source up to its end, line breaks included.
    if (partition < t.tokens.size())
        d.partitioning = std::string(createTable.substr(t.tokens[partition].offset));
}

}  // namespace quarn::DesignLoader
