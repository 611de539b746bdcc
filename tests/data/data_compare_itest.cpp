// Comparison and synchronisation of the fixture tables between the harness's two MariaDB servers.
#include <unicode/locid.h>

#include <map>

#include "core/data/data_compare.h"
#include "core/storage/quarn_error.h"
#include "data/two_servers.h"

namespace quarn {
namespace {

// Compares tables of a source schema on server a with a target schema on server b, turns the
// differences into SQL and runs that SQL on b. A test loads both sides first, then takes a diff,
// and the diff's key lists decide which rows the sync statements cover. The sync tests change the
// data, so the schemas are loaded anew for each test and dropped after it.
constexpr const char* src = "dc_src";
constexpr const char* dst = "dc_dst";

// Flattens key rows into one text so that a whole list compares in one expectation: the parts 2
// and empty give (2|), and a NULL part is written as NULL.
std::string show(const std::vector<KeyRow>& rows) {
    std::string out;
    for (const auto& r : rows) {
        out += "(";
        for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + r[i].value_or("NULL");
        out += ")";
    }
    return out;
}

class DataCompareTest : public test::TwoServersTest {
  protected:
    // This static method hides the one of the base class, so the base set-up has to be called by
    // name. The default ICU locale is then fixed because an expected skip text contains 2,000,000
    // with English digit grouping.
    static void SetUpTestSuite() {
        TwoServersTest::SetUpTestSuite();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    // The connections can be null here, so each is tested before use. IF EXISTS lets a test pass
    // through that created only one schema or none.
    void TearDown() override {
        if (a) a->query("DROP DATABASE IF EXISTS " + SQL::ident(src), 50000);
        if (b) b->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
    }
    void loadBoth() {
        test::loadFixture(*a, src, "compare_source.sql");
        test::loadFixture(*b, dst, "compare_target.sql");
    }
    // Source comes before target. Swapping the sides would exchange onlyInSource and onlyInTarget,
    // and a sync would then be planned the wrong way round.
    TableDataDiff diff(const std::string& table) { return DataCompare::diff(table, *a, src, *b, dst); }
};

// The three lists hold the output of show(), in key order. A table with a skip text has empty
// lists and zero row counts, because none of its rows were compared.
struct DiffCase {
    const char* table;
    std::string onlyInSource, changed, onlyInTarget;
    std::optional<std::string> skipped;
    std::int64_t sourceRows, targetRows;
};

// Keys of binary and BIT columns appear as hexadecimal digits, so 1B and 1B51 in bits are 27 and
// 6993. The counts follow from the lists: ints has 7 rows on each side, 6 of them shared, of which
// 3 changed, plus key 3 only in the source and key 6 only in the target.
const std::vector<DiffCase> fixtureCases = {
    // 4: NULL against ''; 5: NULL against the text \N; the generated column differs but is not compared.
    {"ints", "(3)", "(2)(4)(5)", "(6)", std::nullopt, 7, 7},
    {"composite", "(2|)", "(1|a)", "(4|z)", std::nullopt, 4, 4},
    {"bin", "(0000000000000000000000000000000A)(FFEEDDCCBBAA99887766554433221100)",
     "(00112233445566778899AABBCCDDEEFF)", "(0000000000000000000000000000000B)", std::nullopt, 3, 2},
    {"bits", "(1B)(1B51)", "(5)", "(7)", std::nullopt, 3, 2},
    {"nokey", "", "", "", "No primary key, so rows can't be matched", 0, 0},
    // Exact keys: the case-insensitive target holds ABC where the source holds abc.
    {"ci", "(abc)", "", "(ABC)", std::nullopt, 2, 2},
    // A zero byte, the separator byte, NULL against 'a', and NULL against the text \N.
    {"escapes", "", "(5)(6)(7)(8)", "", std::nullopt, 8, 8},
    // FLOATs that print alike (0.1 and 0.10000001) and the smallest DOUBLE against 0.
    {"floats", "", "(1)(3)", "", std::nullopt, 3, 3},
    {"only_src", "", "", "", "Not in dc_dst", 0, 0},
    {"pkdiff", "", "", "", "Primary key columns differ in dc_dst", 0, 0},
    {"missing_everywhere", "", "", "", "Not in dc_dst", 0, 0},
    {"gen", "", "", "", std::nullopt, 2, 2},
    {"only_cols", "", "", "", std::nullopt, 1, 1},
};

TEST_F(DataCompareTest, FixtureListsAndSkipTexts) {
    loadBoth();
    for (const auto& c : fixtureCases) {
        SCOPED_TRACE(c.table);
        TableDataDiff d = diff(c.table);
        EXPECT_EQ(d.table, c.table);
        EXPECT_EQ(show(d.onlyInSource), c.onlyInSource);
        EXPECT_EQ(show(d.changed), c.changed);
        EXPECT_EQ(show(d.onlyInTarget), c.onlyInTarget);
        EXPECT_EQ(d.skipped, c.skipped);
        EXPECT_EQ(d.sourceRows, c.sourceRows);
        EXPECT_EQ(d.targetRows, c.targetRows);
        // Holds for the skip reasons in this list. A table skipped for its size still reports its
        // key, as the row cap test shows.
        EXPECT_EQ(d.keyColumns.empty(), c.skipped.has_value());
        // A skipped table also has three empty lists, so isIdentical() must look at the skip text
        // too, or an uncompared table would pass as equal.
        EXPECT_EQ(d.isIdentical(),
                  !c.skipped && c.onlyInSource.empty() && c.changed.empty() && c.onlyInTarget.empty());
    }
    EXPECT_EQ(diff("composite").keyColumns, (std::vector<std::string>{"a", "b"}));
    // One key only in the source, three changed and one only in the target: 1 + 3 + 1 = 5.
    EXPECT_EQ(diff("ints").differenceCount(), 5);
}

TEST_F(DataCompareTest, SyncThenCompareAgainIsEmptyAndPtTableSyncAgrees) {
    loadBoth();
    const std::vector<std::string> tables = {"ints",    "composite", "bin", "bits",     "ci",
                                             "escapes", "floats",    "gen", "only_cols"};
    for (const auto& t : tables) {
        SCOPED_TRACE(t);
        TableDataDiff d = diff(t);
        // Batches of two keys, so several statements of each kind.
        std::vector<std::string> statements = DataCompare::syncSQL(d, *a, src, *b, dst, true, 2);
        EXPECT_EQ(statements.empty(), d.isIdentical());
        // The order of the statements matters: deletes come first, so a target-only key is gone
        // before a source key that collides with it is inserted.
        for (const auto& s : statements) b->query(s, 50000);
        TableDataDiff again = diff(t);
        EXPECT_TRUE(again.isIdentical())
            << show(again.onlyInSource) << " / " << show(again.changed) << " / " << show(again.onlyInTarget);
        EXPECT_EQ(again.sourceRows, again.targetRows);
        // Tables whose columns differ between the sides (generated, one-sided) are beyond pt-table-sync.
        if (test::havePtTableSync() && t != "ints" && t != "gen" && t != "only_cols") {
            // An empty print means the outside tool found no statement that it would still need to
            // run.
            EXPECT_EQ(test::ptTableSyncPrint(one, src, two, dst, t), "");
        }
    }
    // The zero byte travelled as itself, not as its display form.
    auto rows = b->query("SELECT HEX(t) FROM dc_dst.escapes WHERE id = 5", 10).rows;
    ASSERT_EQ(rows.size(), 1u);
    // These digits are the text zero, one 00 byte, then the text byte.
    EXPECT_EQ(rows[0][0],
              "7A65726F00627974"
              "65");
    // With a case-insensitive key, inserting abc while ABC was still there would only update that
    // row, and the later delete would leave one row instead of two.
    rows = b->query("SELECT k FROM dc_dst.ci", 10).rows;
    EXPECT_EQ(rows.size(), 2u);
}

TEST_F(DataCompareTest, StatementsOfASync) {
    loadBoth();
    TableDataDiff d = diff("bits");
    // The flag allows deletes and 100 is the batch size, large enough for one statement of each
    // kind. Changed key 5 and source-only keys 27 and 6993 share a single upsert.
    std::vector<std::string> s = DataCompare::syncSQL(d, *a, src, *b, dst, true, 100);
    // Deletes first; BIT keys as numbers, BIT values as numbers.
    std::vector<std::string> expected = {
        "DELETE FROM `dc_dst`.`bits` WHERE (`b`) IN ((7))",
        "INSERT INTO `dc_dst`.`bits` (`b`, `v`) VALUES (5, 'five'), (27, 'odd'), (6993, 'big') ON DUPLICATE "
        "KEY UPDATE "
        "`v` = VALUES(`v`)",
    };
    EXPECT_EQ(s, expected);

    // Without deletes only the upsert remains, and target-only key 7 stays.
    EXPECT_EQ(DataCompare::syncSQL(d, *a, src, *b, dst, false, 100).size(), 1u);
    TableDataDiff skipped = diff("nokey");
    EXPECT_TRUE(DataCompare::syncSQL(skipped, *a, src, *b, dst, true, 100).empty());

    // A key deleted from the source after the comparison yields nothing.
    TableDataDiff ints = diff("ints");
    // These are all the keys the diff lists as changed or source-only. Row values are read from
    // the source when syncSQL runs, not kept in the diff, so nothing is left to write.
    a->query("DELETE FROM dc_src.ints WHERE id IN (2, 3, 4, 5)", 50000);
    EXPECT_EQ(DataCompare::syncSQL(ints, *a, src, *b, dst, false, 100), std::vector<std::string>{});

    TableDataDiff bin = diff("bin");
    s = DataCompare::syncSQL(bin, *a, src, *b, dst, false, 1);
    // Two source-only keys and one changed key, at one key for each statement, make three.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(
        s[0],
        "INSERT INTO `dc_dst`.`bin` (`id`, `payload`) VALUES (X'0000000000000000000000000000000A', X'') ON "
        "DUPLICATE KEY UPDATE `payload` = VALUES(`payload`)");
}

// Checks the limit from both sides: exactly 2,000,000 rows are still compared, and one more row on
// the target alone is enough to skip the table.
TEST_F(DataCompareTest, RowCapOnEitherSide) {
    for (auto* s : {a.get(), b.get()}) {
        const char* schema = s == a.get() ? src : dst;
        s->query("DROP DATABASE IF EXISTS " + SQL::ident(schema), 50000);
        s->query("CREATE DATABASE " + SQL::ident(schema), 50000);
        s->query("CREATE TABLE " + SQL::qualified(schema, "big") + " (id BIGINT PRIMARY KEY)", 50000);
    }
    // The seq_1_to_2000000 table comes from MariaDB's Sequence engine, which produces the numbers
    // on demand under any schema name, so it is never created here.
    a->query("INSERT INTO dc_src.big SELECT seq FROM dc_src.seq_1_to_2000000", 50000);
    b->query("INSERT INTO dc_dst.big SELECT seq FROM dc_dst.seq_1_to_2000000", 50000);
    TableDataDiff d = diff("big");
    EXPECT_TRUE(d.isIdentical());
    EXPECT_EQ(d.sourceRows, 2000000);
    EXPECT_EQ(d.targetRows, 2000000);

    b->query("INSERT INTO dc_dst.big VALUES (2000001)", 50000);
    d = diff("big");
    EXPECT_EQ(d.skipped, "Too large to compare (more than 2,000,000 rows)");
    EXPECT_EQ(d.keyColumns, std::vector<std::string>{"id"});
    // None of these counts can be negative, so a zero sum means each of them is zero.
    EXPECT_EQ(d.sourceRows + d.targetRows + d.differenceCount(), 0);
}

TEST_F(DataCompareTest, ColumnsAndKeyAsTheServerHasThem) {
    loadBoth();
    auto cols = DataCompare::columns(*a, src, "ints");
    ASSERT_EQ(cols.size(), 4u);
    // The two flags are binary and generated, in that order. BIT counts as binary below, which is
    // why its keys are shown as hexadecimal digits.
    EXPECT_EQ(cols[3], (DataCompare::Column{"twice", false, true, "int"}));
    EXPECT_EQ(DataCompare::columns(*a, src, "bits")[0], (DataCompare::Column{"b", true, false, "bit"}));
    // An unknown table gives an empty list, not an error, and a table without a primary key does
    // the same below.
    EXPECT_TRUE(DataCompare::columns(*a, src, "nothing").empty());
    EXPECT_EQ(DataCompare::primaryKey(*a, src, "composite"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(DataCompare::primaryKey(*a, src, "nokey").empty());
}

}  // namespace
}  // namespace quarn
