// Column, index and foreign-key clauses, the designer's lists and the database statements, and how
// typed SQL fragments that would add clauses of their own are kept out.
#include "core/schema/column_defs.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/sql/sql_lexer.h"
#include "schema/design_builders.h"

namespace quarn {
namespace {

using DV = ColumnDef::DefaultValue;

// Each call makes a new ColumnDef with its own id, so two calls with equal arguments give columns
// that compare unequal; the identity test below relies on this.
ColumnDef column(std::string name, std::string type, bool nullable, DV def = DV::none()) {
    return test::freshColumn(std::move(name), std::move(type), nullable, std::move(def));
}
// Takes the column by value and returns it after f has edited it, so a table entry can set fields
// such as collation or generated that column() has no parameter for.
template <class F>
ColumnDef with(ColumnDef c, F f) {
    f(c);
    return c;
}

// The comparison is on exact text, so it fixes clause order as well as content: type, COLLATE,
// GENERATED, NULL or NOT NULL, DEFAULT, ON UPDATE, COMMENT. A nullable column with no default is
// written with DEFAULT NULL, while NOT NULL with either no default or a null one gets no DEFAULT
// at all. AUTO_INCREMENT takes the place of DEFAULT NULL, as in `id` int NULL AUTO_INCREMENT.
TEST(ColumnDef, Definitions) {
    struct Case {
        const char* name;
        ColumnDef column;
        std::string expected;
    } cases[] = {
        {"nullable, no default", column("note", "text", true), "`note` text NULL DEFAULT NULL"},
        {"not null, no default", column("note", "text", false), "`note` text NOT NULL"},
        {"null default, nullable", column("note", "text", true, DV::null()), "`note` text NULL DEFAULT NULL"},
        {"null default, not null", column("note", "text", false, DV::null()), "`note` text NOT NULL"},
        {"nullable auto-increment", with(column("id", "int", true), [](auto& c) { c.autoIncrement = true; }),
         "`id` int NULL AUTO_INCREMENT"},
        {"not null auto-increment",
         with(column("id", "bigint unsigned", false), [](auto& c) { c.autoIncrement = true; }),
         "`id` bigint unsigned NOT NULL AUTO_INCREMENT"},
        {"number value is quoted", column("n", "int", false, DV::value("0")), "`n` int NOT NULL DEFAULT '0'"},
        {"quote in value", column("s", "varchar(10)", true, DV::value("it's")),
         "`s` varchar(10) NULL DEFAULT 'it''s'"},
        {"backslash and line feed in value", column("s", "varchar(10)", true, DV::value("a\\b\nc")),
         "`s` varchar(10) NULL DEFAULT 'a\\\\b\\nc'"},
        {"empty value", column("s", "varchar(10)", false, DV::value("")),
         "`s` varchar(10) NOT NULL DEFAULT ''"},
        {"current_timestamp", column("t", "timestamp", false, DV::expression("CURRENT_TIMESTAMP")),
         "`t` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP"},
        {"now() lower case", column("t", "datetime", false, DV::expression("now()")),
         "`t` datetime NOT NULL DEFAULT now()"},
        {"uuid() wrapped", column("u", "char(36)", false, DV::expression("uuid()")),
         "`u` char(36) NOT NULL DEFAULT (uuid())"},
        {"already parenthesised", column("u", "char(36)", false, DV::expression("(uuid())")),
         "`u` char(36) NOT NULL DEFAULT (uuid())"},
        {"space before parenthesis", column("u", "char(36)", false, DV::expression(" (uuid())")),
         "`u` char(36) NOT NULL DEFAULT ( (uuid()))"},
        {"on update",
         with(column("t", "timestamp", false, DV::expression("CURRENT_TIMESTAMP")),
              [](auto& c) { c.onUpdate = "CURRENT_TIMESTAMP"; }),
         "`t` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP"},
        {"collation before NULL",
         with(column("s", "varchar(10)", true), [](auto& c) { c.collation = "utf8mb4_bin"; }),
         "`s` varchar(10) COLLATE utf8mb4_bin NULL DEFAULT NULL"},
        {"comment", with(column("s", "int", false), [](auto& c) { c.comment = "the 'count'"; }),
         "`s` int NOT NULL COMMENT 'the ''count'''"},
        {"stored generated, not null",
         with(column("g", "int", false, DV::value("5")),
              [](auto& c) {
                  // A generated column drops the parts that cannot go with an expression: the
                  // default '5' set above, autoIncrement and onUpdate are all filled in here and
                  // none reaches the text. NOT NULL is kept.
                  c.generated = "`a` + 1";
                  c.stored = true;
                  c.autoIncrement = true;
                  c.onUpdate = "x";
              }),
         "`g` int GENERATED ALWAYS AS (`a` + 1) STORED NOT NULL"},
        {"virtual generated, nullable, comment",
         with(column("g", "int", true),
              [](auto& c) {
                  // Nullable and generated writes neither NULL nor DEFAULT NULL. The collation
                  // belongs to the type and so comes before GENERATED, the comment comes last, and
                  // leaving stored unset gives VIRTUAL.
                  c.generated = "`a` * 2";
                  c.comment = "twice";
                  c.collation = "utf8mb4_bin";
              }),
         "`g` int COLLATE utf8mb4_bin GENERATED ALWAYS AS (`a` * 2) VIRTUAL COMMENT 'twice'"},
        {"backtick in name", column("a`b", "int", false), "`a``b` int NOT NULL"},
        {"empty name", column("", "int", false), "`` int NOT NULL"},
        {"enum type", column("e", "enum('a','b')", false, DV::value("a")),
         "`e` enum('a','b') NOT NULL DEFAULT 'a'"},
    };
    for (auto& c : cases) EXPECT_EQ(c.column.definition(), c.expected) << c.name;
}

// Current-time functions stay bare in any letter case, with leading blanks allowed, because the
// server takes them as a DEFAULT without parentheses; other expressions are wrapped. The word now
// without parentheses is not one of them and becomes (now). Text whose very first character is an
// opening parenthesis is left alone, but a blank before it is not skipped, so " (1 + 2)" is
// wrapped a second time. Empty input gives "()".
TEST(ColumnDef, WrapDefaultExpression) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
        {"current_timestamp(3)", "current_timestamp(3)"},
        {"  current_timestamp", "  current_timestamp"},
        {"\tNOW()", "\tNOW()"},
        {"now", "(now)"},
        {"LOCALTIMESTAMP()", "LOCALTIMESTAMP()"},
        {"current_date", "current_date"},
        {"uuid()", "(uuid())"},
        {"(1 + 2)", "(1 + 2)"},
        {" (1 + 2)", "( (1 + 2))"},
        {"", "()"},
    };
    for (auto& c : cases) EXPECT_EQ(ColumnDef::wrapDefaultExpression(c.input), c.expected) << c.input;
}

// What decides is the parenthesis depth outside string literals. In decimal(10,2) the comma sits
// at depth 1 and the text is kept; in int, DROP COLUMN x it sits at depth 0 and the whole text is
// quoted. The comma and parenthesis inside the strings of enum('a,b','c)') do not count, and
// varchar( is quoted because it ends at depth 1.
TEST(ColumnDef, TypedFragmentsCannotAddClauses) {
    // A fragment that would end the clause, open a comment or leave a quote open is written as a string
    // literal, which the server refuses; whole fragments stay as typed.
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain type", "int unsigned", "int unsigned"},
        {"commas inside parentheses", "decimal(10,2)", "decimal(10,2)"},
        {"enum with quotes", "enum('a,b','c)')", "enum('a,b','c)')"},
        {"comma outside", "int, DROP COLUMN x", "'int, DROP COLUMN x'"},
        {"semicolon", "int; DROP TABLE t", "'int; DROP TABLE t'"},
        {"closing parenthesis", "int) ENGINE=x (", "'int) ENGINE=x ('"},
        {"open quote", "enum('a", "'enum(''a'"},
        {"comment", "int -- x", "'int -- x'"},
        {"block comment", "int /*! , x */", "'int /*! , x */'"},
        {"open parenthesis", "varchar(", "'varchar('"},
        {"empty", "", ""},
    };
    for (auto& c : cases) EXPECT_EQ(SchemaSQL::fragment(c.input), c.expected) << c.name;
    // A charset or collation must be a single word. Anything else is written as one backticked
    // identifier, so a second clause inside it turns into part of an unknown name.
    EXPECT_EQ(SchemaSQL::word("utf8mb4_0900_ai_ci"), "utf8mb4_0900_ai_ci");
    EXPECT_EQ(SchemaSQL::word("latin1 COLLATE x"), "`latin1 COLLATE x`");
    // A referential action passes in the letter case it was typed in; text that goes on past the
    // action becomes a string literal.
    EXPECT_EQ(SchemaSQL::action("SET NULL"), "SET NULL");
    EXPECT_EQ(SchemaSQL::action("cascade"), "cascade");
    EXPECT_EQ(SchemaSQL::action("CASCADE, DROP x"), "'CASCADE, DROP x'");

    // The default is wrapped first and judged afterwards. The input does not start with a
    // parenthesis, so it becomes (0), y int DEFAULT (1), where the parentheses balance but the
    // comma after (0) is at depth 0, and the whole wrapped text is quoted.
    ColumnDef c = column("x", "int", true, DV::expression("0), y int DEFAULT (1"));
    EXPECT_EQ(c.definition(), "`x` int NULL DEFAULT '(0), y int DEFAULT (1)'");
}

TEST(IndexDef, Definitions) {
    using K = IndexDef::Kind;
    // Parts pair with columns by position: {20, false} gives `body`(20), {nullopt, true} gives
    // `at` DESC, and the third column has no part and is written plain. A primary key has no name
    // of its own in the text, so the one given is left out.
    struct Case {
        const char* name;
        IndexDef index;
        std::string expected;
    } cases[] = {
        {"primary ignores its name", test::freshIndex(K::primary, "whatever", {"a", "b"}),
         "PRIMARY KEY (`a`, `b`)"},
        {"unique", test::freshIndex(K::unique, "uq", {"email"}), "UNIQUE KEY `uq` (`email`)"},
        {"index", test::freshIndex(K::index, "ix", {"a`b"}), "KEY `ix` (`a``b`)"},
        {"fulltext", test::freshIndex(K::fulltext, "ft", {"body"}), "FULLTEXT KEY `ft` (`body`)"},
        {"spatial", test::freshIndex(K::spatial, "sp", {"geo"}), "SPATIAL KEY `sp` (`geo`)"},
        {"no columns", test::freshIndex(K::index, "e", {}), "KEY `e` ()"},
        {"prefix and descending",
         test::freshIndex(K::index, "p", {"body", "at", "n"}, {{20, false}, {std::nullopt, true}}),
         "KEY `p` (`body`(20), `at` DESC, `n`)"},
    };
    for (auto& c : cases) EXPECT_EQ(c.index.definition(), c.expected) << c.name;

    // The raw text of each kind must read back to the same kind. Reading is strict: lower-case
    // "primary" and the SQL word "KEY" give nullopt rather than a near match.
    for (K k : IndexDef::allKinds()) EXPECT_EQ(IndexDef::kindFromRaw(IndexDef::rawValue(k)), k);
    EXPECT_EQ(IndexDef::allKinds().size(), 5u);
    EXPECT_EQ(IndexDef::kindFromRaw("primary"), std::nullopt);
    EXPECT_EQ(IndexDef::kindFromRaw("KEY"), std::nullopt);

    // Part lists of different lengths can still mean the same key: a has no parts, b has one that
    // says nothing special. Once the second column gets a prefix of 4, the keys differ.
    IndexDef a = test::freshIndex(K::index, "i", {"x", "y"}), b = a;
    b.parts = {{std::nullopt, false}};
    EXPECT_TRUE(a.sameKeyParts(b)) << "a missing part is the whole column, ascending";
    b.parts = {{}, {4, false}};
    EXPECT_FALSE(a.sameKeyParts(b));
}

// The referenced table is qualified only when refSchema is set, so a key inside one schema carries
// no schema name.
TEST(ForeignKeyDef, DefinitionAndShape) {
    ForeignKeyDef k;
    k.name = "fk_order";
    k.columns = {"order_id", "line"};
    k.refTable = "orders";
    k.refColumns = {"id", "line"};
    k.onDelete = "CASCADE";
    k.onUpdate = "NO ACTION";
    EXPECT_EQ(k.definition(),
              "CONSTRAINT `fk_order` FOREIGN KEY (`order_id`, `line`) REFERENCES `orders` (`id`, `line`) ON "
              "DELETE CASCADE "
              "ON UPDATE NO ACTION");
    ForeignKeyDef other = k;
    other.refSchema = "shop";
    EXPECT_EQ(other.definition(),
              "CONSTRAINT `fk_order` FOREIGN KEY (`order_id`, `line`) REFERENCES `shop`.`orders` (`id`, "
              "`line`) ON DELETE "
              "CASCADE ON UPDATE NO ACTION");
    // Empty fields are written as empty text with the clauses still in place; definition() does
    // not check that a key is complete.
    ForeignKeyDef empty;
    empty.onDelete = "";
    empty.onUpdate = "";
    EXPECT_EQ(empty.definition(), "CONSTRAINT `` FOREIGN KEY () REFERENCES `` () ON DELETE  ON UPDATE ");

    // Sets refSchema to "Shop" before f runs, so f can still replace it. Compared with k, which
    // has no schema, this tests the one-sided case; compared with other, whose schema is "shop",
    // it tests letter case.
    auto changed = [&](auto f) {
        ForeignKeyDef c = k;
        c.refSchema = "Shop";
        f(c);
        return c;
    };
    // The shape leaves out id and original name. Referenced schema and table are compared without
    // regard to letter case, and the schema counts only when both sides have one. The key's name,
    // its columns, the referenced columns and both actions have to match.
    struct Case {
        const char* name;
        ForeignKeyDef a, b;
        bool same;
    } cases[] = {
        {"new id and original name", k, changed([](auto& c) {
             // Clearing the schema that changed() has set leaves the id and the original name as
             // the only differences.
             c.id = UUID::random();
             c.originalName = "other";
             c.refSchema = "";
         }),
         true},
        {"referenced table letter case", k, changed([](auto& c) { c.refTable = "ORDERS"; }), true},
        {"one side without schema", k, changed([](auto&) {}), true},
        {"schemas differ in case only", other, changed([](auto&) {}), true},
        {"schemas differ", other, changed([](auto& c) { c.refSchema = "crm"; }), false},
        {"column letter case", k, changed([](auto& c) { c.columns[0] = "Order_id"; }), false},
        {"name letter case", k, changed([](auto& c) { c.name = "FK_order"; }), false},
        {"referenced column", k, changed([](auto& c) { c.refColumns[1] = "no"; }), false},
        {"on delete", k, changed([](auto& c) { c.onDelete = "RESTRICT"; }), false},
        {"on update", k, changed([](auto& c) { c.onUpdate = "CASCADE"; }), false},
        {"fewer columns", k, changed([](auto& c) { c.columns.pop_back(); }), false},
    };
    // Both directions are checked because a key with a schema may stand on either side of the
    // comparison.
    for (auto& c : cases) {
        EXPECT_EQ(c.a.sameShape(c.b), c.same) << c.name;
        EXPECT_EQ(c.b.sameShape(c.a), c.same) << c.name;
    }
    EXPECT_EQ(ForeignKeyDef::actions(),
              (std::vector<std::string>{"RESTRICT", "CASCADE", "SET NULL", "NO ACTION"}));
}

// A copy keeps the id of its source, so a and b are equal and hash alike, while c has the same
// name and type and is still another column.
TEST(ColumnDef, IdentityAndLists) {
    ColumnDef a = column("a", "int", false), b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ColumnDef>{}(a), std::hash<ColumnDef>{}(b));
    ColumnDef c = column("a", "int", false);
    EXPECT_NE(a.id, c.id) << "every construction gets a fresh id";
    EXPECT_NE(a, c);
    // a and b fall together as one element and c stays separate, hence two elements from three.
    std::unordered_set<ColumnDef> set{a, b, c};
    EXPECT_EQ(set.size(), 2u);
    // The kind counts as well as the text: as a value x is written as a quoted string, as an
    // expression it is SQL.
    EXPECT_NE(DV::value("x"), DV::expression("x"));

    // These counts and end positions pin the designer's lists, so adding an entry means changing
    // the number here too.
    EXPECT_EQ(ColumnDef::commonTypes().size(), 27u);
    EXPECT_EQ(ColumnDef::commonTypes().front(), "int");
    EXPECT_EQ(ColumnDef::commonTypes().back(), "boolean");
    EXPECT_EQ(DatabaseDDL::charsets().size(), 11u);
    EXPECT_EQ(DatabaseDDL::collations().size(), 8u);
    // The empty first entry stands for no explicit collation; create() given "" writes no COLLATE
    // clause.
    EXPECT_EQ(DatabaseDDL::collations().front(), "");
}

// The charset goes through the same single-word rule as collations: in the last statement the text
// with a semicolon ends up inside backticks as one name, and no second statement appears.
TEST(DatabaseDDL, Statements) {
    EXPECT_EQ(DatabaseDDL::create("shop", "utf8mb4", ""), "CREATE DATABASE `shop` CHARACTER SET utf8mb4");
    EXPECT_EQ(DatabaseDDL::create("shop", "utf8mb4", "utf8mb4_bin"),
              "CREATE DATABASE `shop` CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
    EXPECT_EQ(DatabaseDDL::alter("s", "latin1", "latin1_swedish_ci"),
              "ALTER DATABASE `s` CHARACTER SET latin1 COLLATE latin1_swedish_ci");
    EXPECT_EQ(DatabaseDDL::drop("a`b"), "DROP DATABASE `a``b`");
    EXPECT_EQ(DatabaseDDL::create("x", "utf8mb4; DROP DATABASE y", ""),
              "CREATE DATABASE `x` CHARACTER SET `utf8mb4; DROP DATABASE y`");
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// In the first case the input holds a\' inside an enum. With escapes the string runs on to the
// quote after the # sign; without them it ends at \' and the DROP COLUMN behind it becomes a
// clause. Writing '' instead of \' makes both readings agree on one long enum member.
TEST(SchemaSQL, FragmentsJudgedUnderEveryReading) {
    // The fragments are in the server's escaped form; what is written must read as one fragment
    // however the session reads backslashes.
    struct Case {
        const char* name;
        std::string input;
        // Where the readings disagree and doubling a single quote does not settle it, the whole
        // fragment is quoted. In enum("a\"), x int, y enum(") the first string ends at \" when
        // backslashes are plain, which puts a comma at depth 0. In the bracket case the commas are
        // exposed as soon as ['] is read as a name instead of the start of a string.
        std::string expected;
    } cases[] = {
        {"escaped quote becomes a doubled one",
         "enum('a\\'), DROP COLUMN `v`, ADD COLUMN `z` int DEFAULT (1 # '\n)",
         "enum('a''), DROP COLUMN `v`, ADD COLUMN `z` int DEFAULT (1 # '\n)"},
        {"server's expression", "concat(`a`,'it\\'s \\\\ x')", "concat(`a`,'it''s \\\\ x')"},
        {"quote ending in a backslash", "enum('a\\\\')", "enum('a\\\\')"},
        {"bracket name hiding a quote", "int ['] , DROP COLUMN x, y [']",
         "'int [''] , DROP COLUMN x, y ['']'"},
        {"double-quoted text read otherwise without escapes", "enum(\"a\\\"), x int, y enum(\")",
         "'enum(\"a\\\\\"), x int, y enum(\")'"},
        {"plain enum", "enum('a','b')", "enum('a','b')"},
    };
    for (auto& c : cases) {
        std::string out = SchemaSQL::fragment(c.input);
        EXPECT_EQ(out, c.expected) << c.name;
        // No reading finds a clause boundary: every top-level comma stays inside parentheses.
        for (bool escapes : {true, false}) {
            // Scans the output, not the input, once for each meaning of the backslash, since the
            // session that runs the statement may use either.
            SQLLexer::Reading r;
            r.backslashEscapes = escapes;
            SQLLexer::Scanner scanner(out, r);
            SQLToken t;
            int depth = 0;
            while (scanner.next(t)) {
                // A comment token would swallow the rest of the statement; the # in the first case
                // has to stay inside its string.
                EXPECT_NE(t.kind, SQLToken::Kind::comment) << c.name;
                if (t.kind != SQLToken::Kind::symbol) continue;
                // Only symbol tokens reach this line, so parentheses inside strings leave the
                // depth alone. In enum('a','b') the depth is 1 when the comma comes.
                depth += t.text == "(" ? 1 : t.text == ")" ? -1 : 0;
                EXPECT_FALSE(t.text == "," && depth == 0) << c.name << (escapes ? "" : " without escapes");
            }
        }
    }
}

// A mode of noBackslashEscapes means a backslash is an ordinary character, so server text such as
// 'a\\b' has to be written with a single one to keep its meaning.
TEST(SchemaSQL, TextsWrittenForTheSessionReading) {
    const auto none = SQL::LiteralMode::noBackslashEscapes;
    const auto escapes = SQL::LiteralMode::backslashEscapes;
    // The server's backslash-escaped strings inside fragments, rewritten for a session without escapes.
    EXPECT_EQ(SchemaSQL::fragment("enum('a\\\\b','it''s','l\\nf')", none), "enum('a\\b','it''s','l\nf')");
    EXPECT_EQ(SchemaSQL::fragment("enum('a\\\\b')", escapes), "enum('a\\\\b')");
    EXPECT_EQ(SchemaSQL::fragment("concat('x', `y`)", none), "concat('x', `y`)");
    // \% and \_ keep their backslash, as in MySQL string literals, while \n becomes a line feed
    // and '' a single quote.
    EXPECT_EQ(SchemaSQL::unquoted("'a\\%\\_\\n''b'"), std::optional<std::string>("a\\%\\_\n'b"));
    // Two literals side by side are not one literal, so there is no text to return.
    EXPECT_EQ(SchemaSQL::unquoted("'a' 'b'"), std::nullopt);

    // Without a mode the result is the same as with backslash escapes, which the second and third
    // entries show on one value.
    struct Case {
        std::string value;
        std::optional<SQL::LiteralMode> mode;
        std::string expected;
    } values[] = {
        {"a\\b 'q'\nline", none, "'a\\b ''q''\nline'"},
        {"a\\b 'q'\nline", escapes, "'a\\\\b ''q''\\nline'"},
        {"a\\b 'q'\nline", std::nullopt, "'a\\\\b ''q''\\nline'"},
        {"plain\nline", none, "'plain\nline'"},
        {std::string("\xff\0", 2), escapes, "X'FF00'"},
        {std::string("a\0", 2), none, "X'6100'"},
        {std::string("a\0", 2), escapes, "'a\\0'"},
    };
    // The hex form covers bytes a quoted string cannot carry. FF is never valid in UTF-8, so FF 00
    // is hex even with escapes. A NUL after plain text can be written as \0 with escapes, but
    // without them there is no such notation and the value becomes X'6100'.
    for (auto& v : values) EXPECT_EQ(SchemaSQL::value(v.value, v.mode), v.expected) << v.expected;

    // Type and attributes hold SQL in the server's escaped form, while default and comment hold
    // the plain text. That is why the type has a doubled backslash here and the default a single
    // one, although both mean a\b and come out alike in either mode.
    ColumnDef c = column("c", "enum('a\\\\b')", true, DV::value("a\\b"));
    c.comment = "x\\y";
    c.attributes = "INVISIBLE CHECK (`c` <> 'q\\\\r')";
    EXPECT_EQ(c.definition(none),
              "`c` enum('a\\b') NULL DEFAULT 'a\\b' COMMENT 'x\\y' INVISIBLE CHECK (`c` <> 'q\\r')");
    EXPECT_EQ(c.definition(),
              "`c` enum('a\\\\b') NULL DEFAULT 'a\\\\b' COMMENT 'x\\\\y' INVISIBLE CHECK (`c` <> 'q\\\\r')");
    // ROW START is a keyword form, not an expression, so it gets no parentheses, and no STORED
    // follows although stored is set.
    ColumnDef start = column("s", "timestamp(6)", false);
    start.generated = "ROW START";
    start.stored = true;
    EXPECT_EQ(start.definition(), "`s` timestamp(6) GENERATED ALWAYS AS ROW START NOT NULL");
    IndexDef i = test::freshIndex(IndexDef::Kind::index, "ik", {"k"});
    i.options = "USING HASH COMMENT 'kc'";
    EXPECT_EQ(i.definition(), "KEY `ik` (`k`) USING HASH COMMENT 'kc'");
    // The closing parenthesis after 'x' has no partner inside the options and would end the key
    // list early, so the whole options text is quoted.
    i.options = "COMMENT 'x'), DROP COLUMN y, ADD KEY z (";
    EXPECT_EQ(i.definition(), "KEY `ik` (`k`) 'COMMENT ''x''), DROP COLUMN y, ADD KEY z ('");
}

}  // namespace
}  // namespace quarn
