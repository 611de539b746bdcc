// The diagram's model and layout as exact coordinates on small graphs.
#include "core/schema/er_diagram.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Makes a table in schema "s" with columns c0, c1 and so on, and one key from c0 for each
// reference. The keys name the schema "other", and the tests still expect them to link these
// tables, so the model goes by table name and not by schema.
TableInfo table(std::string name, std::vector<std::string> refs = {}, int columns = 1) {
    TableInfo t;
    t.schema = "s";
    t.name = std::move(name);
    for (int i = 0; i < columns; ++i)
        t.columns.push_back(ColumnInfo{"c" + std::to_string(i), "int", false, "", std::nullopt, "", ""});
    // Built from t.name, because the parameter name has already been moved from.
    for (auto& r : refs)
        t.foreignKeys.push_back(ForeignKey{"fk_" + t.name + "_" + r, {"c0"}, "other", r, {"c0"}});
    return t;
}

using Layout = std::map<std::string, ERDPoint>;

}  // namespace
// Defined outside the unnamed namespace, which is closed and reopened around it: GoogleTest finds
// PrintTo by argument-dependent lookup in the namespace of ERDPoint, and that lookup does not see
// into an unnamed one.
void PrintTo(const ERDPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
namespace {

TEST(ERDLayout, Heights) {
    // A card is 40 high plus 19 for a row: 2 columns give 40 + 2 * 19 = 78. It counts at least one
    // row, so 0 and 1 agree, and at most 15, so 20 columns are as high as 15.
    struct Case {
        int columns;
        double height;
    } cases[] = {{0, 59}, {1, 59}, {2, 78}, {14, 306}, {15, 325}, {20, 325}};
    for (auto& c : cases) EXPECT_EQ(ERDLayout::height(table("t", {}, c.columns)), c.height) << c.columns;
}

TEST(ERDLayout, SmallGraphs) {
    // The numbers follow from three distances: columns lie 320 apart, cards in a column have a gap
    // of 40, and a one-column card is 59 high, which gives steps of 99. A card of 20 columns is
    // 325 high, hence 365. The root is the table with the most links in either direction, with
    // ties going to the smaller name, and its neighbours stand in the next column in name order.
    struct Case {
        const char* name;
        std::vector<TableInfo> tables;
        Layout expected;
    } cases[] = {
        {"empty", {}, {}},
        {"chain a → b → c: b is the root",
         {table("a", {"b"}), table("b", {"c"}), table("c")},
         {{"b", {0, 0}}, {"a", {320, 0}}, {"c", {320, 99}}}},
        {"star around hub",
         {table("hub"), table("s1", {"hub"}), table("s2", {"HUB"}), table("s3", {"hub"}, 20)},
         {{"hub", {0, 0}}, {"s1", {320, 0}}, {"s2", {320, 99}}, {"s3", {320, 198}}}},
        {"cycle of two: the smaller name is the root",
         {table("y", {"x"}), table("x", {"y"})},
         {{"x", {0, 0}}, {"y", {320, 0}}}},
        {"cycle of three",
         {table("a", {"b"}), table("b", {"c"}), table("c", {"a"})},
         {{"a", {0, 0}}, {"b", {320, 0}}, {"c", {320, 99}}}},
        {"unlinked tables: a self reference and a missing table",
         {table("d", {"d"}), table("c", {"nowhere"}), table("b"), table("a")},
         {{"a", {0, 0}}, {"b", {320, 0}}, {"c", {640, 0}}, {"d", {0, 99}}}},
        {"a tall card pushes the next one 365 down",
         {table("p"), table("k1", {"p"}, 20), table("k2", {"p"})},
         {{"p", {0, 0}}, {"k1", {320, 0}}, {"k2", {320, 365}}}},
        {"components by size, then the grid",
         {table("z1", {"z2"}), table("z2"), table("m1", {"m2"}), table("m2", {"m3"}), table("m3"),
          table("lone")},
         // m-block: columns 0 (m2) and 1 (m1, m3) → 99 + 59 + 40 = 198, + 80; z-block: 99 + 80.
         {{"m2", {0, 0}},
          {"m1", {320, 0}},
          {"m3", {320, 99}},
          {"z1", {0, 278}},
          {"z2", {320, 278}},
          {"lone", {0, 457}}}},
        {"Users and users: the first wins", {table("Users"), table("users")}, {{"Users", {0, 0}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout got = ERDLayout::layout(ERDModel(c.tables));
        // The loop below visits just the expected names, so the count is what catches a table
        // placed in excess.
        EXPECT_EQ(got.size(), c.expected.size());
        for (auto& [name, p] : c.expected) {
            // Asserted before got[name], which would otherwise insert a point at a missing name
            // and compare that.
            ASSERT_TRUE(got.count(name)) << name;
            EXPECT_EQ(got[name], p) << name << " at " << got[name].x << "," << got[name].y;
        }
    }
}

TEST(ERDLayout, GridColumns) {
    // The column counts fit the square root of the table count, rounded up, with three as the
    // least: 10 tables have a root of about 3.16 and get 4 columns.
    struct Case {
        int tables;
        std::size_t columns;
    } cases[] = {{1, 3}, {4, 3}, {9, 3}, {10, 4}, {17, 5}};
    for (auto& c : cases) {
        std::vector<TableInfo> tables;
        // Counting from 100 keeps the digits equal in length, so name order is number order. With
        // t2 and t10 the grid would put t10 first.
        for (int i = 0; i < c.tables; ++i) tables.push_back(table("t" + std::to_string(100 + i)));
        Layout got = ERDLayout::layout(ERDModel(tables));
        std::set<double> xs;
        for (auto& [_, p] : got) xs.insert(p.x);
        // One table cannot fill three columns, hence the minimum with the number of tables.
        EXPECT_EQ(xs.size(), std::min<std::size_t>(c.columns, static_cast<std::size_t>(c.tables)))
            << c.tables;
        EXPECT_EQ(got.at("t100"), (ERDPoint{0, 0}));
        // The table after a full first row has to start the second one: with 10 tables and 4
        // columns that is t104 at 99. For a single table 3 % 1 is 0, which leads back to t100 at
        // height 0.
        EXPECT_EQ(got.at("t" + std::to_string(100 + c.columns % c.tables)).y,
                  c.tables > static_cast<int>(c.columns) ? 99 : 0);
    }
}

TEST(ERDLayout, ComponentsOfFiveThreeThree) {
    // Five around e1, three around b1 and three around c1: the five first, then b's, then c's.
    std::vector<TableInfo> tables = {table("c1"),         table("c2", {"c1"}), table("c3", {"c1"}),
                                     table("b1"),         table("b2", {"b1"}), table("b3", {"b1"}),
                                     table("e1"),         table("e2", {"e1"}), table("e3", {"e1"}),
                                     table("e4", {"e1"}), table("e5", {"e1"})};
    Layout got = ERDLayout::layout(ERDModel(tables));
    EXPECT_EQ(got.at("e1"), (ERDPoint{0, 0}));
    // The neighbours e2 to e5 fill the second column at 0, 99, 198 and 297.
    EXPECT_EQ(got.at("e5"), (ERDPoint{320, 297}));
    const double afterFive = 4 * 99 + 80;  // the tallest column, then the gap of 80
    // Worked out, b1 is at 4 * 99 + 80 = 476 and c1 at 476 + 2 * 99 + 80 = 754. Both groups have
    // three tables, so the name decides, although c1 comes first in the input.
    EXPECT_EQ(got.at("b1"), (ERDPoint{0, afterFive}));
    EXPECT_EQ(got.at("b3"), (ERDPoint{320, afterFive + 99}));
    EXPECT_EQ(got.at("c1"), (ERDPoint{0, afterFive + 2 * 99 + 80}));
}

TEST(ERDModel, EdgesNeighbourhoodAndRelated) {
    // Four references make three edges, because "missing" is not among the tables.
    ERDModel model({table("orders", {"Customers", "missing"}), table("customers"), table("lines", {"orders"}),
                    table("self", {"self"}), table("notes")});
    ASSERT_EQ(model.edges.size(), 3u);
    // An edge keeps the spelling of the reference, Customers, although the table is called
    // customers.
    EXPECT_EQ(model.edges[0], (ERDModel::Edge{"orders", {"c0"}, "Customers", {"c0"}, "fk_orders_Customers"}));
    EXPECT_EQ(model.edges[2].from, "self");

    // Both directions count: Customers is referenced by orders, and lines refers to it. A self
    // reference makes a table related to itself.
    EXPECT_EQ(model.related("ORDERS"), (std::set<std::string>{"Customers", "lines"}));
    EXPECT_EQ(model.related("self"), (std::set<std::string>{"self"}));
    EXPECT_TRUE(model.related("notes").empty());

    // Keeps the named table and its direct neighbours in the order of the model, which puts orders
    // first. The edge from lines is dropped, as one of its ends is outside.
    ERDModel near = model.neighborhood("Customers");
    ASSERT_EQ(near.tables.size(), 2u);
    EXPECT_EQ(near.tables[0].name, "orders");
    EXPECT_EQ(near.tables[1].name, "customers");
    EXPECT_EQ(near.edges.size(), 1u);
    EXPECT_EQ(model.neighborhood("Orders").tables.size(), 3u);
    // An unknown name gives an empty model and not an error.
    EXPECT_TRUE(model.neighborhood("nope").tables.empty());
}

}  // namespace
}  // namespace quarn
