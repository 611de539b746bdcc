/*
 * Holds the fixed word lists of completion, decides whether a name needs quoting and shortens
 * counts. The phrase lists are the source: allKeywords merges them, allKeywordSet breaks them into
 * single words and adds more, and reservedSet adds the server words, so a change to a phrase list
 * also changes what quote() leaves bare. Each list or set is a function-local static, built on
 * first call and constant afterwards, so threads can share the returned references. The builders
 * call each other in one direction only and must stay so, since re-entering a static's own
 * initialisation is undefined behaviour.
 */
#include "core/workspace/completion_vocabulary.h"

#include <algorithm>
#include <cstdio>

#include "core/sql/sql.h"
#include "core/workspace/completion_text.h"

namespace quarn::completion {
namespace {

// Words go in exactly as written, with no case change, so each caller must spell its list in the
// case that look-ups use: upper for keywords, lower for column names.
WordSet setOf(std::initializer_list<const char*> words) {
    WordSet out;
    for (const char* w : words) out.insert(w);
    return out;
}

// Splits each phrase at its spaces and adds the single words, so that one token can be tested
// alone. "IS NOT NULL" is 11 bytes long: the cuts fall at 2, 6 and the end, which adds IS, NOT and
// NULL. Words that several phrases share are kept once.
void addWords(WordSet& set, const std::vector<std::string>& phrases) {
    for (const auto& phrase : phrases) {
        std::size_t from = 0;
        while (from <= phrase.size()) {
            // For the last word find() returns npos, which min() turns into the phrase's size, so
            // the next `from` is size + 1 and the loop ends. Without min(), npos + 1 would wrap to
            // 0 and the phrase would be read again for ever.
            const std::size_t space = std::min(phrase.find(' ', from), phrase.size());
            // Leaves out empty pieces, so an empty phrase or a leading, trailing or doubled space
            // adds no empty word.
            if (space > from) set.insert(phrase.substr(from, space - from));
            from = space + 1;
        }
    }
}

// Words the servers themselves refuse as bare names (MariaDB 10.11 rejects them as a column name,
// MySQL 8.0 reserves them) and "_" + each character set name, which reads as a string introducer.
// tests/fixtures/workspace/reserved-words.txt lists the same words with where each comes from.
constexpr const char* kServerReserved[] = {
    "ACCESSIBLE",
    "ADD",
    "ALL",
    "ALTER",
    "ANALYZE",
    "AND",
    "ARRAY",
    "AS",
    "ASC",
    "ASENSITIVE",
    "BEFORE",
    "BETWEEN",
    "BIGINT",
    "BINARY",
    "BLOB",
    "BOTH",
    "BY",
    "CALL",
    "CASCADE",
    "CASE",
    "CHANGE",
    "CHAR",
    "CHARACTER",
    "CHECK",
    "COLLATE",
    "COLUMN",
    "CONDITION",
    "CONSTRAINT",
    "CONTINUE",
    "CONVERT",
    "CREATE",
    "CROSS",
    "CUBE",
    "CUME_DIST",
    "CURRENT_DATE",
    "CURRENT_ROLE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATABASE",
    "DATABASES",
    "DAY_HOUR",
    "DAY_MICROSECOND",
    "DAY_MINUTE",
    "DAY_SECOND",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DELAYED",
    "DELETE",
    "DELETE_DOMAIN_ID",
    "DENSE_RANK",
    "DESC",
    "DESCRIBE",
    "DETERMINISTIC",
    "DISTINCT",
    "DISTINCTROW",
    "DIV",
    "DOUBLE",
    "DO_DOMAIN_IDS",
    "DROP",
    "DUAL",
    "EACH",
    "ELSE",
    "ELSEIF",
    "EMPTY",
    "ENCLOSED",
    "ESCAPED",
    "EXCEPT",
    "EXISTS",
    "EXIT",
    "EXPLAIN",
    "FALSE",
    "FETCH",
    "FIRST_VALUE",
    "FLOAT",
    "FLOAT4",
    "FLOAT8",
    "FOR",
    "FORCE",
    "FOREIGN",
    "FROM",
    "FULLTEXT",
    "FUNCTION",
    "GENERATED",
    "GET",
    "GRANT",
    "GROUP",
    "GROUPING",
    "GROUPS",
    "HAVING",
    "HIGH_PRIORITY",
    "HOUR_MICROSECOND",
    "HOUR_MINUTE",
    "HOUR_SECOND",
    "IF",
    "IGNORE",
    "IGNORE_DOMAIN_IDS",
    "IN",
    "INDEX",
    "INFILE",
    "INNER",
    "INOUT",
    "INSENSITIVE",
    "INSERT",
    "INT",
    "INT1",
    "INT2",
    "INT3",
    "INT4",
    "INT8",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IO_AFTER_GTIDS",
    "IO_BEFORE_GTIDS",
    "IS",
    "ITERATE",
    "JOIN",
    "JSON_TABLE",
    "KEY",
    "KEYS",
    "KILL",
    "LAG",
    "LAST_VALUE",
    "LATERAL",
    "LEAD",
    "LEADING",
    "LEAVE",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LINEAR",
    "LINES",
    "LOAD",
    "LOCALTIME",
    "LOCALTIMESTAMP",
    "LOCK",
    "LONG",
    "LONGBLOB",
    "LONGTEXT",
    "LOOP",
    "LOW_PRIORITY",
    "MANUAL",
    "MASTER_BIND",
    "MASTER_DEMOTE_TO_REPLICA",
    "MASTER_DEMOTE_TO_SLAVE",
    "MASTER_SSL_VERIFY_SERVER_CERT",
    "MATCH",
    "MAXVALUE",
    "MEDIUMBLOB",
    "MEDIUMINT",
    "MEDIUMTEXT",
    "MEMBER",
    "MIDDLEINT",
    "MINUTE_MICROSECOND",
    "MINUTE_SECOND",
    "MOD",
    "MODIFIES",
    "NATURAL",
    "NOT",
    "NO_WRITE_TO_BINLOG",
    "NTH_VALUE",
    "NTILE",
    "NULL",
    "NUMERIC",
    "OF",
    "OFFSET",
    "ON",
    "OPTIMIZE",
    "OPTIMIZER_COSTS",
    "OPTION",
    "OPTIONALLY",
    "OR",
    "ORDER",
    "OUT",
    "OUTER",
    "OUTFILE",
    "OVER",
    "PAGE_CHECKSUM",
    "PARALLEL",
    "PARSE_VCOL_EXPR",
    "PARTITION",
    "PERCENT_RANK",
    "PORTION",
    "PRECISION",
    "PRIMARY",
    "PROCEDURE",
    "PURGE",
    "QUALIFY",
    "RANGE",
    "RANK",
    "READ",
    "READS",
    "READ_WRITE",
    "REAL",
    "RECURSIVE",
    "REFERENCES",
    "REF_SYSTEM_ID",
    "REGEXP",
    "RELEASE",
    "RENAME",
    "REPEAT",
    "REPLACE",
    "REQUIRE",
    "RESIGNAL",
    "RESTRICT",
    "RETURN",
    "RETURNING",
    "REVOKE",
    "RIGHT",
    "RLIKE",
    "ROW",
    "ROWS",
    "ROW_NUMBER",
    "SCHEMA",
    "SCHEMAS",
    "SECOND_MICROSECOND",
    "SELECT",
    "SENSITIVE",
    "SEPARATOR",
    "SET",
    "SHOW",
    "SIGNAL",
    "SMALLINT",
    "SPATIAL",
    "SPECIFIC",
    "SQL",
    "SQLEXCEPTION",
    "SQLSTATE",
    "SQLWARNING",
    "SQL_BIG_RESULT",
    "SQL_CALC_FOUND_ROWS",
    "SQL_SMALL_RESULT",
    "SSL",
    "STARTING",
    "STATS_AUTO_RECALC",
    "STATS_PERSISTENT",
    "STATS_SAMPLE_PAGES",
    "STORED",
    "STRAIGHT_JOIN",
    "SYSTEM",
    "TABLE",
    "TABLESAMPLE",
    "TERMINATED",
    "THEN",
    "TINYBLOB",
    "TINYINT",
    "TINYTEXT",
    "TO",
    "TRAILING",
    "TRIGGER",
    "TRUE",
    "UNDO",
    "UNION",
    "UNIQUE",
    "UNLOCK",
    "UNSIGNED",
    "UPDATE",
    "USAGE",
    "USE",
    "USING",
    "UTC_DATE",
    "UTC_TIME",
    "UTC_TIMESTAMP",
    "VALUES",
    "VARBINARY",
    "VARCHAR",
    "VARCHARACTER",
    "VARYING",
    "VIRTUAL",
    "WHEN",
    "WHERE",
    "WHILE",
    "WINDOW",
    "WITH",
    "WRITE",
    "XOR",
    "YEAR_MONTH",
    "ZEROFILL",
    "_ARMSCII8",
    "_ASCII",
    "_BIG5",
    "_BINARY",
    "_CP1250",
    "_CP1251",
    "_CP1256",
    "_CP1257",
    "_CP850",
    "_CP852",
    "_CP866",
    "_CP932",
    "_DEC8",
    "_EUCJPMS",
    "_EUCKR",
    "_GB2312",
    "_GBK",
    "_GEOSTD8",
    "_GREEK",
    "_HEBREW",
    "_HP8",
    "_KEYBCS2",
    "_KOI8R",
    "_KOI8U",
    "_LATIN1",
    "_LATIN2",
    "_LATIN5",
    "_LATIN7",
    "_MACCE",
    "_MACROMAN",
    "_SJIS",
    "_SWE7",
    "_TIS620",
    "_UCS2",
    "_UJIS",
    "_UTF16",
    "_UTF16LE",
    "_UTF32",
    "_UTF8",
    "_UTF8MB3",
    "_UTF8MB4",
};

}  // namespace

// Keyword phrases offered by completion; apart on purpose from the words SQLFormatter upper-cases.
const std::vector<std::string>& startKeywords() {
    // Entries are upper-case phrases with spaces between the words. Because allKeywordSet splits
    // them later, "START TRANSACTION" also puts START and TRANSACTION among the words that quote()
    // does not leave bare.
    static const std::vector<std::string> list{"SELECT",
                                               "INSERT INTO",
                                               "UPDATE",
                                               "DELETE FROM",
                                               "CREATE TABLE",
                                               "ALTER TABLE",
                                               "DROP TABLE",
                                               "SHOW TABLES",
                                               "SHOW CREATE TABLE",
                                               "SHOW PROCESSLIST",
                                               "DESCRIBE",
                                               "EXPLAIN",
                                               "EXPLAIN ANALYZE",
                                               "WITH",
                                               "USE",
                                               "TRUNCATE TABLE",
                                               "CREATE INDEX",
                                               "CREATE VIEW",
                                               "SET",
                                               "CALL",
                                               "START TRANSACTION",
                                               "COMMIT",
                                               "ROLLBACK",
                                               "ANALYZE TABLE",
                                               "OPTIMIZE TABLE"};
    return list;
}

// What can follow a table name: a further clause or join, AS for an alias, ON after a joined
// table, SET after the table of an UPDATE. Entries that other lists repeat, such as SET and AS,
// need no care here, since allKeywords drops the duplicates.
const std::vector<std::string>& afterTableKeywords() {
    static const std::vector<std::string> list{
        "WHERE", "JOIN", "LEFT JOIN", "INNER JOIN", "RIGHT JOIN", "ORDER BY", "GROUP BY",
        "LIMIT", "AS",   "ON",        "SET",        "HAVING",     "UNION"};
    return list;
}

// Operators and words used in or right after an expression. AS and FROM are here because an alias
// or the end of the select list can follow a finished expression, ASC and DESC because a sort
// direction can.
const std::vector<std::string>& expressionKeywords() {
    static const std::vector<std::string> list{
        "AND",     "OR",   "NOT",  "NULL", "IS NULL", "IS NOT NULL", "IN",    "LIKE",
        "BETWEEN", "CASE", "WHEN", "THEN", "ELSE",    "END",         "AS",    "DISTINCT",
        "ASC",     "DESC", "FROM", "TRUE", "FALSE",   "INTERVAL",    "EXISTS"};
    return list;
}

// LIMIT, ORDER BY and GROUP BY repeat entries of afterTableKeywords. "DUPLICATE KEY UPDATE" stands
// without its leading ON, which is an entry of afterTableKeywords.
const std::vector<std::string>& otherKeywords() {
    static const std::vector<std::string> list{
        "LIMIT",         "OFFSET",     "ORDER BY", "GROUP BY",       "PRIMARY KEY",
        "FOREIGN KEY",   "REFERENCES", "DEFAULT",  "AUTO_INCREMENT", "UNIQUE",
        "INDEX",         "ENGINE",     "CHARSET",  "COLLATE",        "IF EXISTS",
        "IF NOT EXISTS", "WINDOW",     "OVER",     "PARTITION BY",   "DUPLICATE KEY UPDATE",
        "FOR UPDATE"};
    return list;
}

// Merges the four phrase lists into one sorted list without duplicates. LIMIT, for example,
// arrives from afterTableKeywords and from otherKeywords, lands in two neighbouring places after
// the sort and is kept once. Phrases stay whole, so JOIN and LEFT JOIN are separate entries.
const std::vector<std::string>& allKeywords() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        // The braces hold pointers because an initializer list of the vectors themselves would
        // copy all four.
        for (const auto* part :
             {&startKeywords(), &afterTableKeywords(), &expressionKeywords(), &otherKeywords()})
            out.insert(out.end(), part->begin(), part->end());
        // std::string compares bytes as unsigned: code-point order for UTF-8.
        std::sort(out.begin(), out.end());
        // std::unique compares neighbours only, so it has to run after the sort. It moves the kept
        // entries to the front and returns their new end; erase then removes the leftover tail.
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return list;
}

// Single words after which a table name can come, so TABLE alone covers CREATE TABLE, ALTER TABLE
// and DROP TABLE. DESC is in the set as the short form of DESCRIBE, but it is also a sort
// direction in expressionKeywords; membership alone does not tell the two uses apart.
const WordSet& tableKeywords() {
    static const WordSet set =
        setOf({"FROM", "JOIN", "INTO", "UPDATE", "TABLE", "DESCRIBE", "DESC", "TRUNCATE", "STRAIGHT_JOIN"});
    return set;
}

// Single words after which a column or expression can come. BY stands for the end of ORDER BY,
// GROUP BY and PARTITION BY, so a test against this set needs the last word only, not the whole
// phrase.
const WordSet& columnKeywords() {
    static const WordSet set =
        setOf({"SELECT", "WHERE", "AND", "OR", "BY", "SET", "HAVING", "NOT", "CASE", "WHEN", "THEN", "ELSE",
               "DISTINCT", "IN", "LIKE", "BETWEEN", "VALUES", "USING"});
    return set;
}

// Every keyword as a single upper-case word, where allKeywords holds whole phrases: LEFT JOIN is
// one entry there and two here. reservedSet starts from a copy of this set, so a word added here
// is also quoted when it is used as a name.
const WordSet& allKeywordSet() {
    static const WordSet set = [] {
        WordSet out;
        addWords(out, allKeywords());
        // Most of these already came in as parts of phrases; STRAIGHT_JOIN is the one that this
        // line adds.
        out.insert(tableKeywords().begin(), tableKeywords().end());
        // VALUES and USING come in here, as no phrase contains them.
        out.insert(columnKeywords().begin(), columnKeywords().end());
        // OUTER, CROSS, NATURAL, ALL, DATABASE and SCHEMA are in none of the sources above; the
        // other words repeat parts of phrases, and the set ignores them.
        for (const char* w : {"ON", "LEFT", "RIGHT", "INNER", "OUTER", "CROSS", "NATURAL", "LIMIT", "ORDER",
                              "GROUP", "AS", "UNION", "ALL", "USE", "DATABASE", "SCHEMA"})
            out.insert(w);
        return out;
    }();
    return set;
}

// The words that quote() refuses to leave bare, all in upper case. It is wider than what the
// servers reserve, because it includes each word of the offered phrases: ENGINE and TABLES are in
// it through otherKeywords and startKeywords. An extra word costs only needless quotes, while a
// missing one would let a name be read as a keyword.
const WordSet& reservedSet() {
    static const WordSet set = [] {
        // Takes a copy, so the inserts below leave allKeywordSet as it is.
        WordSet out = allKeywordSet();
        for (const char* w : {"KEY", "INDEX", "ORDER", "GROUP", "DESC", "RANK", "ROWS", "ROW", "TABLE",
                              "COLUMN", "CHECK", "RANGE", "READ", "WRITE", "SIGNAL", "CONDITION"})
            out.insert(w);
        // The character set introducers are upper-case like the rest, so a column called _utf8 is
        // found as _UTF8 and gets quoted.
        for (const char* w : kServerReserved) out.insert(w);
        return out;
    }();
    return set;
}

// Bare names without parentheses. This list does not feed reservedSet, so a function name is
// quoted only if another source lists it: a column called date stays bare, while one called rank
// is quoted because RANK is among the reserved words.
const std::vector<std::string>& functions() {
    static const std::vector<std::string> list{"COUNT",
                                               "SUM",
                                               "AVG",
                                               "MIN",
                                               "MAX",
                                               "GROUP_CONCAT",
                                               "COALESCE",
                                               "IFNULL",
                                               "NULLIF",
                                               "IF",
                                               "CONCAT",
                                               "CONCAT_WS",
                                               "SUBSTRING",
                                               "LEFT",
                                               "RIGHT",
                                               "LENGTH",
                                               "CHAR_LENGTH",
                                               "LOWER",
                                               "UPPER",
                                               "TRIM",
                                               "REPLACE",
                                               "LOCATE",
                                               "LPAD",
                                               "RPAD",
                                               "ROUND",
                                               "FLOOR",
                                               "CEIL",
                                               "ABS",
                                               "MOD",
                                               "NOW",
                                               "CURDATE",
                                               "CURTIME",
                                               "DATE",
                                               "DATE_FORMAT",
                                               "DATE_ADD",
                                               "DATE_SUB",
                                               "DATEDIFF",
                                               "TIMESTAMPDIFF",
                                               "UNIX_TIMESTAMP",
                                               "FROM_UNIXTIME",
                                               "YEAR",
                                               "MONTH",
                                               "DAY",
                                               "HOUR",
                                               "STR_TO_DATE",
                                               "CAST",
                                               "CONVERT",
                                               "JSON_EXTRACT",
                                               "JSON_UNQUOTE",
                                               "JSON_OBJECT",
                                               "JSON_ARRAY",
                                               "JSON_CONTAINS",
                                               "JSON_LENGTH",
                                               "ROW_NUMBER",
                                               "RANK",
                                               "DENSE_RANK",
                                               "LAG",
                                               "LEAD",
                                               "UUID",
                                               "MD5",
                                               "SHA2",
                                               "REGEXP_LIKE",
                                               "REGEXP_REPLACE",
                                               "FIND_IN_SET",
                                               "GREATEST",
                                               "LEAST"};
    return list;
}

// Column names so common that unrelated tables often share them. Unlike the keyword sets, the
// entries are lower-case, so a name has to be lower-cased before it is looked up.
const WordSet& genericColumns() {
    static const WordSet set = setOf({"id", "created_at", "updated_at", "deleted_at", "last_update",
                                      "created", "updated", "modified", "name", "title", "status", "type",
                                      "description", "notes", "note", "position", "sort_order", "version"});
    return set;
}

// Upper-case names of functions that combine many rows into one value. The set goes beyond
// functions(): STDDEV, BIT_OR and JSON_ARRAYAGG, for example, count as aggregates here but are not
// in that list. A new aggregate may therefore need an entry in both places.
const WordSet& aggregates() {
    static const WordSet set = setOf({"COUNT", "SUM", "AVG", "MIN", "MAX", "GROUP_CONCAT", "JSON_ARRAYAGG",
                                      "JSON_OBJECTAGG", "STD", "STDDEV", "VARIANCE", "BIT_AND", "BIT_OR"});
    return set;
}

// Leaves a name bare only if it has the shape of a plain identifier and is not a reserved word in
// any letter case. order_id stays as it is; order becomes ORDER for the look-up, is found and is
// quoted; "user name" fails on the space and "1st" on its leading digit. An empty name has no bare
// shape either, so it also goes to SQL::ident.
std::string quote(std::string_view name) {
    // The shape test comes first, so names that fail it skip the upper-casing and the look-up.
    // upper() is needed because the set holds upper-case words only; the name itself is returned
    // with its case unchanged.
    if (isBareIdentifierShape(name) && !reservedSet().count(upper(name))) return std::string(name);
    return SQL::ident(name);
}

// Shortens a count to one decimal and a unit: 999 stays "999", 1234 divides to 1.234 and gives
// "1.2K", and 2500000 gives "2.5M". There is no unit above B, so three trillion reads "3000.0B".
std::string compact(std::int64_t n) {
    // Negative numbers also take this path and are written out in full.
    if (n < 1000) return std::to_string(n);
    // Room enough for any input: the largest 64-bit value gives "9223372036.9B", 13 characters and
    // the terminator.
    char buf[32];
    // The limits are tested in rising order, so each branch can rely on the value having reached
    // the limit before it. The cast to double keeps the fraction that integer division would drop.
    if (n < 1'000'000)
        std::snprintf(buf, sizeof buf, "%.1fK", static_cast<double>(n) / 1000.0);
    else if (n < 1'000'000'000)
        std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(n) / 1'000'000.0);
    else
        std::snprintf(buf, sizeof buf, "%.1fB", static_cast<double>(n) / 1'000'000'000.0);
    // The return type makes a std::string from the buffer, so the result does not point into this
    // local array.
    return buf;
}

}  // namespace quarn::completion
