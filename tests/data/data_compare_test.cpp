// The pure parts of comparison and transfer: key order, key texts, value texts, plan and result records.
#include "core/data/data_compare.h"

#include <gtest/gtest.h>

#include "core/data/data_transfer.h"

namespace quarn {
namespace {

using DataCompare::Column;

// Exercises the comparison and transfer helpers that need no server: sorting of key rows, packing
// a key into one text and back, SQL literals and column expressions, and the values derived from
// diffs, plans and results. Most tests walk a table of named cases, with the name traced so that a
// failure identifies its case. Key rows are built from C strings, where a null pointer becomes a
// NULL part and an empty string stays an empty text.
KeyRow row(std::initializer_list<const char*> parts) {
    KeyRow r;
    for (const char* p : parts) r.emplace_back(p ? std::optional<std::string>(p) : std::nullopt);
    return r;
}

TEST(DataCompare, KeyOrder) {
    struct Case {
        const char* name;
        std::vector<KeyRow> input, expected;
    };
    // Parts that both read as numbers compare by value, so 9 comes before 10 and 1e3 counts as
    // 1000; other texts compare by code point. Later parts matter only when the earlier ones are
    // equal. Equal rows keep their input order, which the two spellings of the accented letter
    // show.
    const std::vector<Case> cases = {
        {"numbers by value", {row({"10"}), row({"9"}), row({"2"})}, {row({"2"}), row({"9"}), row({"10"})}},
        {"texts by code point", {row({"b"}), row({"B"}), row({"a"})}, {row({"B"}), row({"a"}), row({"b"})}},
        {"a number and a text", {row({"x"}), row({"10"})}, {row({"10"}), row({"x"})}},
        {"second part decides", {row({"1", "b"}), row({"1", "a"})}, {row({"1", "a"}), row({"1", "b"})}},
        {"negative and exponent",
         {row({"1e3"}), row({"-5"}), row({"0.5"})},
         {row({"-5"}), row({"0.5"}), row({"1e3"})}},
        {"canonically equivalent texts keep their order",
         {row({"e\xCC\x81"}), row({"\xC3\xA9"}), row({"d"})},
         {row({"d"}), row({"e\xCC\x81"}), row({"\xC3\xA9"})}},
        {"none counts as the empty text", {row({"a"}), row({nullptr})}, {row({nullptr}), row({"a"})}},
        {"nan is a text", {row({"nan"}), row({"1"}), row({"m"})}, {row({"1"}), row({"m"}), row({"nan"})}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sort works in place, so it gets a copy and the case table stays constant.
        std::vector<KeyRow> rows = c.input;
        DataCompare::sortKeys(rows);
        EXPECT_EQ(rows, c.expected);
    }
}

TEST(DataCompare, KeyOrderIsConsistentOnMixedKeys) {
    // Numbers against texts would make the plain part order cyclic ("10" < "9a" < "9" < "10");
    // the sort must still put every row somewhere, numbers first.
    std::vector<KeyRow> rows;
    // Here 10 and 1e1 are the same number and must keep this order, while 07 counts as 7 and goes
    // before 9. The text 9a is not a number, so it sorts among the texts, after the empty text and
    // the plus sign.
    for (const char* k : {"9a", "10", "9", "+", "1e1", "07", "x", "", "-1"}) rows.push_back(row({k}));
    DataCompare::sortKeys(rows);
    std::vector<std::string> got;
    for (const auto& r : rows) got.push_back(*r[0]);
    EXPECT_EQ(got, (std::vector<std::string>{"-1", "07", "9", "10", "1e1", "", "+", "9a", "x"}));
}

TEST(DataCompare, KeyTextsRoundTrip) {
    // The parts include the separator byte, empty texts, NULL, and texts made of a letter N or
    // digits with a colon, none of which may be mistaken for structure. The literal is split after
    // the 1F escape because a hexadecimal escape would otherwise take in the following b.
    const std::vector<KeyRow> keys = {row({"1"}),
                                      row({"a\x1F"
                                           "b",
                                           ""}),
                                      row({"", ""}),
                                      row({"N", "3:abc"}),
                                      row({std::string("z\0z", 3).c_str()}),
                                      row({"12:x", nullptr})};
    // Going there and back must restore the exact parts, including how many there are and which of
    // them are NULL.
    for (const auto& k : keys) EXPECT_EQ(DataCompare::keyParts(DataCompare::keyText(k)), k);
    // Parts that join alike stay apart.
    EXPECT_NE(DataCompare::keyText(row({"a\x1F", "b"})), DataCompare::keyText(row({"a",
                                                                                   "\x1F"
                                                                                   "b"})));
}

TEST(DataCompare, Values) {
    struct Case {
        const char* name;
        std::optional<std::string> cell;
        Column column;
        std::string expected;
    };
    // The first flag marks a binary column, whose cells arrive as hexadecimal digits. BIT is
    // binary as well, but its type name selects a decimal number instead of a hexadecimal literal.
    const Column text{"t", false, false, "varchar"}, blob{"b", true, false, "varbinary"},
        bit{"b", true, false, "bit"};
    // An odd number of digits gets a leading zero, so ABC becomes 0ABC and stays whole bytes. For
    // BIT, 1B51 is 4096 + 2816 + 80 + 1 = 6993, and 64 ones give the largest unsigned 64-bit
    // number, which a signed conversion could not hold. NULL is written bare for every type,
    // unlike an empty text.
    const std::vector<Case> cases = {
        {"NULL", std::nullopt, text, "NULL"},
        {"NULL binary", std::nullopt, blob, "NULL"},
        {"number as text", "42", {"n", false, false, "int"}, "'42'"},
        {"quote", "O'Brien", text, "'O''Brien'"},
        {"backslash and line feed", "a\\b\nc", text, "'a\\\\b\\nc'"},
        {"zero byte", std::string("a\0b", 3), text, "'a\\0b'"},
        {"empty text", "", text, "''"},
        {"even hex", "89504E47", blob, "X'89504E47'"},
        {"odd hex", "ABC", blob, "X'0ABC'"},
        {"empty binary", "", blob, "X''"},
        {"bit five", "5", bit, "5"},
        {"bit 6993", "1B51", bit, "6993"},
        {"bit 64 ones", "FFFFFFFFFFFFFFFF", bit, "18446744073709551615"},
        {"bit zero", "0", bit, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function takes an optional view, so the cell is converted by hand; the view points
        // into the case, which outlives the call.
        EXPECT_EQ(
            DataCompare::value(c.cell ? std::optional<std::string_view>(*c.cell) : std::nullopt, c.column),
            c.expected);
    }
}

TEST(DataCompare, ColumnTexts) {
    // A backtick inside a column name is doubled, or it would end the quoted name early.
    EXPECT_EQ(DataCompare::text({"a`b", false, false, "int"}), "CAST(`a``b` AS CHAR)");
    EXPECT_EQ(DataCompare::text({"p", true, false, "blob"}), "HEX(`p`)");
    // A FLOAT is widened to DOUBLE before it becomes text, because its own short form can print
    // two different values alike.
    EXPECT_EQ(DataCompare::text({"f", false, false, "float"}), "CAST(CAST(`f` AS DOUBLE) AS CHAR)");
    // The read expression keeps the number as it is, without the cast to text, and a DOUBLE needs
    // no widening.
    EXPECT_EQ(DataCompare::readExpression({"f", false, false, "float"}), "CAST(`f` AS DOUBLE)");
    EXPECT_EQ(DataCompare::readExpression({"d", false, false, "double"}), "`d`");
    EXPECT_EQ(DataTransfer::binaryTypes().size(), 16u);
    EXPECT_TRUE(DataTransfer::binaryTypes().count("geomcollection"));
    EXPECT_FALSE(DataTransfer::binaryTypes().count("text"));
}

TEST(DataCompare, DerivedValuesOfADiff) {
    TableDataDiff d;
    d.table = "t";
    // With no differences and no skip text, a fresh diff counts as identical.
    EXPECT_TRUE(d.isIdentical());
    d.onlyInSource = {row({"1"}), row({"2"})};
    d.changed = {row({"3"}), row({"4"}), row({"5"})};
    d.onlyInTarget = {row({"6"})};
    // Two, three and one keys add up to 6. The lists have different lengths, so leaving one out
    // would change the sum.
    EXPECT_EQ(d.differenceCount(), 6);
    EXPECT_FALSE(d.isIdentical());
    TableDataDiff skipped;
    // A skipped table has no counted differences and yet is not identical, so a zero count alone
    // does not prove that two tables match.
    skipped.skipped = "Not in x";
    EXPECT_FALSE(skipped.isIdentical());
    EXPECT_EQ(skipped.differenceCount(), 0);
    EXPECT_EQ(d.id(), "t");
}

TEST(DataTransfer, PlanRecords) {
    using E = TransferPlan::Existing;
    for (E e : TransferPlanExisting::allCases)
        EXPECT_EQ(TransferPlanExisting::fromRawValue(TransferPlanExisting::rawValue(e)), e);
    // Raw values are matched with regard to case, and an unknown one gives no value instead of a
    // default.
    EXPECT_EQ(TransferPlanExisting::fromRawValue("Skip"), std::nullopt);
    EXPECT_EQ(TransferPlanExisting::label(E::skip), "Skip tables that already exist");
    EXPECT_EQ(TransferPlanExisting::label(E::replace), "Drop and recreate them");
    EXPECT_EQ(TransferPlanExisting::label(E::append), "Add rows to them");

    TransferResult r;
    // A result without tables totals zero. Below, the table copied as structure only adds nothing:
    // 10 + 0 + 5 = 15.
    EXPECT_EQ(r.totalRows(), 0);
    r.tables = {{"a", 10, {}}, {"b", 0, "Structure only"}, {"c", 5, {}}};
    EXPECT_EQ(r.totalRows(), 15);
}

TEST(DataTransfer, SameTarget) {
    struct Case {
        const char* name;
        std::string host2;
        std::int64_t port2;
        std::string db2;
        std::string sshHost1, sshHost2;
        bool sshOn2;
        bool expected;
    };
    // The source is always Shop on db, port 3306. Database names match without regard to case, so
    // shop is the same target, while a different host text, port or SSH setting makes another one.
    // Stored SSH host names count even when SSH is off.
    const std::vector<Case> cases = {
        {"names differing in case", "db", 3306, "shop", "", "", false, true},
        {"localhost and 127.0.0.1", "127.0.0.1", 3306, "Shop", "", "", false, false},
        {"another port", "db", 3307, "Shop", "", "", false, false},
        {"one goes through SSH", "db", 3306, "Shop", "", "jump", true, false},
        {"SSH off, different SSH hosts stored", "db", 3306, "Shop", "a", "b", false, false},
        {"another database", "db", 3306, "Shop2", "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh plan, so no SSH setting carries over from the case before.
        TransferPlan p;
        p.source.host = "db";
        p.source.port = 3306;
        p.sourceDB = "Shop";
        p.source.ssh.host = c.sshHost1;
        p.target.host = c.host2;
        p.target.port = c.port2;
        p.targetDB = c.db2;
        p.target.ssh.host = c.sshHost2;
        p.target.ssh.enabled = c.sshOn2;
        EXPECT_EQ(p.isSameTarget(), c.expected);
    }
}

}  // namespace
}  // namespace quarn
