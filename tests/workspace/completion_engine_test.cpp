// Completion requests over the shop catalog: context, replace range and the best items with their
// scores, for typed words, quoted and non-BMP names, cursors past the end, strings and comments.
#include "core/workspace/completion_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "core/sql/sql.h"
#include "workspace/completion_fixture.h"

namespace quarn {
namespace {

using Case = CompletionContext::Case;
using Top = std::vector<std::pair<std::string, std::int64_t>>;

// The names are looked up by the enum's value, so their order must be that of Case. A qualified
// context also shows its qualifier, as in "qualified(c)", so comparing two of these texts compares
// both parts.
std::string contextName(const CompletionContext& c) {
    static const char* names[] = {"qualified", "statementStart", "table",  "schema",
                                  "column",    "afterTable",     "general"};
    std::string out = names[static_cast<int>(c.kind)];
    if (c.kind == Case::qualified) out += "(" + c.qualifier + ")";
    return out;
}

// A marker that no row uses as a real position; the loop replaces it with the length of the text.
const std::int64_t kEnd = -1;

// Most scores here are a base plus what the typed word earns in the Match test below. SELECT has
// 800 with nothing typed and 1100 after "SEL", which is 300 for a prefix. The closed name
// `we``ird` reaches 1200 by an exact match worth 400, and "ordit" lifts order_items to 900 by a
// subsequence worth 100. A change to a base or to a match value therefore shifts many rows at
// once.
TEST(CompletionEngine, RequestsOverTheShopCatalog) {
    const CompletionEngine engine(test::shopCatalog());
    struct Row {
        const char* name;
        std::string text;
        std::int64_t cursor;  // kEnd: the end of the text
        CompletionContext context;
        // Counted in UTF-16 units from the start of the typed word to the cursor, with an opening
        // back-quote included. In the row with non-BMP text before the word, the emoji takes two
        // units, so the name starts at 17, and its own first letter takes two more, giving length
        // 4.
        SQL::Range replace;
        // Only the best items, in order; the result may hold more. An empty list means that
        // nothing at all may be offered.
        Top top;
    } rows[] = {
        {"empty text",
         "",
         kEnd,
         CompletionContext::of(Case::statementStart),
         {0, 0},
         {{"SET", 800}, {"USE", 800}, {"CALL", 800}, {"WITH", 800}, {"COMMIT", 800}}},
        {"typed start word",
         "SEL",
         kEnd,
         CompletionContext::of(Case::statementStart),
         {0, 3},
         {{"SELECT", 1100}}},
        {"join after a foreign key",
         "SELECT * FROM orders o JOIN ",
         kEnd,
         CompletionContext::of(Case::table),
         {28, 0},
         {{"customers c ON c.id = o.customer_id", 1010},
          {"order_items oi ON oi.order_id = o.id", 985},
          {"orders", 800},
          {"we`ird", 800},
          {"products", 800},
          {"\U0001D49Cccounts", 800},
          {"customers", 800}}},
        {"join from the referenced side",
         "SELECT * FROM customers c JOIN ",
         kEnd,
         CompletionContext::of(Case::table),
         {31, 0},
         {{"orders o ON o.customer_id = c.id", 1005}, {"orders", 800}}},
        {"join by naming",
         "SELECT * FROM order_items JOIN ",
         kEnd,
         CompletionContext::of(Case::table),
         {31, 0},
         {{"orders o ON o.id = order_items.order_id", 990},
          {"products p ON p.id = order_items.product_id", 990}}},
        {"join typed partially",
         "SELECT * FROM orders o LEFT JOIN cu",
         kEnd,
         CompletionContext::of(Case::table),
         {33, 2},
         {{"customers c ON c.id = o.customer_id", 1310}, {"customers", 1100}}},
        {"directly after JOIN: no join items",
         "SELECT * FROM orders JOIN",
         kEnd,
         CompletionContext::of(Case::afterTable),
         {21, 4},
         {{"JOIN", 1250}, {"LEFT JOIN", 1070}, {"INNER JOIN", 1070}, {"RIGHT JOIN", 1070}}},
        {"join clauses after a table",
         "SELECT * FROM orders o ",
         kEnd,
         CompletionContext::of(Case::afterTable),
         {23, 0},
         {{"JOIN customers c ON c.id = o.customer_id", 920},
          {"JOIN order_items oi ON oi.order_id = o.id", 895},
          {"LEFT JOIN customers c ON c.id = o.customer_id", 890},
          {"LEFT JOIN order_items oi ON oi.order_id = o.id", 865},
          {"AS", 850},
          {"ON", 850}}},
        {"insert template",
         "INSERT INTO orders ",
         kEnd,
         CompletionContext::of(Case::afterTable),
         {19, 0},
         {{"(customer_id, status, created_at) VALUES (…)", 990}, {"AS", 850}}},
        {"insert column list",
         "INSERT INTO orders (customer_id, ",
         kEnd,
         CompletionContext::of(Case::column),
         {33, 0},
         {{"id", 905}, {"status", 900}, {"created_at", 900}, {"customer_id", 900}, {"orders", 700}}},
        {"where columns, cursor past the end",
         "SELECT * FROM orders WHERE ",
         1000,
         CompletionContext::of(Case::column),
         {27, 0},
         {{"id", 905}, {"status", 900}, {"created_at", 900}, {"customer_id", 900}, {"orders", 700}}},
        {"enumeration values",
         "SELECT * FROM orders WHERE status = ",
         kEnd,
         CompletionContext::of(Case::column),
         {36, 0},
         {{"'new'", 990}, {"'paid'", 989}, {"'shipped'", 988}, {"id", 905}}},
        {"nothing inside a string",
         "SELECT * FROM orders WHERE status = 'ne",
         kEnd,
         CompletionContext::of(Case::general),
         {39, 0},
         {}},
        {"nothing inside a line comment",
         "SELECT * -- FROM ",
         kEnd,
         CompletionContext::of(Case::general),
         {17, 0},
         {}},
        {"nothing inside a block comment",
         "SELECT /* ord",
         kEnd,
         CompletionContext::of(Case::general),
         {13, 0},
         {}},
        {"after a closed string",
         "SELECT * FROM orders WHERE status = 'new' ",
         kEnd,
         CompletionContext::of(Case::column),
         {42, 0},
         {{"id", 905}}},
        {"select list",
         "SELECT  FROM customers",
         7,
         CompletionContext::of(Case::column),
         {7, 0},
         {{"id", 905}, {"name", 900}, {"email", 900}, {"all columns of customers", 870}, {"customers", 700}}},
        {"qualified by an alias",
         "SELECT * FROM orders o JOIN customers c ON c.",
         kEnd,
         CompletionContext::qualified("c"),
         {45, 0},
         {{"id", 905}, {"name", 900}, {"email", 900}}},
        {"qualified by a schema",
         "SELECT * FROM shop.",
         kEnd,
         CompletionContext::qualified("shop"),
         {19, 0},
         {{"orders", 900},
          {"we`ird", 900},
          {"products", 900},
          {"\U0001D49Cccounts", 900},
          {"customers", 900}}},
        {"update set",
         "UPDATE customers SET ",
         kEnd,
         CompletionContext::of(Case::column),
         {21, 0},
         {{"id", 920}, {"name", 920}, {"email", 920}, {"customers", 700}}},
        {"new statement after a delimiter",
         "SELECT 1; ",
         kEnd,
         CompletionContext::of(Case::statementStart),
         {10, 0},
         {{"SET", 800}}},
        {"new statement typed after a delimiter",
         "SELECT * FROM orders; up",
         kEnd,
         CompletionContext::of(Case::statementStart),
         {22, 2},
         {{"UPDATE", 1100}}},
        {"the statement at the cursor in a script",
         "SELECT 1;\nSELECT * FROM orders WHERE ;\nSELECT 2",
         37,
         CompletionContext::of(Case::column),
         {37, 0},
         {{"id", 905}}},
        {"lone back-quote",
         "SELECT * FROM `",
         kEnd,
         CompletionContext::of(Case::table),
         {14, 1},
         {{"orders", 800}, {"we`ird", 800}}},
        {"unclosed quoted name",
         "SELECT * FROM `we``i",
         kEnd,
         CompletionContext::of(Case::table),
         {14, 6},
         {{"we`ird", 1100}}},
        {"closed quoted name",
         "SELECT * FROM `we``ird`",
         kEnd,
         CompletionContext::of(Case::table),
         {14, 9},
         {{"we`ird", 1200}}},
        {"cursor inside a quoted name",
         "SELECT `cu` FROM customers",
         10,
         CompletionContext::of(Case::column),
         {7, 3},
         {{"all columns of customers", 1090}, {"customers", 1000}, {"CURDATE()", 800}, {"CURTIME()", 800}}},
        {"cursor inside a quoted spaced name",
         "SELECT `my co",
         kEnd,
         CompletionContext::of(Case::column),
         {7, 6},
         {}},
        {"non-BMP text before the word",
         "SELECT '\U0001F600' FROM \U0001D49Ccc",
         kEnd,
         CompletionContext::of(Case::table),
         {17, 4},
         {{"\U0001D49Cccounts", 1100}}},
        {"non-BMP column",
         "SELECT * FROM \U0001D49Cccounts WHERE no",
         kEnd,
         CompletionContext::of(Case::column),
         {30, 2},
         {{"note\U0001F600", 1200}, {"NOW()", 800}, {"NOT", 750}}},
        {"use a schema",
         "USE ",
         kEnd,
         CompletionContext::of(Case::schema),
         {4, 0},
         {{"sys", 800}, {"shop", 800}, {"mysql", 800}}},
        {"subsequence match",
         "SELECT * FROM ordit",
         kEnd,
         CompletionContext::of(Case::table),
         {14, 5},
         {{"order_items", 900}}},
    };
    for (const auto& row : rows) {
        // The engine takes positions in UTF-16 units, so the byte size of the text would be wrong
        // for the rows with non-ASCII names.
        const auto cursor =
            row.cursor == kEnd ? static_cast<std::int64_t>(SQLLexer::utf16Length(row.text)) : row.cursor;
        const auto result = engine.complete(row.text, cursor);
        // Prints each request with its context, range and first four items, so a failing row can
        // be read in the log beside its neighbours.
        std::cout << row.name << " | " << row.text << " | " << cursor << " | " << contextName(result.context)
                  << " | (" << result.replace.location << ", " << result.replace.length << ") |";
        for (std::size_t i = 0; i < std::min<std::size_t>(4, result.items.size()); ++i)
            std::cout << ' ' << result.items[i].label << '=' << result.items[i].score;
        std::cout << '\n';
        EXPECT_EQ(contextName(result.context), contextName(row.context)) << row.name;
        EXPECT_EQ(result.replace, row.replace) << row.name;
        Top got;
        // Stops at the shorter list to stay inside the result; if the result has too few items,
        // the comparison below fails on the size.
        for (std::size_t i = 0; i < std::min(row.top.size(), result.items.size()); ++i)
            got.emplace_back(result.items[i].label, result.items[i].score);
        EXPECT_EQ(got, row.top) << row.name;
        // An empty expectation would equal the empty list collected above whatever the engine
        // returned, so these rows need a check of their own.
        if (row.top.empty()) {
            EXPECT_TRUE(result.items.empty()) << row.name;
        }
    }
}

// Checks the context alone, for tables the catalog need not contain. After a table name comes
// afterTable, a comma leads back to table, and further words after the alias end in general.
TEST(CompletionEngine, Contexts) {
    const CompletionEngine engine(test::shopCatalog());
    struct Row {
        std::string text;
        Case expected;
    } rows[] = {
        {"SELECT ", Case::column},
        {"SELECT * FROM ", Case::table},
        {"SELECT * FROM a, ", Case::table},
        {"SELECT * FROM a ", Case::afterTable},
        {"SELECT * FROM a b c d ", Case::general},
        {"SELECT * FROM t ORDER BY a DESC ", Case::table},
        {"SELECT * FROM t LIMIT ", Case::afterTable},
        {"INSERT INTO t (", Case::column},
        {"USE ", Case::schema},
        {"SELECT * FROM a JOIN b ON ", Case::column},
        {"SELECT a + ", Case::column},
        {"CALL ", Case::general},
    };
    // The cursor, 1048576, is far beyond each text and is taken as its end, as the row with a
    // cursor of 1000 above also shows.
    for (const auto& row : rows)
        EXPECT_EQ(engine.complete(row.text, 1 << 20).context.kind, row.expected) << row.text;
}

// The join look-ups follow the catalog the engine holds: a copy answers alike, and a catalog set
// afterwards replaces them.
TEST(CompletionEngine, JoinsFollowTheCatalogSet) {
    const std::string text = "SELECT * FROM customers c JOIN ";
    // Keeps only the join items, in ranked order, so other suggestions can't affect the
    // comparisons.
    auto joinLabels = [&](const CompletionEngine& engine) {
        std::vector<std::string> out;
        for (const auto& i : engine.complete(text, 1 << 20).items)
            if (i.kind == Completion::Kind::join) out.push_back(i.label);
        return out;
    };
    CompletionEngine engine(test::shopCatalog());
    const auto before = joinLabels(engine);
    // Without this, the copy's check below would also pass if both lists were empty.
    ASSERT_FALSE(before.empty());
    // Taken before the catalog changes. The last comparison with it shows that setting a catalog
    // on one engine leaves its copy alone.
    const CompletionEngine copy = engine;
    EXPECT_EQ(joinLabels(copy), before);

    SchemaCatalog other = test::shopCatalog();
    // The new table is given nothing but a customer_id column, so its join to customers has to
    // come from the column's name.
    other.tables["shop"].push_back(test::table("shop", "visits", {test::column("customer_id", "int")}));
    engine.setCatalog(other);
    const auto after = joinLabels(engine);
    EXPECT_NE(std::find(after.begin(), after.end(), "visits v ON v.customer_id = c.id"), after.end());
    EXPECT_EQ(joinLabels(copy), before);
    // An engine without a catalog has no tables to join, and must answer with nothing instead of
    // failing.
    EXPECT_TRUE(joinLabels(CompletionEngine()).empty());
}

// Only the tables that can reach the result are made into items; the result is the one that
// ranking every table gives, whatever the partial word, the cut or the schema.
TEST(CompletionEngine, TablesCutBeforeRankingAsWhenAllAreRanked) {
    // Two schemas with the same table names, so a mix-up between the current schema and a
    // qualified one shows. The mysql schema is listed too, but the expected items below leave it
    // out.
    SchemaCatalog catalog;
    catalog.schemas = {"app", "db", "mysql"};
    catalog.currentSchema = "app";
    for (const std::string schema : {"app", "db"}) {
        auto& list = catalog.tables[schema];
        // The stems differ in case, word breaks, accents and non-BMP letters, so that they reach
        // different kinds of match and many ties in score.
        const char* stems[] = {"t", "T", "ta_b", "order", "Ordre", "\u00e9t", "\U0001D49Cb", "x-y", "tab"};
        for (int i = 0; i < 240; ++i) {
            // Nine stems with the numbers 0 to 12 give 117 names. From i = 117 on they repeat,
            // starting with "t0" again, and the check below skips them. Each schema thus has more
            // tables than the cuts up to 60 and fewer than 1000.
            const std::string name = std::string(stems[i % 9]) + std::to_string(i / 9 % 13);
            if (std::any_of(list.begin(), list.end(), [&](const TableInfo& t) { return t.name == name; }))
                continue;
            // Tables whose i is a multiple of 3 get no row count, so both forms of the item text
            // are compared.
            list.push_back(test::table(schema, name, {test::idColumn()}, {}, i % 7 == 0,
                                       i % 3 ? std::optional<std::int64_t>(i * 997) : std::nullopt));
        }
    }
    CompletionEngine engine(catalog);
    for (const std::int64_t cut : {0, 1, 7, 60, 1000}) {
        engine.maxResults = cut;
        for (const std::string partial :
             {"", "t", "T1", "o", "ord", "tb", "\u00c9", "\U0001D49C", "zz", "y"}) {
            // Rebuilds the full list that complete shortens beforehand: all table items at base
            // 800 and the two schemas at 500. Ranking this list applies the same match and cut, so
            // the items must agree in every field and in order. If the early cut dropped a table
            // that ranking would have kept, the lists would differ.
            std::vector<Completion> all = engine.tables(std::nullopt, 800);
            all.push_back(Completion{"app", "app", Completion::Kind::schema, "database", 500});
            all.push_back(Completion{"db", "db", Completion::Kind::schema, "database", 500});
            const std::string text = "SELECT * FROM " + partial;
            EXPECT_EQ(engine.complete(text, 1 << 20).items, engine.rank(all, partial))
                << cut << " '" << partial << "'";
            // After a schema name only that schema's tables are offered, at base 900 and with no
            // schema items among them.
            const std::string qualified = "SELECT * FROM db." + partial;
            EXPECT_EQ(engine.complete(qualified, 1 << 20).items,
                      engine.rank(engine.tables("db", 900), partial))
                << cut << " db.'" << partial << "'";
        }
    }
}

TEST(CompletionEngine, ItemsAndRanking) {
    CompletionEngine engine(test::shopCatalog());
    // Item forms: tables with row counts, quoted inserts, qualified columns, snippets.
    auto find = [](const CompletionResult& r, const std::string& label) -> const Completion* {
        // The pointer leads into the result passed in, so that result must outlive its use; the
        // calls below pass named variables for this reason.
        for (const auto& i : r.items)
            if (i.label == label) return &i;
        return nullptr;
    };
    auto table = engine.complete("SELECT * FROM ", 14);
    // Ends the test here if the item is missing, before the lines below read through a null
    // pointer.
    ASSERT_TRUE(find(table, "orders"));
    EXPECT_EQ(find(table, "orders")->detail, "table · ~2.5M rows");
    EXPECT_EQ(find(table, "customers")->detail, "table · ~1.2K rows");
    // The label shows the plain name, while the inserted text is quoted and doubles the back-quote
    // inside it.
    EXPECT_EQ(find(table, "we`ird")->insert, "`we``ird`");
    EXPECT_EQ(find(table, "shop")->score, 500);
    EXPECT_FALSE(find(table, "mysql"));

    // With two tables in the statement the column is offered under its alias. The typed "na"
    // starts the word after the dot in "c.name", which is worth 220 on top of the column's 900.
    auto two = engine.complete("SELECT * FROM orders o JOIN customers c WHERE na", 48);
    ASSERT_TRUE(find(two, "c.name"));
    EXPECT_EQ(find(two, "c.name")->score, 900 + 220);
    EXPECT_EQ(find(two, "c.name")->insert, "c.name");
    EXPECT_EQ(find(two, "c.name")->detail, "varchar(100) — customers");

    auto start = engine.complete("", 0);
    ASSERT_TRUE(find(start, "SELECT * FROM …"));
    // The label keeps an ellipsis, but the inserted text names a real table and is a complete
    // statement.
    EXPECT_EQ(find(start, "SELECT * FROM …")->insert, "SELECT * FROM customers LIMIT 100");
    EXPECT_EQ(find(start, "SELECT COUNT(*) FROM …")->score, 775);

    // Raised so that the cut can't hide low-scored items such as functions and operators.
    engine.maxResults = 1000;
    auto where = engine.complete("SELECT * FROM orders WHERE ", 27);
    EXPECT_EQ(find(where, "id")->detail, "int(11) · PK — orders");
    // A function is inserted with its opening parenthesis only, and the operator below with a
    // space after it, so typing can go on directly.
    EXPECT_EQ(find(where, "COUNT()")->insert, "COUNT(");
    EXPECT_EQ(find(where, "IS NOT NULL")->insert, "IS NOT NULL ");

    // A limit of zero removes the items, yet the context and the replace range must still be
    // worked out.
    engine.maxResults = 0;
    auto none = engine.complete("SELECT * FROM ", 14);
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.context.kind, Case::table);
    EXPECT_EQ(none.replace, (SQL::Range{14, 0}));

    // Equal scores: fewer characters first, then code-point order; duplicates keep the first.
    engine.maxResults = 60;
    // An item counts as a duplicate when label and kind agree. The second keyword IN is dropped
    // although it has score 9 and another insert text, while the table IN stays beside the
    // keyword. IN, In and in have the same length, so capitals come before small letters, and
    // INDEX is last as the longest.
    auto ranked = engine.rank({{"INDEX", "", Completion::Kind::keyword, "", 1},
                               {"IN", "", Completion::Kind::keyword, "", 1},
                               {"in", "", Completion::Kind::keyword, "", 1},
                               {"In", "", Completion::Kind::keyword, "", 1},
                               {"IN", "x", Completion::Kind::keyword, "", 9},
                               {"IN", "", Completion::Kind::table, "", 1},
                               {"é\u0301x", "", Completion::Kind::keyword, "", 1}},
                              "");
    std::vector<std::string> labels;
    // The suffix tells the table IN from the keyword of the same label.
    for (const auto& i : ranked) labels.push_back(i.label + (i.kind == Completion::Kind::table ? "/t" : ""));
    EXPECT_EQ(labels, (std::vector<std::string>{"IN", "IN/t", "In", "in", "é\u0301x", "INDEX"}));
}

// From best to worst: the whole label gives 400, its beginning 300, the beginning of a later word
// 220, the first letters of its words 200, and letters found in order anywhere 100. So "it" scores
// 220 on order_items and "oi" 200. A single character must begin the label or one of its words:
// "o" is not found in products, and the emoji at the end of a name counts as one character here.
TEST(CompletionEngine, Match) {
    struct Row {
        const char* partial;
        const char* label;
        std::optional<std::int64_t> expected;
    } rows[] = {
        {"orders", "orders", 400},
        {"ord", "orders", 300},
        {"na", "c.name", 220},
        {"it", "order_items", 220},
        {"oi", "order_items", 200},
        {"ordit", "order_items", 100},
        {"o", "products", std::nullopt},
        {"x", "index", std::nullopt},
        {"zz", "orders", std::nullopt},
        {"\U0001F600", "note\U0001F600", std::nullopt},
        {"n\U0001F600", "note\U0001F600", 100},
        {"is", "is not null", 300},
        {"inn", "is not null", 200},
        {"nn", "is not null", 100},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CompletionEngine::match(r.partial, r.label), r.expected) << r.partial << " " << r.label;
}

// The answer is the clause that holds the end of the text. A subquery already closed is passed
// over, so the third row gives WHERE and not the inner FROM, while the open parenthesis after
// COUNT still belongs to SELECT. A statement with no known clause gives an empty string.
TEST(CompletionEngine, Clause) {
    struct Row {
        std::string text;
        std::string expected;
    } rows[] = {
        {"SELECT a FROM t GROUP BY ", "GROUP BY"},
        {"SELECT a FROM t ORDER BY x, ", "ORDER BY"},
        {"SELECT a FROM t WHERE x IN (SELECT b FROM u) AND ", "WHERE"},
        {"SELECT COUNT(", "SELECT"},
        {"UPDATE t SET ", "SET"},
        {"SHOW ", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CompletionEngine::clause(SQLLexer::tokens(r.text, false)), r.expected) << r.text;
}

// The statement at the cursor is the same whatever lies far beyond it.
TEST(CompletionEngine, StatementAtTheCursorInLongScripts) {
    const CompletionEngine engine(test::shopCatalog());
    std::string tail;
    // Each round adds 10 characters, so the tail is 80,000 long and the end of the statement lies
    // far from the cursor.
    for (int i = 0; i < 8000; ++i) tail += "a = 1 AND ";
    const std::string longStatement = "SELECT 1;\nSELECT  FROM orders WHERE " + tail + "b = 2;\nSELECT 3";
    // The first statement and its line break take 10 units and "SELECT " another 7, so the cursor
    // stands in the empty select list. The table that supplies the columns is named after the
    // cursor, so reading only up to it would not be enough.
    auto result = engine.complete(longStatement, 17);
    EXPECT_EQ(result.context.kind, Case::column);
    ASSERT_FALSE(result.items.empty());
    EXPECT_EQ(result.items[0].label, "id");  // orders, named 80 KB after the cursor

    // Under the delimiter // the semicolons inside the body do not end the CREATE PROCEDURE
    // statement, yet the cursor must still be matched to the inner SELECT from orders.
    const std::string routine =
        "SELECT 1;\nDELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT * FROM orders WHERE ; END//\n"
        "DELIMITER ;\n" +
        longStatement;
    // Points between "WHERE " and the semicolon. The byte offset can serve as the cursor because
    // everything before it is ASCII.
    const auto at = static_cast<std::int64_t>(routine.find("WHERE ;") + 6);
    result = engine.complete(routine, at);
    EXPECT_EQ(result.context.kind, Case::column);
    ASSERT_FALSE(result.items.empty());
    EXPECT_EQ(result.items[0].label, "id");

    // A cursor in the blank lines after a statement stays with it; after its delimiter a new one starts.
    EXPECT_EQ(engine.complete("SELECT * FROM orders \n", 22).context.kind, Case::afterTable);
    EXPECT_EQ(engine.complete("SELECT * FROM orders;\n\n", 23).context.kind, Case::statementStart);
}

// The statement at the cursor is found alike whatever characters stand before it or inside it:
// four-byte ones, broken sequences and stray bytes; the replace range moves with the script.
TEST(CompletionEngine, StatementStartFoundPastAnyCharacters) {
    const CompletionEngine engine(test::shopCatalog());
    // Valid letters are mixed with byte runs that are not valid UTF-8. The engine has to count
    // such runs just as utf16Length does, or each statement after them would be looked for in the
    // wrong place.
    const std::string script = "SELECT 'caf\u00e9 \U0001F600 \xC0\x80 \xED\xA0\x80 \xE2\x82 \x80';\n";
    for (const std::string request : {
             "SELECT * FROM orders WHERE status = ",
             "SELECT * FROM orders WHERE note = '\U0001F600' AND sta",
             "SELECT * FROM orders WHERE note = '\xC0\x80' AND ",
             "SELECT * FROM orders WHERE note = '\xE2\x82' AND cu",
             "SELECT * FROM orders WHERE note = '\x80\x80\x80\x80\xF0' AND ",
             "SELECT * FROM orders WHERE note = '\xED\xA0\x80\U0001D49C' AND c",
         }) {
        // The request by itself is the measure: its items and context must come out the same
        // behind the script.
        const auto alone = engine.complete(request, 1 << 20);
        // The script stands in front twice, so an error in counting it adds up and the start of
        // the second copy has to be found as well.
        const std::string text = script + script + request;
        const auto inScript = engine.complete(text, SQLLexer::utf16Length(text));
        EXPECT_EQ(inScript.items, alone.items) << request;
        EXPECT_EQ(inScript.context, alone.context) << request;
        // Only the location moves by the length of the text in front; the length of the replaced
        // word must not change.
        const std::int64_t shift = 2 * SQLLexer::utf16Length(script);
        EXPECT_EQ(inScript.replace, (SQL::Range{alone.replace.location + shift, alone.replace.length}))
            << request;
        // Two empty lists would compare equal, so each request must offer something.
        ASSERT_FALSE(alone.items.empty()) << request;
    }
}

// The columns of recent come from the select list of its definition, and created_at is known only
// by its alias "at".
TEST(CompletionEngine, CommonTableExpressionsResolve) {
    const CompletionEngine engine(test::shopCatalog());
    const std::string text =
        "WITH recent AS (SELECT id, created_at AS at FROM orders) SELECT * FROM recent r WHERE r.";
    // The text is ASCII, so its size in bytes is also its length in UTF-16 units.
    auto result = engine.complete(text, static_cast<std::int64_t>(text.size()));
    // Exactly two, so the other columns of orders must not slip through the name recent. Here id
    // does not lead as it does for the real tables above; "at" comes first.
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[0].label, "at");
    EXPECT_EQ(result.items[0].detail, "CTE column — recent");
    EXPECT_EQ(result.items[1].label, "id");
}

}  // namespace
}  // namespace quarn
