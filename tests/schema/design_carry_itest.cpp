// Designs of tables with what the designer does not model (checks, invisible and JSON columns,
// index options, table options, partitions, system versioning, sequences), edited, applied and
// reloaded on the harness's MariaDB; texts under NO_BACKSLASH_ESCAPES through the session and the
// mariadb client; binary defaults; explicit collations across a table charset change; the index
// the server adds for a foreign key.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/schema/design_loader.h"
#include "core/schema/table_design.h"
#include "core/sql/sql.h"
#include "platform/process.h"
#include "schema/design_builders.h"
#include "schema/server_suite.h"

namespace quarn {
namespace {

// Tables are made and altered in the first schema and recreated from their designs in the second.
// The SQL texts below spell both names out, so renaming one means changing those too.
const char* const kept = "qd_kept";
const char* const copy = "qd_copy";

class DesignCarry : public quarn::test::SchemaServerSuite {
  protected:
    // The mode is reset first because one test switches its session to NO_BACKSLASH_ESCAPES. IF
    // EXISTS lets this run when no schema has been made yet.
    void dropSchemas() override {
        run("SET SESSION sql_mode = DEFAULT");
        for (const char* s : {kept, copy}) run("DROP DATABASE IF EXISTS " + SQL::ident(s));
    }
    // Both schemas get the same charset and collation, so a table recreated in the other one does
    // not differ through inherited defaults.
    void makeSchemas() {
        run("CREATE DATABASE " + SQL::ident(kept) + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
        run("CREATE DATABASE " + SQL::ident(copy) + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    }
    // First column of the first row. SQL NULL comes back as the text NULL, and a result without
    // rows throws from at(0).
    std::string one(const std::string& sql) { return client->strings(sql).at(0).at(0).value_or("NULL"); }
    // Stops at the first statement that fails, but the assertion only leaves this helper; the
    // calling test goes on.
    void apply(const std::vector<std::string>& statements) {
        for (auto& s : statements) ASSERT_NO_THROW(run(s)) << s;
    }
    // Returns a reference into d.columns so that callers can edit in place; it must not be kept
    // across a change to the vector. An unknown name throws instead of adding a column.
    static ColumnDef& column(TableDesign& d, const std::string& name) {
        for (auto& c : d.columns)
            if (c.name == name) return c;
        throw std::runtime_error("no column " + name);
    }
    // Runs a script through the mariadb client as the admin user; its exit code.
    int mariadbClient(const std::string& script) {
        platform::Process::Options o;
        o.program = "/usr/bin/mariadb";
        // TCP is forced because the client would use a socket for localhost and ignore the port.
        o.arguments = {"--protocol=TCP", "-h", db.host, "-P", std::to_string(db.port), "-u", db.adminUser};
        // The child gets the current environment plus MYSQL_PWD, which keeps the password off the
        // command line.
        o.environment = platform::currentEnvironment();
        (*o.environment)["MYSQL_PWD"] = db.adminPassword;
        auto p = platform::Process::spawn(o);
        p->writeInput(script);
        // The client reads its script until end of input, so without this it would keep waiting
        // and wait() would not return.
        p->closeInput();
        return p->wait().code;
    }
};

// The primary key is on id, the partitioning column, because the server wants each unique key of a
// partitioned table to contain it.
const char* const checkedTable =
    "CREATE TABLE qd_kept.t (id int NOT NULL, c int COMMENT 'x' CHECK (c > 0), v int INVISIBLE,"
    " j json, k varchar(10), g int AS (id + 1) VIRTUAL INVISIBLE, PRIMARY KEY (id),"
    " KEY ik (k) COMMENT 'kc' USING HASH, KEY i2 (c) IGNORED, CONSTRAINT tc CHECK (c < 100))"
    " MAX_ROWS=10 STATS_PERSISTENT=1 CHECKSUM=1 ROW_FORMAT=COMPRESSED KEY_BLOCK_SIZE=8"
    " PARTITION BY HASH (id) PARTITIONS 2";

// Each case loads the table, edits one thing, runs the ALTER and loads again. A clause lost on the
// way shows up as changed attributes, a row the checks should have refused, or a different SHOW
// CREATE in the copy.
TEST_F(DesignCarry, UnrelatedEditsKeepWhatTheDesignDoesNotModel) {
    struct Case {
        const char* name;
        std::function<void(TableDesign&)> edit;
    } cases[] = {
        {"comment on the checked column", [](TableDesign& d) { column(d, "c").comment = "y"; }},
        {"comment on the invisible column", [](TableDesign& d) { column(d, "v").comment = "hidden"; }},
        {"comment on the JSON column", [](TableDesign& d) { column(d, "j").comment = "doc"; }},
        {"last column moved first",
         [](TableDesign& d) { std::rotate(d.columns.begin(), d.columns.end() - 1, d.columns.end()); }},
        {"comment on the table", [](TableDesign& d) { d.comment = "kept"; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case has altered the table and created its copy, so both schemas are made
        // anew for each edit.
        dropSchemas();
        makeSchemas();
        run(checkedTable);
        run("INSERT INTO qd_kept.t (id, c, v, j, k) VALUES (1, 5, 7, '{\"a\": 1}', 'x'), (2, 6, 8, '[]', "
            "'y')");
        TableDesign loaded = TableDesign::load(*client, kept, "t");
        // MariaDB stores json as longtext with a JSON_VALID check; the design has to show the type
        // as it was declared.
        EXPECT_EQ(column(loaded, "j").type, "json");
        EXPECT_EQ(column(loaded, "c").attributes, "CHECK (`c` > 0)");
        EXPECT_EQ(column(loaded, "v").attributes, "INVISIBLE");
        EXPECT_TRUE(loaded.notCarried.empty());
        EXPECT_EQ(TableDesign::loadAll(*client, kept).at("t").createSQL(), loaded.createSQL())
            << "the schema loader carries the same";
        // Used only by the column move, where a difference afterwards proves that the ALTER really
        // changed the order.
        std::string before = sortedShowCreate(kept, "t");
        TableDesign edited = loaded;
        c.edit(edited);
        apply(edited.alterSQL(loaded));
        TableDesign reloaded = TableDesign::load(*client, kept, "t");
        // An empty list means the server now holds exactly what the edited design asked for, and a
        // second apply would do nothing.
        EXPECT_EQ(reloaded.alterSQL(edited), std::vector<std::string>{});
        EXPECT_EQ(column(reloaded, "c").attributes, "CHECK (`c` > 0)");
        EXPECT_EQ(column(reloaded, "v").attributes, "INVISIBLE");
        EXPECT_EQ(column(reloaded, "g").attributes, "INVISIBLE");
        EXPECT_EQ(column(reloaded, "j").type, "json");
        EXPECT_EQ(reloaded.constraints, loaded.constraints);
        EXPECT_EQ(reloaded.moreOptions, loaded.moreOptions);
        EXPECT_EQ(reloaded.partitioning, loaded.partitioning);
        EXPECT_EQ(one("SELECT COUNT(*) FROM qd_kept.t"), "2");
        // The id is new and c = 1 passes both checks on c, so only the JSON check can refuse this
        // row. In the next insert j is left out and only c = -1 can fail.
        EXPECT_THROW(run("INSERT INTO qd_kept.t (id, c, j) VALUES (3, 1, 'not json')"), std::exception)
            << "the JSON check holds";
        EXPECT_THROW(run("INSERT INTO qd_kept.t (id, c) VALUES (4, -1)"), std::exception)
            << "the column check holds";
        // CREATE TABLE of the reloaded design recreates the table exactly.
        TableDesign again = reloaded;
        again.schema = copy;
        ASSERT_NO_THROW(run(again.createSQL())) << again.createSQL();
        EXPECT_EQ(sortedShowCreate(copy, "t"), sortedShowCreate(kept, "t"));
        if (std::string(c.name) == "last column moved first") {
            EXPECT_NE(before, sortedShowCreate(kept, "t"));
        }
    }
}

TEST_F(DesignCarry, CreateStatementsRecreateOptionsVersioningAndSequences) {
    makeSchemas();
    run("CREATE TABLE qd_kept.counter (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, x int) AUTO_INCREMENT=1000"
        " ENGINE=InnoDB ROW_FORMAT=DYNAMIC STATS_PERSISTENT=0");
    run("CREATE TABLE qd_kept.versioned (a int, b varchar(5) COMMENT 'b') WITH SYSTEM VERSIONING");
    run("CREATE SEQUENCE qd_kept.seq START WITH 10 INCREMENT BY 5");
    // Names its period columns itself, unlike the table versioned, so ROW START and ROW END have
    // to survive as column definitions.
    run("CREATE TABLE qd_kept.period (a int, s timestamp(6) GENERATED ALWAYS AS ROW START INVISIBLE,"
        " e timestamp(6) GENERATED ALWAYS AS ROW END INVISIBLE, PERIOD FOR SYSTEM_TIME (s, e)) WITH SYSTEM "
        "VERSIONING");
    run("CREATE TABLE qd_kept.ranged (id int NOT NULL, y int NOT NULL, PRIMARY KEY (id, y))"
        " PARTITION BY RANGE (y) (PARTITION p0 VALUES LESS THAN (10), PARTITION p1 VALUES LESS THAN "
        "MAXVALUE)");
    auto all = TableDesign::loadAll(*client, kept);
    for (const char* name : {"counter", "versioned", "period", "seq", "ranged"}) {
        SCOPED_TRACE(name);
        TableDesign d = TableDesign::load(*client, kept, name);
        // A name the schema loader does not return is still tested through load() alone.
        if (all.contains(name)) {
            // The schema loader leaves the counter out: it is what the table holds, not its design.
            TableDesign fromSchema = all.at(name);
            if (std::string(name) == "counter") {
                EXPECT_EQ(d.moreOptions, "AUTO_INCREMENT=1000 STATS_PERSISTENT=0 ROW_FORMAT=DYNAMIC");
                EXPECT_EQ(fromSchema.moreOptions, "STATS_PERSISTENT=0 ROW_FORMAT=DYNAMIC");
                // With the known difference evened out, the comparison below covers the rest of
                // the statement.
                fromSchema.moreOptions = d.moreOptions;
            }
            EXPECT_EQ(fromSchema.createSQL(), d.createSQL());
        }
        EXPECT_TRUE(d.notCarried.empty());
        EXPECT_FALSE(d.carried().empty());
        d.schema = copy;
        ASSERT_NO_THROW(run(d.createSQL())) << d.createSQL();
        EXPECT_EQ(sortedShowCreate(copy, name), sortedShowCreate(kept, name));
    }
    // Shows that the copy is a real sequence and not a plain table with the same columns.
    EXPECT_EQ(one("SELECT table_type FROM information_schema.TABLES WHERE table_schema = 'qd_copy' AND "
                  "table_name = 'seq'"),
              "SEQUENCE");
}

// Texts with backslashes, quotes and line breaks, written for a session without backslash escapes.
TEST_F(DesignCarry, TextsUnderNoBackslashEscapes) {
    makeSchemas();
    // Has to run before load(), which records the session's mode in the design; alterSQL() then
    // writes its literals for that mode.
    run("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
    run("CREATE TABLE qd_kept.n (id int NOT NULL PRIMARY KEY, victim int, e enum('a','b'))");
    run("INSERT INTO qd_kept.n VALUES (1, 42, 'a')");
    TableDesign loaded = TableDesign::load(*client, kept, "n");
    ASSERT_EQ(loaded.literalMode, SQL::LiteralMode::noBackslashEscapes);

    // The hostile type stays one column, an enum of one odd member: no other column changes.
    TableDesign hostile = loaded;
    column(hostile, "e").type = "enum('a\\'), DROP COLUMN `victim`, ADD COLUMN `z` int DEFAULT (1 # '\n)";
    column(hostile, "e").defaultValue = ColumnDef::DefaultValue::null();
    auto statements = hostile.alterSQL(loaded);
    ASSERT_EQ(statements.size(), 1u);
    // The row holds 'a', which is not a member of the new enum, and converting it could make the
    // ALTER fail. NULL fits any nullable enum.
    run("UPDATE qd_kept.n SET e = NULL");
    ASSERT_NO_THROW(run(statements[0])) << statements[0];
    EXPECT_EQ(one("SELECT victim FROM qd_kept.n"), "42");
    EXPECT_EQ(one("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'qd_kept' AND "
                  "COLUMN_NAME = 'e'"),
              "enum('a''), DROP COLUMN `victim`, ADD COLUMN `z` int DEFAULT (1 #')")
        << "one member, its trailing space trimmed by the server";
    // Still three columns: victim was not dropped and no z was added.
    EXPECT_EQ(one("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'qd_kept' AND "
                  "TABLE_NAME = 'n'"),
              "3");
    loaded = TableDesign::load(*client, kept, "n");

    // Ends in a backslash on purpose: read with escapes, that backslash would swallow the closing
    // quote of the literal.
    const std::string text = "a\\b 'q'\nline\\";
    TableDesign edited = loaded;
    column(edited, "e").type = "enum('a','b','x\\\\y''s\\nz')";  // as information_schema writes it
    column(edited, "victim").comment = text;
    // The column becomes a varchar so that it can take the text as its default.
    column(edited, "victim").type = "varchar(40)";
    column(edited, "victim").defaultValue = ColumnDef::DefaultValue::value(text);
    edited.comment = text;
    apply(edited.alterSQL(loaded));
    EXPECT_EQ(one("SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'qd_kept' AND "
                  "COLUMN_NAME = 'victim'"),
              text);
    EXPECT_EQ(one("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'qd_kept'"),
              text);
    // Leaves victim out so that its default is stored, and the next check reads the default back
    // through the row.
    run("INSERT INTO qd_kept.n (id, e) VALUES (2, 'x\\y''s\nz')");
    EXPECT_EQ(one("SELECT victim FROM qd_kept.n WHERE id = 2"), text);
    // The bytes are x, 5C for the backslash, y, 27 for the quote, s, 0A for the line feed and z:
    // one backslash, one quote.
    EXPECT_EQ(one("SELECT HEX(e) FROM qd_kept.n WHERE id = 2"), "785C7927730A7A");
    TableDesign reloaded = TableDesign::load(*client, kept, "n");
    EXPECT_EQ(column(reloaded, "victim").defaultValue, ColumnDef::DefaultValue::value(text));
    EXPECT_EQ(reloaded.alterSQL(edited), std::vector<std::string>{});

    // Expressions the server writes with \' inside their strings keep their texts through an edit.
    run("CREATE TABLE qd_kept.gq (a varchar(10), g varchar(20) AS (concat(a, 'it''s \\ x')) VIRTUAL,"
        " c varchar(10) CHECK (c <> 'q''\\'))");
    std::string expression =
        one("SELECT GENERATION_EXPRESSION FROM information_schema.COLUMNS WHERE "
            "TABLE_SCHEMA = 'qd_kept' AND COLUMN_NAME = 'g'");
    TableDesign gq = TableDesign::load(*client, kept, "gq");
    TableDesign gqEdited = gq;
    // Only comments change, but altering a column restates its whole definition, so the expression
    // and the check are written again and must come out with the same text.
    column(gqEdited, "g").comment = "generated";
    column(gqEdited, "c").comment = "checked";
    apply(gqEdited.alterSQL(gq));
    EXPECT_EQ(TableDesign::load(*client, kept, "gq").alterSQL(gqEdited), std::vector<std::string>{});
    EXPECT_EQ(
        one("SELECT GENERATION_EXPRESSION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'qd_kept' "
            "AND COLUMN_NAME = 'g'"),
        expression);
    run("INSERT INTO qd_kept.gq (a, c) VALUES ('x', 'q')");
    EXPECT_EQ(one("SELECT g FROM qd_kept.gq"), "xit's \\ x");
    EXPECT_THROW(run("INSERT INTO qd_kept.gq (a, c) VALUES ('x', 'q''\\')"), std::exception);

    // The same table made by the mariadb client from a script that says which mode it is for.
    TableDesign made = reloaded;
    made.schema = copy;
    // The client opens a session of its own with the server's default mode, so the script has to
    // set the mode its literals were written for.
    std::string script =
        "-- written for sessions with NO_BACKSLASH_ESCAPES\n"
        "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n" +
        made.createSQL() + ";\n";
    ASSERT_EQ(mariadbClient(script), 0) << script;
    EXPECT_EQ(sortedShowCreate(copy, "n"), sortedShowCreate(kept, "n"));
}

TEST_F(DesignCarry, BinaryDefaultsKeepTheirBytes) {
    makeSchemas();
    run("CREATE TABLE qd_kept.b (id int NOT NULL PRIMARY KEY, b binary(2) DEFAULT 0xff00, v varbinary(4) "
        "DEFAULT 'ab')");
    TableDesign loaded = TableDesign::load(*client, kept, "b");
    // The length is given because the second byte is NUL and would otherwise end the string after
    // FF.
    EXPECT_EQ(column(loaded, "b").defaultValue, ColumnDef::DefaultValue::value(std::string("\xff\0", 2)));
    TableDesign edited = loaded;
    // Changing the comment makes the ALTER restate the column, default included, which is where
    // the bytes could be lost.
    column(edited, "b").comment = "two bytes";
    apply(edited.alterSQL(loaded));
    // The table is empty, so the join on FALSE supplies one row of NULLs on which DEFAULT() can be
    // evaluated.
    EXPECT_EQ(one("SELECT HEX(DEFAULT(T.b)) FROM (SELECT 1) O LEFT JOIN qd_kept.b T ON FALSE"), "FF00");
    TableDesign again = TableDesign::load(*client, kept, "b");
    again.schema = copy;
    run(again.createSQL());
    EXPECT_EQ(one("SELECT HEX(DEFAULT(T.b)) FROM (SELECT 1) O LEFT JOIN qd_copy.b T ON FALSE"), "FF00");
    EXPECT_EQ(one("SELECT HEX(DEFAULT(T.v)) FROM (SELECT 1) O LEFT JOIN qd_copy.b T ON FALSE"), "6162");
}

TEST_F(DesignCarry, ExplicitCollationKeptAcrossTableCharsetChange) {
    makeSchemas();
    run("CREATE TABLE qd_kept.c (id int NOT NULL PRIMARY KEY, a varchar(10) COLLATE latin1_bin, b "
        "varchar(10),"
        " n int)");
    run("INSERT INTO qd_kept.c VALUES (1, 'x', 'y', 3)");
    TableDesign loaded = TableDesign::load(*client, kept, "c");
    TableDesign edited = loaded;
    edited.charset = "utf8mb3";
    edited.collation = "utf8mb3_unicode_ci";
    // Makes the ALTER restate a together with the charset change. Without its COLLATE clause a
    // would take the table's new collation.
    column(edited, "a").type = "varchar(12)";
    // Only b follows the table: a names its own collation, and id and n hold no text.
    EXPECT_EQ(edited.convertedColumns(loaded), std::vector<std::string>{"b"});
    apply(edited.alterSQL(loaded));
    TableDesign reloaded = TableDesign::load(*client, kept, "c");
    EXPECT_EQ(column(reloaded, "a").collation, "latin1_bin");
    // Empty means inherited, so b shows no collation of its own although the server reports the
    // table's new one for it.
    EXPECT_EQ(column(reloaded, "b").collation, "");
    EXPECT_EQ(one("SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'qd_kept' AND "
                  "COLUMN_NAME = 'b'"),
              "utf8mb3_unicode_ci");
    EXPECT_EQ(reloaded.alterSQL(edited), std::vector<std::string>{});
    EXPECT_EQ(one("SELECT CONCAT(a, b) FROM qd_kept.c"), "xy");
}

TEST_F(DesignCarry, ForeignKeyIndexTheServerAddsIsExpected) {
    makeSchemas();
    run("CREATE TABLE qd_kept.p (id int NOT NULL PRIMARY KEY)");
    run("CREATE TABLE qd_kept.f (id int NOT NULL PRIMARY KEY, pid int)");
    TableDesign loaded = TableDesign::load(*client, kept, "f");
    TableDesign edited = loaded;
    ForeignKeyDef k;
    k.name = "fk_p";
    k.columns = {"pid"};
    k.refTable = "p";
    k.refColumns = {"id"};
    // No index on pid is added to the design. InnoDB needs one on the referencing columns and
    // creates it itself.
    edited.foreignKeys.push_back(k);
    apply(edited.alterSQL(loaded));
    TableDesign reloaded = TableDesign::load(*client, kept, "f");
    ASSERT_EQ(reloaded.indexes.size(), 2u) << "the server added the key's index";
    // The reloaded table has an index that the edited design lacks, and still no statement
    // results; otherwise the designer would report a change right after applying.
    EXPECT_EQ(reloaded.alterSQL(edited), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn
