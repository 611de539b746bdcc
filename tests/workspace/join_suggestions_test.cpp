// Join candidates with aliases and ON conditions, join clauses, clause-aware items, enumeration
// values and the insert template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workspace/completion_engine.h"
#include "workspace/completion_fixture.h"

namespace quarn {
namespace {

using namespace completion;
using test::column;
using test::idColumn;
using test::table;

// Tests the helpers behind join, alias, enumeration and INSERT completions against small catalogs
// built in memory. A test passes SQL up to the cursor through tableRefs and, where the helper
// needs them, SQLLexer tokens, then compares what comes back with the expected list. This function
// folds label, detail and score into one string, so one vector comparison covers wording, ranking
// and order. The inserted text is not part of that string and has its own checks, because it can
// differ from the label in quoting and in schema names.
std::vector<std::string> labels(const std::vector<Completion>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.label + " [" + i.detail + "] " + std::to_string(i.score));
    return out;
}

// An alias is the lower-cased first letters of the words in a table name. When those letters spell
// a reserved word, a 1 is added: order_notes gives on, which becomes on1. Repeats are numbered
// from 2 after the whole base, so old_nums, whose base is on1 too, becomes on12. A name that
// starts with a digit gets a leading t.
TEST(JoinSuggestions, Aliases) {
    struct Case {
        const char* name;
        std::vector<std::string> tables;  // made in order with one set of used aliases
        std::vector<std::string> expected;
    } cases[] = {
        {"initials and keywords",
         {"order_notes", "Users", "user-profiles", "in_stock", "order_items"},
         {"on1", "u", "up", "is1", "oi"}},
        {"numbering",
         {"customers", "categories", "carts", "order_notes", "old_nums"},
         {"c", "c2", "c3", "on1", "on12"}},
        {"reserved by the servers", {"tenant_orders", "div_x", "key_index"}, {"to1", "dx", "ki"}},
        {"never a number", {"2fa", "3d_models", "#tmp", "1_2"}, {"t2", "t3m", "t", "t12"}},
        {"non-BMP first letter", {"\U0001D49Cccounts"}, {"\U0001D49C"}},
    };
    // UsedAliases starts empty for each case but is shared by the tables inside it, so the order
    // of the tables decides which one gets the bare alias.
    for (const auto& c : cases) {
        UsedAliases used;
        std::vector<std::string> got;
        for (const auto& t : c.tables) got.push_back(makeAlias(t, used));
        EXPECT_EQ(got, c.expected) << c.name;
    }
    UsedAliases used;
    // Putting the alias straight into taken mimics one written in the query: next knows nothing
    // about c, so makeAlias has to consult taken as well.
    used.taken.insert("c");
    EXPECT_EQ(makeAlias("customers", used), "c2");
    EXPECT_EQ(makeAlias("customers", used), "c3");
}

// Guards the running time as well as the names. Trying numbers from 2 on every call would cost
// about 200 million lookups for 20,000 tables; the counter kept per base in next avoids that.
TEST(JoinSuggestions, AliasNumberingStaysLinear) {
    UsedAliases used;
    used.taken.insert("t5");
    std::string last;
    // Digits that follow a letter do not start a new word, so t0 to t19999 all share the base t.
    for (int i = 0; i < 20000; ++i) last = makeAlias("t" + std::to_string(i), used);
    // t, t2, t3, t4, t6 … (t5 was taken): the 20000th is t20001.
    EXPECT_EQ(last, "t20001");
    // The counter holds the number to try next, one past the last alias given.
    EXPECT_EQ(used.next.at("t"), 20002);
}

// The result is lower case, which lets a column such as order_id match a table called Orders. A
// word ending in ss is left alone, and so is an irregular plural such as people.
TEST(JoinSuggestions, Singular) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {{"categories", "category"}, {"addresses", "address"}, {"boxes", "box"},   {"users", "user"},
                 {"class", "class"},         {"people", "people"},     {"Orders", "order"}};
    for (const auto& c : cases) EXPECT_EQ(singular(c.input), c.expected) << c.input;
}

// Extends the shared shop catalog so that every way of finding a join has an example: a declared
// key, a column named after a table, a column name two tables share, and a key into another
// schema.
SchemaCatalog joinCatalog() {
    SchemaCatalog c = test::shopCatalog();
    auto& shop = c.tables["shop"];
    // category_id names its own table in the singular, so this table can be joined to itself
    // without any declared key.
    shop.push_back(table("shop", "categories", {idColumn(), column("category_id", "int(11)")}));
    shop.push_back(
        table("shop", "subscribers", {idColumn(), column("email", "varchar(255)"), column("status", "int")}));
    shop.push_back(table("shop", "order total", {column("order-id", "int(11)")}, {},
                         true));  // a view: never a candidate
    // The space in the key column forces backticks in the ON condition. order_id has no declared
    // key, so its link to orders rests on the name alone.
    shop.push_back(table("shop", "key_log",
                         {idColumn(), column("customer id", "int(11)"), column("order_id", "int(11)")},
                         {ForeignKey{"fk", {"customer id"}, "", "customers", {"id"}}}));
    c.tables["other"] = {table("other", "regions", {idColumn(), column("code", "char(2)")})};
    // The key names its schema explicitly, which is the one link from shop to other.
    shop.push_back(table("shop", "addresses", {idColumn(), column("region_id", "int(11)")},
                         {ForeignKey{"fk_region", {"region_id"}, "other", "regions", {"id"}}}));
    return c;
}

TEST(JoinSuggestions, Candidates) {
    const SchemaCatalog catalog = joinCatalog();
    // The score is the base 950 plus a bonus for the strength of the link: 60 for the reference's
    // own key (1010), 55 for a key pointing at it (1005), 40 or 35 for a column named after a
    // table (990, 985) and 10 for a shared column name (960). Equal scores are ordered by table
    // name.
    auto joinItems = [&](const std::string& text) {
        return labels(joins(catalog, tableRefs(text), 950, SQLLexer::tokens(text, false)));
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"self join by naming",
         "SELECT * FROM categories JOIN ",
         {"categories c ON c.id = categories.category_id [category_id → categories.id] 990"}},
        {"shared non-generic column, and a quoted column in ON",
         "SELECT * FROM customers c JOIN ",
         {"key_log kl ON kl.`customer id` = c.id [referenced by key_log] 1005",
          "orders o ON o.customer_id = c.id [referenced by orders] 1005",
          "subscribers s ON s.email = c.email [same column name] 960"}},
        {"key into another schema",
         "SELECT * FROM addresses a JOIN ",
         {"regions r ON r.id = a.region_id [foreign key] 1010"}},
        {"alias already used",
         "SELECT * FROM orders c JOIN ",
         {"customers c2 ON c2.id = c.customer_id [foreign key] 1010",
          "key_log kl ON kl.order_id = c.id [key_log.order_id → id] 985",
          "order_items oi ON oi.order_id = c.id [order_items.order_id → id] 985"}},
        {"schema-qualified reference",
         "SELECT * FROM shop.orders o JOIN ",
         {"customers c ON c.id = o.customer_id [foreign key] 1010",
          "key_log kl ON kl.order_id = o.id [key_log.order_id → id] 985",
          "order_items oi ON oi.order_id = o.id [order_items.order_id → id] 985"}},
        {"a view referenced gives candidates", "SELECT * FROM `order total` t JOIN ", {}},
        {"no JOIN before the cursor", "SELECT * FROM orders o ", {}},
        {"unknown table", "SELECT * FROM nowhere JOIN ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(joinItems(c.text), c.expected) << c.name;

    // A common table expression's name is no catalog table.
    EXPECT_TRUE(joinCandidates(catalog, tableRefs("WITH x AS (SELECT 1) SELECT * FROM x JOIN ")).empty());
}

// The inserted join names the schema of a table outside the current one; the label stays short.
TEST(JoinSuggestions, TablesOfAnotherSchemaAreNamedWithIt) {
    SchemaCatalog catalog = joinCatalog();
    // The key leaves its schema empty, so regions is looked up next to zones in other, not in the
    // current schema. The column name also matches customers and orders in shop, which gives the
    // two weaker candidates.
    catalog.tables["other"].push_back(table("other", "zones", {idColumn(), column("customer_id", "int(11)")},
                                            {ForeignKey{"fk", {"customer_id"}, "", "regions", {"id"}}}));
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> inserts;
    } cases[] = {
        {"key into another schema",
         "SELECT * FROM addresses a JOIN ",
         {"other.regions r ON r.id = a.region_id"}},
        {"reference in another schema: its key's target there, the current schema's tables bare",
         "SELECT * FROM other.zones z JOIN ",
         {"other.regions r ON r.id = z.customer_id", "customers c ON c.id = z.customer_id",
          "orders o ON o.customer_id = z.customer_id"}},
        {"current schema in other letters",
         "SELECT * FROM SHOP.orders o JOIN ",
         {"customers c ON c.id = o.customer_id", "key_log kl ON kl.order_id = o.id",
          "order_items oi ON oi.order_id = o.id"}},
    };
    // Compares the inserted text alone, since the label leaves out the schema this test is about.
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& item : joins(catalog, tableRefs(c.text), 950, SQLLexer::tokens(c.text, false)))
            got.push_back(item.insert);
        EXPECT_EQ(got, c.inserts) << c.name;
    }
    const auto clauses = joinClauses(catalog, tableRefs("SELECT * FROM addresses a"), 860);
    // One join candidate yields two clauses, the JOIN before the LEFT JOIN. The assertion stops
    // the test before an index could run past the end.
    ASSERT_EQ(clauses.size(), 2u);
    EXPECT_EQ(clauses[0].label, "JOIN regions r ON r.id = a.region_id");
    EXPECT_EQ(clauses[0].insert, "JOIN other.regions r ON r.id = a.region_id");
    EXPECT_EQ(clauses[1].insert, "LEFT JOIN other.regions r ON r.id = a.region_id");
}

// Clauses start from 860 with the same bonuses, so a key pointing here scores 915 and a shared
// column 870. A LEFT JOIN ranks 30 below its JOIN, 885 against 915. The subscribers match rests on
// a shared column name and therefore appears once, as a JOIN.
TEST(JoinSuggestions, ClausesLeaveSharedColumnsOutOfLeftJoins) {
    const SchemaCatalog catalog = joinCatalog();
    EXPECT_EQ(labels(joinClauses(catalog, tableRefs("SELECT * FROM customers c"), 860)),
              (std::vector<std::string>{
                  "JOIN key_log kl ON kl.`customer id` = c.id [referenced by key_log] 915",
                  "JOIN orders o ON o.customer_id = c.id [referenced by orders] 915",
                  "JOIN subscribers s ON s.email = c.email [same column name] 870",
                  "LEFT JOIN key_log kl ON kl.`customer id` = c.id [referenced by key_log] 885",
                  "LEFT JOIN orders o ON o.customer_id = c.id [referenced by orders] 885"}));
}

TEST(JoinSuggestions, ManyTablesSharingAColumn) {
    SchemaCatalog catalog;
    catalog.currentSchema = "app";
    auto& list = catalog.tables["app"];
    // Starting at 10000 gives all names the same length, so alphabetical order is also numeric
    // order and t10001 is the first candidate. The id column is shared as well, but is too generic
    // to join on.
    for (int i = 0; i < 3000; ++i)
        list.push_back(
            table("app", "t" + std::to_string(10000 + i), {idColumn(), column("tenant_id", "int")}));
    const auto candidates = joinCandidates(catalog, tableRefs("SELECT * FROM t10000 x"), 40);
    ASSERT_EQ(candidates.size(), 40u);
    EXPECT_EQ(candidates[0].table.name, "t10001");
    EXPECT_EQ(candidates[0].alias, "t");
    EXPECT_EQ(candidates[1].alias, "t2");
    EXPECT_EQ(candidates[0].on, "t.tenant_id = x.tenant_id");
    // Without a limit every table but the referenced one is a candidate: 3000 less 1.
    EXPECT_EQ(joinCandidates(catalog, tableRefs("SELECT * FROM t10000 x")).size(), 2999u);
}

// Aliases are numbered in the order the candidates are found, whatever order they are shown in:
// "ob" skips the reference's own o2, and the second "o1" table skips the o12 to o15 the "o" tables
// took.
TEST(JoinSuggestions, AliasesWhereBasesMeet) {
    SchemaCatalog catalog;
    catalog.currentSchema = "app";
    auto& list = catalog.tables["app"];
    list.push_back(table("app", "r", {idColumn(), column("k", "int")}));
    std::vector<std::string> names;
    // Fourteen tables, oa to on, share the base o, and o_1 is slipped in after oc so that its base
    // o1 is claimed while the o numbers are still being given out.
    for (char letter = 'a'; letter <= 'n'; ++letter) {
        names.push_back(std::string("o") + letter);
        if (letter == 'c') names.push_back("o_1");
    }
    // The base is o1 again, so numbering tries o12, o13, o14 and o15, finds them held by ok to on,
    // and settles on o16.
    names.push_back("o_1b");
    for (const auto& name : names) list.push_back(table("app", name, {column("k", "int")}));

    std::vector<std::string> got;
    for (const auto& c : joinCandidates(catalog, tableRefs("SELECT * FROM r o2 JOIN ")))
        got.push_back(c.table.name + " " + c.alias + " ON " + c.on);
    // All candidates score alike, so they are shown by name, and the underscore sorts before the
    // letters. That puts o_1b second although its alias was given last.
    std::vector<std::string> expected = {"o_1 o1 ON o1.k = o2.k", "o_1b o16 ON o16.k = o2.k",
                                         "oa o ON o.k = o2.k"};
    for (int n = 3; n <= 15; ++n) {
        const std::string alias = "o" + std::to_string(n);
        // The number runs one ahead of the letter's position because o2 belongs to the query: n =
        // 3 gives ob and n = 15 gives on.
        expected.push_back(std::string("o") + static_cast<char>('a' + n - 2) + " " + alias + " ON " + alias +
                           ".k = o2.k");
    }
    EXPECT_EQ(got, expected);
    // The first few, cut before the rest are shown, carry the same aliases.
    const auto firstFour = joinCandidates(catalog, tableRefs("SELECT * FROM r o2 JOIN "), 4);
    ASSERT_EQ(firstFour.size(), 4u);
    EXPECT_EQ(firstFour[1].alias, "o16");
    EXPECT_EQ(firstFour[3].alias, "o3");
}

// References the catalog cannot resolve are dropped, so the size of the result counts known
// tables. It holds the pointers returned by catalog.table, so keep the catalog alive as long as
// the result.
ReferencedTables referencedOf(const SchemaCatalog& catalog, const std::string& text) {
    ReferencedTables out;
    for (const auto& r : tableRefs(text))
        if (const TableInfo* t = catalog.table(r.name, r.schema)) out.emplace_back(r, t);
    return out;
}

// The odd columns each exercise one rule: order needs backticks, flags has a member with a doubled
// quote, and path has members with an escaped backslash and an escaped line feed.
SchemaCatalog smartCatalog() {
    SchemaCatalog c;
    c.currentSchema = "db";
    c.tables["db"] = {
        table("db", "t",
              {column("a", "int"), column("b", "int"), column("c", "int"),
               column("status", "enum('new','paid','shipped')"), column("flags", "set('a','it''s')"),
               column("order", "int"), column("path", "enum('c:\\\\x','l\\nf')")}),
        table("db", "u", {column("x", "int"), column("y", "int")}),
    };
    return c;
}

TEST(JoinSuggestions, SmartItems) {
    const SchemaCatalog catalog = smartCatalog();
    // Derives the clause from the tokens, as a caller at the cursor would, and asks for qualified
    // names once more than one table resolves.
    auto smart = [&](const std::string& text) {
        const auto head = SQLLexer::tokens(text, false);
        const auto referenced = referencedOf(catalog, text);
        return labels(
            smartItems(CompletionEngine::clause(head), head, text, referenced, referenced.size() > 1));
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"group by",
         "SELECT a, b AS bb, COUNT(*) AS n FROM t GROUP BY ",
         {"a, b [non-aggregated SELECT columns] 980", "bb [SELECT alias] 940", "n [SELECT alias] 940"}},
        {"order by",
         "SELECT status, COUNT(*) AS n, SUM(x) FROM t GROUP BY status ORDER BY ",
         {"n [aggregate alias] 950", "SUM(x) [from SELECT] 930"}},
        {"having",
         "SELECT status, COUNT(*) AS n, SUM(x) FROM t GROUP BY status HAVING ",
         {"n [aggregate alias] 950"}},
        {"group by star", "SELECT * FROM t GROUP BY ", {}},
        {"group by keeps operators whole",
         "SELECT a>=b, c FROM t GROUP BY ",
         {"a >= b, c [non-aggregated SELECT columns] 980"}},
        {"enum after =",
         "SELECT * FROM t WHERE status = ",
         {"'new' [status value] 990", "'paid' [status value] 989", "'shipped' [status value] 988"}},
        {"enum in list",
         "SELECT * FROM t WHERE status IN ('new', ",
         {"'new' [status value] 990", "'paid' [status value] 989", "'shipped' [status value] 988"}},
        {"enum qualified <>",
         "SELECT * FROM t WHERE t.status <> ",
         {"'new' [status value] 990", "'paid' [status value] 989", "'shipped' [status value] 988"}},
        {"enum !=",
         "SELECT * FROM t WHERE status != ",
         {"'new' [status value] 990", "'paid' [status value] 989", "'shipped' [status value] 988"}},
        {"enum <=>",
         "SELECT * FROM t WHERE status <=> ",
         {"'new' [status value] 990", "'paid' [status value] 989", "'shipped' [status value] 988"}},
        {"IN after a closed group",
         "SELECT * FROM t WHERE (a = 1) AND status IN (",
         {"'new' [status value] 990", "'paid' [status value] 989", "'shipped' [status value] 988"}},
        {"unknown qualifier", "SELECT * FROM t WHERE x.status = ", {}},
        {"greater than", "SELECT * FROM t WHERE status > ", {}},
        {"less or equal", "SELECT * FROM t WHERE status <= ", {}},
        {"like", "SELECT * FROM t WHERE status LIKE ", {}},
        {"set with a doubled quote",
         "SELECT * FROM t WHERE flags = ",
         {"'a' [flags value] 990", "'it's' [flags value] 989"}},
    };
    // Enumeration values follow operators that compare for equality or inequality and IN lists,
    // but not ranges or LIKE. Their scores fall by one per member (990, 989, 988), which keeps the
    // order of the column type. GROUP BY uses the expression behind an alias, b and not bb, and
    // offers the alias separately.
    for (const auto& c : cases) EXPECT_EQ(smart(c.text), c.expected) << c.name;

    // The select list: all columns (qualified when two tables resolve), then the aggregates.
    const auto one =
        smartItems("SELECT", {}, "SELECT  FROM t", referencedOf(catalog, "SELECT  FROM t"), false);
    // One item for the columns of t plus seven aggregates.
    ASSERT_EQ(one.size(), 8u);
    EXPECT_EQ(one[0].label, "all columns of t");
    EXPECT_EQ(one[0].insert, "a, b, c, status, flags, `order`, path");
    EXPECT_EQ(one[0].detail, "7 columns");
    EXPECT_EQ(one[1].label, "COUNT(*)");
    EXPECT_EQ(one[7].label, "GROUP_CONCAT(… SEPARATOR ', ')");
    EXPECT_EQ(one[7].detail, "aggregate · join values into a string");
    const auto two =
        smartItems("SELECT", {}, "SELECT  FROM t, u", referencedOf(catalog, "SELECT  FROM t, u"), true);
    // With two tables there is one item for each, and the qualifier stays outside the backticks.
    EXPECT_EQ(two[0].insert, "t.a, t.b, t.c, t.status, t.flags, t.`order`, t.path");
    EXPECT_EQ(two[1].insert, "u.x, u.y");
    const auto quoted = enumValues(SQLLexer::tokens("SELECT * FROM t WHERE flags = ", false),
                                   referencedOf(catalog, "SELECT * FROM t"));
    // The label shows the plain member it's, while the inserted literal must double the quote to
    // stay valid SQL.
    EXPECT_EQ(quoted[1].insert, "'it''s'");
    // Members as the server writes them: backslash and line feed escaped.
    const auto escaped = enumValues(SQLLexer::tokens("SELECT * FROM t WHERE path = ", false),
                                    referencedOf(catalog, "SELECT * FROM t"));
    ASSERT_EQ(escaped.size(), 2u);
    // The label holds the decoded member with one backslash, and the insert escapes it again. The
    // line feed below goes the same way: a real one in the label, backslash and n in the insert.
    EXPECT_EQ(escaped[0].label, "'c:\\x'");
    EXPECT_EQ(escaped[0].insert, "'c:\\\\x'");
    EXPECT_EQ(escaped[1].label, "'l\nf'");
    EXPECT_EQ(escaped[1].insert, "'l\\nf'");
}

// The column list leaves out those the server fills in itself, here the id and the stored
// generated column.
TEST(JoinSuggestions, InsertTemplate) {
    SchemaCatalog catalog;
    catalog.currentSchema = "db";
    catalog.tables["db"] = {
        table("db", "orders",
              {idColumn(), column("customer_id", "int"), column("total", "decimal(10,2)"),
               column("total_with_tax", "decimal(10,2)", "", "STORED GENERATED"), column("key", "int")}),
        table("db", "counter", {idColumn()}),
    };
    const TableLookup lookup = [&](const TableRef& r) { return catalog.table(r.name, r.schema); };
    auto item = [&](const std::string& text) {
        return insertTemplate(SQLLexer::tokens(text, false), tableRefs(text), lookup);
    };
    const auto got = item("INSERT INTO orders ");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].label, "(customer_id, total, key) VALUES (…)");
    // The insert quotes the reserved word key, which the label shows bare, and ends after the
    // opening parenthesis, where the user types the values.
    EXPECT_EQ(got[0].insert, "(customer_id, total, `key`) VALUES (");
    EXPECT_EQ(got[0].score, 990);
    // Nothing is offered when no column is left to fill in, when the statement is not an INSERT,
    // or when the table is unknown.
    EXPECT_TRUE(item("INSERT INTO counter ").empty());
    EXPECT_TRUE(item("SELECT * FROM orders ").empty());
    EXPECT_TRUE(item("INSERT INTO nowhere ").empty());
}

}  // namespace
}  // namespace quarn
