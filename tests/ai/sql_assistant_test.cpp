// The assistant's texts: schema description, prompts, SQL extraction and what may be validated.
#include "core/ai/sql_assistant.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Pins the texts the assistant exchanges with a model and the choice of queries that may be
// validated. col, table and catalog build one small schema, which schemaContext turns into lines
// under different focus texts and size limits. The other tests need no catalog: they compare
// system and task prompts with their exact wording, take SQL out of replies and sort statements.
// The last one runs the generate loop with a negative repair count, which must return without a
// request.
ColumnInfo col(std::string name, std::string type, bool nullable, std::string key = "") {
    ColumnInfo c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.nullable = nullable;
    c.key = std::move(key);
    return c;
}

// The schema is fixed to "shop", the key under which catalog() files these tables. Without rows
// the estimate stays unset, and the line then has no row count.
TableInfo table(std::string name, std::vector<ColumnInfo> columns,
                std::optional<std::int64_t> rows = std::nullopt) {
    TableInfo t;
    t.schema = "shop";
    t.name = std::move(name);
    t.columns = std::move(columns);
    t.estimatedRows = rows;
    return t;
}

SchemaCatalog catalog() {
    SchemaCatalog c;
    c.schemas = {"shop"};
    // Differs in case from the key "shop" on purpose: the tables must be found all the same.
    c.currentSchema = "Shop";
    TableInfo orders = table("orders", {col("id", "int", false, "PRI"), col("note", "text", true)}, 1200);
    ForeignKey fk;
    fk.name = "fk_customer";
    fk.columns = {"customer_id"};
    // The referenced table is in another schema, yet the expected line reads customers.id without
    // naming it.
    fk.refSchema = "other";
    fk.refTable = "customers";
    fk.refColumns = {"id"};
    orders.foreignKeys = {fk};
    // The estimate of 0 must not show: the line expected for the view has no row count.
    TableInfo view = table("v_totals", {col("total", "decimal(10,2)", true)}, 0);
    view.isView = true;
    // Filed out of order, so the sorted output can't come from the order of insertion. Names sort
    // by byte value, which puts Zeta before customers.
    c.tables["shop"] = {table("customers", {col("id", "int", false, "PRI")}, 3), orders, view,
                        table("tick`et", {col("id", "bigint", true, "MUL")}), table("Zeta", {})};
    return c;
}

TEST(SQLAssistantSchema, LinesAndOrder) {
    auto text = SQLAssistant::schemaContext(catalog(), "", 100000);
    // Only the key "PRI" is marked, as PK; the "MUL" column of tick`et gets no mark. NOT NULL is
    // written out, while a nullable column has nothing after its type.
    EXPECT_EQ(text,
              "TABLE Zeta()\n"
              "TABLE customers(id int PK NOT NULL) ~3 rows\n"
              "TABLE orders(id int PK NOT NULL, note text) FK(customer_id→customers.id) ~1200 rows\n"
              "TABLE tick`et(id bigint)\n"
              "VIEW v_totals(total decimal(10,2))\n");
}

TEST(SQLAssistantSchema, FocusAndBudget) {
    // A table whose name matches the focus moves to the front, which the first line shows. "orde"
    // is long enough to match the start of orders, "ord" is not, and Zeta then leads as it does
    // without a focus. A quoted name is unescaped before it is compared, so `tick``et` finds
    // tick`et.
    struct {
        const char* name;
        std::string focus;
        std::int64_t limit;
        std::string first;  // first line, or the whole text when it starts with "Other"
    } cases[] = {
        {"four letters of a name", "show me orde please", 100000, "TABLE orders("},
        {"three letters are not enough", "ord", 100000, "TABLE Zeta("},
        {"the whole name", "from orders", 100000, "TABLE orders("},
        {"quoted identifier with a doubled backquote", "select * from `tick``et`", 100000, "TABLE tick`et("},
        {"names compared lower-cased", "ZETA CUSTOMERS", 100000, "TABLE Zeta()\nTABLE customers("},
        {"limit 0 lists every name", "", 0,
         "Other tables (columns omitted): Zeta, customers, orders, tick`et, v_totals\n"},
    };
    for (const auto& c : cases) {
        auto text = SQLAssistant::schemaContext(catalog(), c.focus, c.limit);
        EXPECT_EQ(text.substr(0, c.first.size()), c.first) << c.name << "\n" << text;
    }
    // A later, shorter line still fits after a longer one was left out; the line break isn't counted.
    auto text = SQLAssistant::schemaContext(catalog(), "orders", 44);
    // orders is tried first but is longer than 44. Zeta takes 12, customers would need 43 more and
    // is passed over, tick`et brings the sum to 36, and the view's 34 no longer fit. The names
    // left out keep the ranked order, with orders first.
    EXPECT_EQ(text,
              "TABLE Zeta()\n"
              "TABLE tick`et(id bigint)\n"
              "Other tables (columns omitted): orders, customers, v_totals\n");
    // Without tables there is no "Other tables" line either.
    EXPECT_EQ(SQLAssistant::schemaContext(SchemaCatalog{}, "x", 10), "");
}

TEST(SQLAssistantText, SystemAndPrompts) {
    // An empty version falls back to "8.x" and an empty database to "(none)". The schema text
    // closes the prompt.
    auto sys = SQLAssistant::system("", "TABLE t()\n", "");
    EXPECT_TRUE(
        sys.starts_with("You are a senior MySQL engineer inside Quarn, a MySQL client. Target server: MySQL "
                        "8.x. Current database: (none).\n\nWrite correct"));
    EXPECT_TRUE(sys.ends_with("Keep any explanation short and plain.\n\nSchema:\nTABLE t()\n"));
    EXPECT_NE(SQLAssistant::system("10.11.6-MariaDB", "", "shop")
                  .find("MySQL 10.11.6-MariaDB. Current database: shop."),
              std::string::npos);

    struct {
        const char* name;
        SQLAssistant::Task task;
        std::string prompt;
    } cases[] = {
        {"generate", SQLAssistant::Generate{"top customers"}, "Write a MySQL query for: top customers"},
        {"explain", SQLAssistant::Explain{"SELECT 1"},
         "Explain what this query does, step by step, in a few short bullet points. Mention any performance "
         "concerns.\n```sql\nSELECT 1\n```"},
        {"fix", SQLAssistant::Fix{"SELEC 1", "syntax"},
         "This query failed. Fix it and briefly say what was wrong.\nError: syntax\n```sql\nSELEC 1\n```"},
        {"optimize", SQLAssistant::Optimize{"SELECT 2"},
         "Suggest how to make this query faster (rewrites and indexes), then give the improved "
         "query.\n```sql\nSELECT "
         "2\n```"},
        {"slow", SQLAssistant::Slow{"SELECT 3", "{plan}"},
         "Here is a query and MySQL's execution plan. Explain in a few short bullets why it is slow (or why "
         "it's fine), "
         "then give concrete fixes: CREATE INDEX statements and/or a rewritten query.\n```sql\nSELECT "
         "3\n```\nPlan:\n"
         "{plan}"},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLAssistant::prompt(c.task), c.prompt) << c.name;
}

TEST(SQLAssistantText, ExtractSQL) {
    // A block counts only when it is closed and tagged sql, mysql or nothing, in either case. The
    // first one is taken and trimmed; if that leaves nothing, the answer is nullopt rather than an
    // empty string.
    struct {
        const char* name;
        std::string reply;
        std::optional<std::string> sql;
    } cases[] = {
        {"sql block", "Here:\n```sql\nSELECT 1;\n```\nthat's it", "SELECT 1;"},
        {"upper-case tag", "```SQL\n  SELECT 2  \n```", "SELECT 2"},
        {"mysql tag", "```mysql\nSELECT 3\n```", "SELECT 3"},
        {"untagged", "```\nSELECT 4\n```", "SELECT 4"},
        {"tag with spaces before the break", "```sql   \r\nSELECT 5\n```", "SELECT 5"},
        {"first of two blocks", "```sql\nA\n```\n```sql\nB\n```", "A"},
        {"empty block", "```sql\n\n   \n```", std::nullopt},
        {"no block", "SELECT 1", std::nullopt},
        {"unclosed", "```sql\nSELECT 1", std::nullopt},
        {"other language", "```python\nprint(1)\n```", std::nullopt},
        {"non-ASCII kept", "```sql\nSELECT 'café ✓'\n```", "SELECT 'café ✓'"},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLAssistant::extractSQL(c.reply), c.sql) << c.name;
    // 200000 characters come before the fence, so a search that recursed once per character could
    // exhaust the stack. The fence also follows them without a line break and must still be found.
    std::string longReply(200000, 'x');
    longReply += "```sql\nSELECT 9\n```";
    EXPECT_EQ(SQLAssistant::extractSQL(longReply), "SELECT 9");
}

TEST(SQLAssistantText, Validatable) {
    // Single statements that begin with SELECT, WITH or TABLE qualify, whatever their case or
    // leading blanks. A second statement rules the text out even if both parts only read.
    struct {
        const char* sql;
        bool validatable;
    } cases[] = {
        {"SELECT * FROM t", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"TABLE t", true},
        {"  select 1", true},
        {"UPDATE t SET a = 1 WHERE id = 2", false},
        {"DELETE FROM t", false},
        {"SELECT 1; SELECT 2", false},
        {"SHOW TABLES", false},
        {"EXPLAIN SELECT 1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLAssistant::isValidatable(c.sql), c.validatable) << c.sql;
}

// Attempts number one more than the repairs, so -1 leaves none. The result is then a default
// Outcome, and neither the model nor the validator is called.
TEST(SQLAssistantLoop, NegativeRepairsMakeNoRequest) {
    bool called = false;
    auto outcome = SQLAssistant::generateValidated(
        AIConfig::make(AIProvider::custom, "m", "http://127.0.0.1:1/v1", true), "S",
        SQLAssistant::Generate{"x"}, -1,
        [&](const std::string&) {
            called = true;
            return std::nullopt;
        },
        nullptr);
    EXPECT_EQ(outcome, SQLAssistant::Outcome{});
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quarn
