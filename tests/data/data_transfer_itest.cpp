// Table transfers of a fixture database between the harness's two MariaDB servers.
#include <atomic>

#include "core/data/data_transfer.h"
#include "core/sql/query_log.h"
#include "core/storage/quarn_error.h"
#include "data/two_servers.h"

namespace quarn {
namespace {

using Existing = TransferPlan::Existing;

constexpr const char* src = "tr_src";
constexpr const char* dst = "tr_dst";
// The order counts: results come back in the order of the plan, so the first test expects
// customers in the first report and empty_one in the last.
const std::vector<std::string> allTables = {"customers", "orders",    "blobs",  "bits",
                                            "nokey",     "keyed_gen", "floats", "empty_one"};

// Each test starts with a freshly loaded source on server one (session a) and no target database
// on server two (session b). plan() builds the transfer and run() carries it out;
// expectSameTables() then asks both servers directly, so it does not depend on what the transfer
// reported.
class DataTransferTest : public test::TwoServersTest {
  protected:
    void SetUp() override {
        TwoServersTest::SetUp();
        // A skip raised in the base SetUp ends only that function, so this one has to stop by
        // itself before it uses the sessions.
        if (IsSkipped()) return;
        test::loadFixture(*a, src, "transfer_source.sql");
        // Nothing is created here: the first run of a test has to make the target database itself.
        b->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when a session may not have been
        // opened.
        if (a) a->query("DROP DATABASE IF EXISTS " + SQL::ident(src), 50000);
        if (b) b->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
    }
    // The default page of 2 rows is smaller than every filled fixture table, so an ordinary run
    // already crosses page bounds: the 7 customers go as 2, 2, 2 and 1.
    TransferPlan plan(Existing existing, std::vector<std::string> tables = allTables,
                      std::int64_t batch = 2) {
        return {
            one.adminProfile(), src, two.adminProfile(), dst, std::move(tables), existing, true, true, batch};
    }
    // Takes server one's password for the source and server two's for the target. A plan that
    // really connects to other servers has to call DataTransfer::run itself, as some tests below
    // do.
    TransferResult run(
        const TransferPlan& p, std::vector<TransferProgress>* reports = nullptr,
        std::function<bool()> cancelled = [] { return false; }) {
        return DataTransfer::run(
            p,
            [&](const TransferProgress& r) {
                if (reports) reports->push_back(r);
            },
            cancelled, one.adminPassword, two.adminPassword);
    }
    std::string createText(MySQLClient& s, const std::string& db, const std::string& table) {
        auto rows = s.query("SHOW CREATE TABLE " + SQL::qualified(db, table), 10).rows;
        return rows.empty() ? "" : rows[0][1].value_or("");
    }
    // CHECKSUM TABLE answers with a NULL checksum for a table that does not exist; the text "NULL"
    // keeps that apart from an answer without rows.
    std::string checksum(MySQLClient& s, const std::string& db, const std::string& table) {
        auto rows = s.query("CHECKSUM TABLE " + SQL::qualified(db, table), 10).rows;
        return rows.empty() ? "" : rows[0][1].value_or("NULL");
    }
    // Same definition, same rows (by the servers' checksums and by pt-table-sync for keyed tables).
    void expectSameTables(const std::vector<std::string>& tables) {
        for (const auto& t : tables) {
            SCOPED_TRACE(t);
            EXPECT_EQ(createText(*a, src, t), createText(*b, dst, t));
            EXPECT_EQ(checksum(*a, src, t), checksum(*b, dst, t));
            // An empty print means the tool found no statement that would be needed to make the
            // target equal. Where it is not installed, the definition and the checksum decide
            // alone.
            if (test::havePtTableSync() && t != "nokey") {
                EXPECT_EQ(test::ptTableSyncPrint(one, src, two, dst, t), "");
            }
        }
    }
};

TEST_F(DataTransferTest, NewDatabaseThenEachPolicy) {
    std::vector<TransferProgress> reports;
    TransferResult r = run(plan(Existing::skip), &reports);
    EXPECT_FALSE(r.cancelled);
    // The empty third member means there is nothing to remark on the table. empty_one is listed
    // too, with 0 rows.
    std::vector<TransferResult::Table> expected = {
        {"customers", 7, {}}, {"orders", 4, {}},    {"blobs", 3, {}},  {"bits", 4, {}},
        {"nokey", 5, {}},     {"keyed_gen", 3, {}}, {"floats", 3, {}}, {"empty_one", 0, {}}};
    EXPECT_EQ(r.tables, expected);
    // 7 + 4 + 3 + 4 + 5 + 3 + 3 + 0 rows.
    EXPECT_EQ(r.totalRows(), 29);
    expectSameTables(allTables);
    ASSERT_FALSE(reports.empty());
    // The first report comes before any row is copied: table 0 of the plan's 8, no rows yet.
    EXPECT_EQ(reports[0], (TransferProgress{"customers", 0, 8, 0, 0, "Creating customers"}));
    EXPECT_EQ(reports[1].phase, "Copying customers");
    EXPECT_EQ(reports.back().table, "empty_one");
    // HEX shows the zero byte as 00 in the middle of the name, where a copy that ended at it would
    // be cut short. The city is a backslash and an N as two characters, the text LOAD DATA would
    // read as NULL, and it must not arrive as NULL.
    auto zero = b->query("SELECT HEX(name), city FROM tr_dst.customers WHERE id = 5", 10).rows;
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0][0], "7A65726F0062797465");  // the zero byte itself
    EXPECT_EQ(zero[0][1], "\\N");

    // skip: nothing sent, no report.
    reports.clear();
    r = run(plan(Existing::skip), &reports);
    EXPECT_TRUE(reports.empty());
    // The size is asserted first, because the loop below would pass on an empty result.
    ASSERT_EQ(r.tables.size(), allTables.size());
    for (const auto& t : r.tables)
        EXPECT_EQ(t, (TransferResult::Table{t.name, 0, "Skipped \u2014 already exists"}));

    // append without data: one report per table, structure only.
    TransferPlan structure = plan(Existing::append, {"customers"});
    // The rows copied by the first run stay on the target; the last expectSameTables() of this
    // test would notice if this run had removed or doubled them.
    structure.copyData = false;
    reports.clear();
    r = run(structure, &reports);
    EXPECT_EQ(r.tables, (std::vector<TransferResult::Table>{{"customers", 0, "Structure only"}}));
    EXPECT_EQ(reports, (std::vector<TransferProgress>{{"customers", 0, 1, 0, 0, "Creating customers"}}));

    // append with data onto the same keys: the server refuses the duplicate.
    EXPECT_THROW(run(plan(Existing::append, {"bits"})), std::exception);

    // append onto an emptied table fills it again.
    b->query("DELETE FROM tr_dst.nokey", 50000);
    // The table has no key that could refuse a second copy, so without the DELETE the 5 rows would
    // join the 5 already there.
    r = run(plan(Existing::append, {"nokey"}));
    EXPECT_EQ(r.tables, (std::vector<TransferResult::Table>{{"nokey", 5, {}}}));

    // replace: changed target tables come back equal to the source.
    b->query("INSERT INTO tr_dst.bits VALUES (7, 'extra')", 50000);
    // bits now differs in its rows and floats in its definition, so a replace that kept either old
    // table would show in the comparison.
    b->query("ALTER TABLE tr_dst.floats ADD COLUMN extra INT", 50000);
    r = run(plan(Existing::replace, {"bits", "floats"}));
    EXPECT_EQ(r.tables, (std::vector<TransferResult::Table>{{"bits", 4, {}}, {"floats", 3, {}}}));
    expectSameTables(allTables);
}

TEST_F(DataTransferTest, ReplaceKeepsTheTargetTableWhenTheSourceHasNone) {
    // This run is here to create tr_dst, which the ghost table below needs.
    run(plan(Existing::skip, {"bits"}));
    b->query("CREATE TABLE tr_dst.ghost (id INT PRIMARY KEY)", 50000);
    EXPECT_THROW(run(plan(Existing::replace, {"ghost"})), std::exception);
    // Replace removes the old table, so the source's definition has to be read first. A drop
    // before the failing read would leave no ghost here.
    EXPECT_EQ(b->query("SHOW TABLES FROM tr_dst LIKE 'ghost'", 10).rows.size(), 1u);
}

TEST_F(DataTransferTest, OnlyACreateTableForTheNamedTableRunsOnTheTarget) {
    // SHOW CREATE TABLE also answers for a view, but with a CREATE VIEW statement. The transfer
    // has to look at the text it got, not just at whether it got one.
    a->query("CREATE VIEW tr_src.v AS SELECT id FROM tr_src.customers", 50000);
    try {
        run(plan(Existing::skip, {"v"}));
        // Without this line a run that throws nothing would pass the test.
        ADD_FAILURE() << "ran";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
        EXPECT_EQ(std::string(e.what()),
                  "The source's definition of table v is not a single CREATE TABLE statement for it, so it "
                  "was not run.");
    }
    // The server refuses SHOW TABLES for an unknown database, so tr_dst exists by now and only has
    // to be empty.
    EXPECT_TRUE(b->query("SHOW TABLES FROM tr_dst", 10).rows.empty());
}

TEST_F(DataTransferTest, CancelledAfterNProgressCalls) {
    struct Case {
        const char* name;
        int after;  // isCancelled answers true once this many reports were made
        std::vector<TransferResult::Table> tables;
    };
    // The reports for customers are: 1 creating, 2 copying, then one after each page, which makes
    // 3 at 2 rows, 4 at 4, 5 at 6 and 6 at 7. So a case with after = 4 stops with 4 rows copied,
    // and one with after = 6 finds the table complete and carries no note.
    const std::vector<Case> cases = {
        {"before the first table", 0, {}},
        {"before the first page", 2, {{"customers", 0, "Stopped part-way"}}},
        {"after the first full page", 3, {{"customers", 2, "Stopped part-way"}}},
        {"after two pages", 4, {{"customers", 4, "Stopped part-way"}}},
        // customers' last page is short (7 rows, pages of 2): the copy ends, the next table is not started.
        {"before the second table", 6, {{"customers", 7, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new target: under skip, a customers table left by the case before
        // would be passed over without a report, and the count would never reach the limit.
        b->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
        std::vector<TransferProgress> reports;
        // The lambda reads the same vector that run() appends to, so the answer turns true between
        // two reports and stays true.
        TransferResult r =
            run(plan(Existing::skip), &reports, [&] { return static_cast<int>(reports.size()) >= c.after; });
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.tables, c.tables);
        // In the first case no table was created, so there is nothing to count. In the others the
        // rows reported must be the rows really on the target, also when the copy stopped
        // part-way.
        if (!c.tables.empty()) {
            EXPECT_EQ(b->query("SELECT COUNT(*) FROM tr_dst.customers", 10).rows[0][0],
                      std::to_string(c.tables[0].rows));
        }
    }
}

TEST_F(DataTransferTest, OneDatabaseIsRefusedBeforeAnythingIsTouched) {
    // The Part's test on the plan: same host text and port, names differing only in case.
    TransferPlan same = plan(Existing::replace);
    // Copying the whole profile makes host and port equal, which leaves only the letter case of
    // the database name to differ.
    same.target = same.source;
    same.targetDB = "TR_SRC";
    EXPECT_TRUE(same.isSameTarget());
    try {
        run(same);
        ADD_FAILURE() << "ran";
    } catch (const QuarnError& e) {
        EXPECT_EQ(std::string(e.what()), "Source and target are the same database.");
    }
    // The same server under another name: the servers themselves tell.
    TransferPlan other = plan(Existing::replace, {"customers"});
    other.target = other.source;
    other.target.host = "localhost";
    other.targetDB = src;
    // The plan's own test compares text and cannot see that both hosts are one server, so the
    // refusal below has to come from asking the servers.
    EXPECT_FALSE(other.isSameTarget());
    try {
        // Both ends are server one here, so its password is given twice; run() would send server
        // two's.
        DataTransfer::run(
            other, [](const TransferProgress&) {}, [] { return false; }, one.adminPassword,
            one.adminPassword);
        ADD_FAILURE() << "ran";
    } catch (const QuarnError& e) {
        EXPECT_EQ(std::string(e.what()), "Source and target are the same database.");
    }
    // Under replace, a transfer of the table onto itself could have dropped the only copy; its 7
    // rows are still there.
    EXPECT_EQ(a->query("SELECT COUNT(*) FROM tr_src.customers", 10).rows[0][0], "7");
}

TEST_F(DataTransferTest, PagesAndStatements) {
    // Pages of one row over a BIT key: each bound written as the number, so no row comes twice.
    TransferResult r = run(plan(Existing::skip, {"bits", "blobs", "keyed_gen"}, 1));
    // 4 bits, 3 blobs and 3 keyed_gen rows. With one row to a page, each row is also a bound for
    // the next page.
    EXPECT_EQ(r.totalRows(), 10);
    expectSameTables({"bits", "blobs", "keyed_gen"});

    // Rows that add up to more than 4 MiB go in several INSERTs, each within the bound.
    a->query("CREATE TABLE tr_src.wide (id INT PRIMARY KEY, t LONGTEXT)", 50000);
    // seq_1_to_7 is a virtual table of MariaDB's Sequence engine, which gives the numbers 1 to 7
    // without being created.
    a->query("INSERT INTO tr_src.wide SELECT seq, REPEAT('x', 1500000) FROM tr_src.seq_1_to_7", 50000);
    // Emptied so that inserts() below sees the statements of the next run alone and not the INSERT
    // that filled the source.
    QueryLog::shared().clear();
    r = run(plan(Existing::skip, {"wide"}, 10));
    EXPECT_EQ(r.totalRows(), 7);
    // The rows of each INSERT, as the log has them; every one is a write.
    auto inserts = [] {
        std::vector<std::int64_t> rows;
        for (const auto& e : QueryLog::shared().entries())
            if (e.sql.rfind("INSERT INTO", 0) == 0) {
                EXPECT_TRUE(e.isWrite);
                // A statement logged without a row count becomes -1, which no expected list holds,
                // so it fails the comparison instead of vanishing.
                rows.push_back(e.affected.value_or(-1));
            }
        return rows;
    };
    // 1.5 MB rows, two to a statement within 4 MiB.
    EXPECT_EQ(inserts(), (std::vector<std::int64_t>{2, 2, 2, 1}));
    expectSameTables({"wide"});

    // Statements never span pages: pages of 3 rows go as 2 + 1, 2 + 1 and 1.
    QueryLog::shared().clear();
    r = run(plan(Existing::replace, {"wide"}, 3));
    EXPECT_EQ(r.totalRows(), 7);
    // If the row left over from one page were joined with the next page, the list would be 2, 2,
    // 2, 1 as before.
    EXPECT_EQ(inserts(), (std::vector<std::int64_t>{2, 1, 2, 1, 1}));
    expectSameTables({"wide"});
}

// Table names as each server compares them: the harness's two servers keep letter case, the third
// (lower_case_table_names=1) ignores it.
TEST_F(DataTransferTest, NamesDifferingInCaseOnACaseSensitiveTarget) {
    a->query("CREATE TABLE tr_src.t_a (id INT PRIMARY KEY, v VARCHAR(10))", 50000);
    a->query("INSERT INTO tr_src.t_a VALUES (1, 'one'), (2, 'two')", 50000);
    // T_A gets another column and a single row of its own, so a transfer that took it for t_a
    // would show in its count or in the list of tables.
    auto fresh = [&] {
        b->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
        b->query("CREATE DATABASE " + SQL::ident(dst), 50000);
        b->query("CREATE TABLE tr_dst.T_A (id INT PRIMARY KEY, w INT)", 50000);
        b->query("INSERT INTO tr_dst.T_A VALUES (9, 9)", 50000);
    };
    auto targetTables = [&] {
        std::vector<std::string> out;
        // BINARY orders by bytes, which puts T_A before t_a whatever the collation of the column
        // is.
        for (auto& row : b->query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                                  "'tr_dst' ORDER BY BINARY TABLE_NAME",
                                  50000)
                             .rows)
            out.push_back(row[0].value_or(""));
        return out;
    };
    // No t_a exists on the target at the start of each round, so all three policies must do the
    // same: create it and copy both rows.
    for (Existing existing : {Existing::skip, Existing::replace, Existing::append}) {
        SCOPED_TRACE(TransferPlanExisting::rawValue(existing));
        fresh();
        TransferResult r = run(plan(existing, {"t_a"}));
        EXPECT_EQ(r.tables, (std::vector<TransferResult::Table>{{"t_a", 2, {}}})) << "t_a is a new table";
        EXPECT_EQ(targetTables(), (std::vector<std::string>{"T_A", "t_a"}));
        expectSameTables({"t_a"});
        EXPECT_EQ(b->query("SELECT COUNT(*) FROM tr_dst.T_A", 10).rows[0][0], "1") << "T_A untouched";
    }
    // Once t_a is there, each policy meets it.
    EXPECT_EQ(run(plan(Existing::skip, {"t_a"})).tables,
              (std::vector<TransferResult::Table>{{"t_a", 0, "Skipped \u2014 already exists"}}));
    EXPECT_EQ(run(plan(Existing::replace, {"t_a"})).tables,
              (std::vector<TransferResult::Table>{{"t_a", 2, {}}}));
    // Append keeps the existing rows, and the keys 1 and 2 would be refused as duplicates if they
    // were still there.
    b->query("DELETE FROM tr_dst.t_a", 50000);
    EXPECT_EQ(run(plan(Existing::append, {"t_a"})).tables,
              (std::vector<TransferResult::Table>{{"t_a", 2, {}}}));
    expectSameTables({"t_a"});
}

TEST_F(DataTransferTest, NamesOnAServerThatIgnoresCase) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_CI_PORT");
    test::MariaDB ci("QUARN_TEST_MYSQL_CI");
    auto c = test::adminSession(ci);
    a->query("CREATE TABLE tr_src.Users (id INT PRIMARY KEY, name VARCHAR(20))", 50000);
    a->query("INSERT INTO tr_src.Users VALUES (1, 'ann'), (2, 'bob'), (3, 'cy')", 50000);
    c->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
    // Sends from server one to the third server, whose password run() does not know.
    auto onto = [&](Existing existing, std::string table) {
        TransferPlan p = plan(existing, {std::move(table)});
        p.target = ci.adminProfile();
        return DataTransfer::run(
            p, [](const TransferProgress&) {}, [] { return false; }, one.adminPassword, ci.adminPassword);
    };
    // Created as the server stores it, then met under any spelling.
    EXPECT_EQ(onto(Existing::skip, "Users").tables, (std::vector<TransferResult::Table>{{"Users", 3, {}}}));
    // With lower_case_table_names=1 the server stores the name as users, while the result above
    // keeps the spelling of the plan.
    EXPECT_EQ(
        c->query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'tr_dst'", 10).rows,
        (std::vector<QueryResult::Cells>{{"users"}}));
    // The source keeps letter case and was given Users, not USERS, so the skip has to be decided
    // by the target's tables before the source's definition is needed.
    EXPECT_EQ(onto(Existing::skip, "USERS").tables,
              (std::vector<TransferResult::Table>{{"USERS", 0, "Skipped \u2014 already exists"}}));
    EXPECT_EQ(onto(Existing::replace, "Users").tables,
              (std::vector<TransferResult::Table>{{"Users", 3, {}}}));
    c->query("DELETE FROM tr_dst.users", 50000);
    EXPECT_EQ(onto(Existing::append, "Users").tables, (std::vector<TransferResult::Table>{{"Users", 3, {}}}))
        << "appended to users";

    // From that server: its definition names the table as it stores it, under any spelling asked for.
    b->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
    TransferPlan from = plan(Existing::skip, {"Users"});
    from.source = ci.adminProfile();
    // The source is now the tr_dst that the steps above filled on the third server.
    from.sourceDB = dst;
    from.targetDB = "tr_back";
    b->query("DROP DATABASE IF EXISTS tr_back", 50000);
    TransferResult back = DataTransfer::run(
        from, [](const TransferProgress&) {}, [] { return false; }, ci.adminPassword, two.adminPassword);
    EXPECT_EQ(back.tables, (std::vector<TransferResult::Table>{{"Users", 3, {}}}));
    // Server two keeps letter case, so finding the rows under users shows that the table was
    // created by the name in the definition, not by the plan's Users.
    EXPECT_EQ(b->query("SELECT COUNT(*) FROM tr_back.users", 10).rows[0][0], "3");
    b->query("DROP DATABASE IF EXISTS tr_back", 50000);
    // TearDown knows only the sessions a and b, so this server and tr_back are cleared here.
    c->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
}

}  // namespace
}  // namespace quarn
