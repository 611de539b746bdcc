// Schema comparison on hand-built snapshots: every change kind with its details and statements,
// the order of the changes and of the script, the squashed form, destructive flags, and the rules
// that keep a script safe: nothing dropped that could not be read, names that the target compares
// ignoring case, foreign keys dropped first and added last, views after the views they read,
// triggers in their firing order.
#include "core/schema/schema_compare.h"

#include <gtest/gtest.h>

#include "core/model/record_support.h"
#include "schema/design_builders.h"

namespace quarn {
namespace {

using test::loadedColumn;
using test::loadedIndex;
using test::loadedKey;
using K = SchemaChange::Kind;
using A = SchemaChange::Action;

// Builds a design with name and originalName set alike. The schema stays unset until snapshot()
// fills it in; a design put into a snapshot by hand needs it set separately.
TableDesign design(std::string name, std::vector<ColumnDef> columns, std::vector<IndexDef> indexes = {},
                   std::vector<ForeignKeyDef> keys = {}) {
    TableDesign d;
    d.name = name;
    d.originalName = name;
    d.columns = std::move(columns);
    d.indexes = std::move(indexes);
    d.foreignKeys = std::move(keys);
    return d;
}
// The smallest useful table: one NOT NULL column and a primary key on it. The type is a parameter
// so that two sides can differ in just that, such as int against bigint.
TableDesign idTable(std::string name, std::string type = "int") {
    return design(std::move(name), {loadedColumn("id", std::move(type))},
                  {loadedIndex(IndexDef::Kind::primary, "PRIMARY", {"id"})});
}

// Builds a snapshot as if it had been read from the given schema. View options, trigger order and
// the sets of unreadable, cut or unlisted things stay at their defaults; a test that needs them
// sets them afterwards.
SchemaSnapshot snapshot(std::string schema, std::vector<TableDesign> tables = {},
                        std::map<std::string, std::string> views = {},
                        std::map<std::string, std::string> routines = {}) {
    SchemaSnapshot s;
    s.schema = schema;
    for (auto& t : tables) {
        // The design has to name the schema it is filed under, as a loaded one would.
        t.schema = schema;
        // Emplace keeps the first entry, so a second table of the same name in the list is
        // ignored.
        s.tables.emplace(t.name, t);
    }
    s.views = std::move(views);
    s.routines = std::move(routines);
    return s;
}

// The source's table is in src, yet the statement names `dst`: statements are written for the
// target.
const std::string create_t =
    "CREATE TABLE `dst`.`t` (\n  `id` int NOT NULL,\n  PRIMARY KEY (`id`)\n) ENGINE=InnoDB DEFAULT "
    "CHARSET=utf8mb4";

// Each case gives two snapshots and the complete list of changes expected from them, in order and
// with details and statements, so an extra or misplaced change fails too.
TEST(SchemaCompare, ChangeKinds) {
    // One key with ON DELETE CASCADE and one without a rule. In the expected statement the missing
    // rules are spelled out as RESTRICT. Both keys are left out of CREATE TABLE and added by one
    // ALTER, so the new table does not depend on the tables it references being there already.
    TableDesign withKeys = design("orders", {loadedColumn("id", "int"), loadedColumn("customer_id", "int")},
                                  {loadedIndex(IndexDef::Kind::index, "ix_c", {"customer_id"})},
                                  {loadedKey("fk_a", {"customer_id"}, "customers", {"id"}, "CASCADE"),
                                   loadedKey("fk_b", {"id"}, "x", {"id"})});
    // Serves as the target with one column more than the source, which makes the change a loss of
    // data, marked as such in its detail.
    TableDesign wider = idTable("t");
    wider.columns.push_back(loadedColumn("note", "text", true));
    SchemaSnapshot unreadable = snapshot("src");
    // The entries are kind:name and appear in no map: the object is known to exist but its text is
    // not. In the target that means a change without statements, since absence from the source's
    // map is no proof that the object is gone.
    unreadable.unreadable = {"procedure:p", "view:v"};
    SchemaSnapshot cut = snapshot("src");
    // Here the entries are bare kinds, not single objects. A list that was cut says nothing about
    // the objects missing from it, so drops of these kinds are withheld.
    cut.incomplete = {"procedure", "table", "view"};
    SchemaSnapshot sensitive = snapshot("dst", {idTable("orders")});
    SchemaSnapshot insensitive = sensitive;
    // The flag is set on the target's copy only, because the target's rule decides. With it,
    // Orders and orders are one table and ALTER addresses it by the target's spelling, `orders`;
    // without it, the same pair is a drop and a create.
    insensitive.caseInsensitiveNames = true;
    SchemaSnapshot::ViewOptions merge{"MERGE", "DEFINER", "NONE"}, invoker{"MERGE", "INVOKER", "CASCADED"};
    // The two bodies differ only in case and spaces, so the body adds no detail of its own and the
    // change comes from the options alone.
    SchemaSnapshot viewsSource = snapshot("src", {}, {{"v", "select 1"}});
    viewsSource.viewOptions["v"] = invoker;
    SchemaSnapshot viewsTarget = snapshot("dst", {}, {{"v", "SELECT  1"}});
    // Against the source's options, the algorithm is equal and goes unmentioned, while security
    // and check option give one detail each. The statement still names the algorithm, since
    // replacing a view without it would lose it.
    viewsTarget.viewOptions["v"] = merge;

    // The name goes into the failure trace; it is the quickest way to find the failing case in a
    // long table.
    struct Case {
        const char* name;
        SchemaSnapshot source, target;
        std::vector<SchemaChange> expected;
    } cases[] = {
        {"identical",
         snapshot("src", {idTable("t")}, {{"v", "select 1"}},
                  {{"procedure:p", "CREATE PROCEDURE p() SELECT 1"}}),
         snapshot("dst", {idTable("t")}, {{"v", "select 1"}},
                  {{"procedure:p", "CREATE PROCEDURE p() SELECT 1"}}),
         {}},
        {"table only in the target",
         snapshot("src"),
         snapshot("dst", {idTable("t")}),
         {{K::table, "t", A::drop, {"Only exists in dst"}, {"DROP TABLE `dst`.`t`"}}}},
        {"table only in the source",
         snapshot("src", {idTable("t")}),
         snapshot("dst"),
         {{K::table, "t", A::create, {"1 column, 1 index, 0 foreign keys"}, {create_t}}}},
        {"new table with keys: created without them, keys added apart",
         snapshot("src", {withKeys}),
         snapshot("dst"),
         {{K::table,
           "orders",
           A::create,
           {"2 columns, 1 index, 2 foreign keys"},
           {"CREATE TABLE `dst`.`orders` (\n  `id` int NOT NULL,\n  `customer_id` int NOT NULL,\n  KEY "
            "`ix_c` (`customer_id`)\n) "
            "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
            "ALTER TABLE `dst`.`orders`\n"
            "  ADD CONSTRAINT `fk_a` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE "
            "CASCADE ON UPDATE RESTRICT,\n"
            "  ADD CONSTRAINT `fk_b` FOREIGN KEY (`id`) REFERENCES `x` (`id`) ON DELETE RESTRICT ON UPDATE "
            "RESTRICT"}}}},
        {"column removed",
         snapshot("src", {idTable("t")}),
         snapshot("dst", {wider}),
         {{K::table,
           "t",
           A::alter,
           {"\u2212 column note (data in it is lost)"},
           {"ALTER TABLE `dst`.`t`\n  DROP COLUMN `note`"}}}},
        {"column type changed",
         snapshot("src", {idTable("t", "bigint")}),
         snapshot("dst", {idTable("t")}),
         {{K::table,
           "t",
           A::alter,
           {"~ column id: int \u2192 bigint"},
           {"ALTER TABLE `dst`.`t`\n  CHANGE COLUMN `id` `id` bigint NOT NULL"}}}},
        {"names differing in case on a case-sensitive target: two tables",
         snapshot("src", {idTable("Orders")}),
         sensitive,
         {{K::table, "orders", A::drop, {"Only exists in dst"}, {"DROP TABLE `dst`.`orders`"}},
          {K::table,
           "Orders",
           A::create,
           {"1 column, 1 index, 0 foreign keys"},
           {"CREATE TABLE `dst`.`Orders` (\n  `id` int NOT NULL,\n  PRIMARY KEY (`id`)\n) ENGINE=InnoDB "
            "DEFAULT CHARSET=utf8mb4"}}}},
        {"names differing in case on a case-insensitive target: one table",
         snapshot("src", {idTable("Orders")}),
         insensitive,
         {}},
        {"one table ignoring case, changed, never renamed",
         snapshot("src", {idTable("Orders", "bigint")}),
         insensitive,
         {{K::table,
           "Orders",
           A::alter,
           {"~ column id: int \u2192 bigint"},
           {"ALTER TABLE `dst`.`orders`\n  CHANGE COLUMN `id` `id` bigint NOT NULL"}}}},
        {"view bodies equal but for case and white space",
         snapshot("src", {}, {{"v", "select  a\n from t"}}),
         snapshot("dst", {}, {{"v", " SELECT a FROM T "}}),
         {}},
        {"view body differs",
         snapshot("src", {}, {{"v", "select 2"}}),
         snapshot("dst", {}, {{"v", "select 1"}}),
         {{K::view,
           "v",
           A::alter,
           {"Definition differs"},
           {"CREATE OR REPLACE VIEW `dst`.`v` AS select 2"}}}},
        {"view only in the source",
         snapshot("src", {}, {{"v", "select 1"}}),
         snapshot("dst"),
         {{K::view, "v", A::create, {}, {"CREATE OR REPLACE VIEW `dst`.`v` AS select 1"}}}},
        {"view only in the target",
         snapshot("src"),
         snapshot("dst", {}, {{"v", "select 1"}}),
         {{K::view, "v", A::drop, {"Only exists in dst"}, {"DROP VIEW IF EXISTS `dst`.`v`"}}}},
        {"view options compared and kept",
         viewsSource,
         viewsTarget,
         {{K::view,
           "v",
           A::alter,
           {"~ sql security DEFINER \u2192 INVOKER", "~ check option NONE \u2192 CASCADED"},
           {"CREATE OR REPLACE ALGORITHM=MERGE SQL SECURITY INVOKER VIEW `dst`.`v` AS select 1 WITH CASCADED "
            "CHECK OPTION"}}}},
        {"procedure changed",
         snapshot("src", {}, {}, {{"procedure:p", "CREATE PROCEDURE p() SELECT 2"}}),
         snapshot("dst", {}, {}, {{"procedure:p", "CREATE PROCEDURE p() SELECT 1"}}),
         {{K::procedure,
           "p",
           A::alter,
           {"Definition differs"},
           {"DROP PROCEDURE IF EXISTS `dst`.`p`", "CREATE PROCEDURE p() SELECT 2"}}}},
        {"routines only on one side",
         snapshot("src", {}, {}, {{"function:f", "CREATE FUNCTION f() RETURNS int RETURN 1"}}),
         snapshot("dst", {}, {},
                  {{"event:e", "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1"},
                   {"trigger:tr", "CREATE TRIGGER tr"}}),
         {{K::event, "e", A::drop, {"Only exists in dst"}, {"DROP EVENT IF EXISTS `dst`.`e`"}},
          {K::trigger, "tr", A::drop, {"Only exists in dst"}, {"DROP TRIGGER IF EXISTS `dst`.`tr`"}},
          {K::function, "f", A::create, {}, {"CREATE FUNCTION f() RETURNS int RETURN 1"}}}},
        {"keys that name no kind are skipped",
         snapshot("src", {}, {},
                  {{"nocolon", "x"}, {":x", "x"}, {"table:t", "x"}, {"proc:p", "x"}, {"view:", "x"}}),
         snapshot("dst"),
         {}},
        {"unreadable in the source: nothing dropped, nothing created",
         unreadable,
         snapshot("dst", {}, {{"v", "select 1"}}, {{"procedure:p", "CREATE PROCEDURE p() SELECT 1"}}),
         {{K::procedure,
           "p",
           A::drop,
           {"Not dropped: the source's definition could not be read (no privilege to show it)"},
           {}},
          {K::view,
           "v",
           A::drop,
           {"Not dropped: the source's definition could not be read (no privilege to show it)"},
           {}}}},
        {"unreadable in the target: not compared",
         snapshot("src", {}, {}, {{"procedure:p", "CREATE PROCEDURE p() SELECT 1"}}),
         [] {
             // snapshot() has no parameter for this set, so the case builds its target in place.
             // The source holds a readable p, but overwriting a target text that nobody could read
             // would be blind, so the change has a reason and no statements.
             SchemaSnapshot s = snapshot("dst");
             s.unreadable = {"procedure:p"};
             return s;
         }(),
         {{K::procedure,
           "p",
           A::alter,
           {"Not compared: the target's definition could not be read (no privilege to show it)"},
           {}}}},
        {"lists cut at the row limit: no drops",
         cut,
         snapshot("dst", {idTable("t")}, {{"v", "select 1"}}, {{"procedure:p", "x"}}),
         {{K::procedure,
           "p",
           A::drop,
           {"Not dropped: the list of procedures was cut at its row limit, so this one may exist on the "
            "other side"},
           {}},
          {K::view,
           "v",
           A::drop,
           {"Not dropped: the list of views was cut at its row limit, so this one may exist on the other "
            "side"},
           {}},
          {K::table,
           "t",
           A::drop,
           {"Not dropped: the list of tables was cut at its row limit, so this one may exist on the other "
            "side"},
           {}}}},
        {"kinds the source account may not list: no drops, the rest compared",
         [] {
             // The procedure p is in both maps although procedures are marked as unlisted. What
             // was seen is still compared, so p is altered, while q, known only from the target,
             // is withheld.
             SchemaSnapshot s = snapshot("src", {}, {}, {{"procedure:p", "CREATE PROCEDURE p() SELECT 2"}});
             s.unlisted = {"event", "function", "procedure", "trigger"};
             return s;
         }(),
         snapshot("dst", {}, {},
                  {{"event:e", "x"},
                   {"function:f", "x"},
                   {"procedure:p", "CREATE PROCEDURE p() SELECT 1"},
                   {"procedure:q", "x"},
                   {"trigger:t", "x"}}),
         {{K::event,
           "e",
           A::drop,
           {"Not compared: the source's account may not list its events (no EVENT privilege on the schema)"},
           {}},
          {K::function,
           "f",
           A::drop,
           {"Not compared: the source's account may not list its routines (no EXECUTE, ALTER ROUTINE or "
            "CREATE ROUTINE privilege on the schema)"},
           {}},
          {K::procedure,
           "q",
           A::drop,
           {"Not compared: the source's account may not list its routines (no EXECUTE, ALTER ROUTINE or "
            "CREATE ROUTINE privilege on the schema)"},
           {}},
          {K::trigger,
           "t",
           A::drop,
           {"Not compared: the source's account may not list its triggers (no TRIGGER privilege on the "
            "schema)"},
           {}},
          {K::procedure,
           "p",
           A::alter,
           {"Definition differs"},
           {"DROP PROCEDURE IF EXISTS `dst`.`p`", "CREATE PROCEDURE p() SELECT 2"}}}},
        {"a kind the target account may not list: nothing created",
         snapshot("src", {}, {}, {{"trigger:t", "x"}, {"event:e", "y"}}),
         [] {
             SchemaSnapshot s = snapshot("dst");
             // Only triggers are closed to this account. The new trigger is withheld, as one of
             // that name might already exist, while the new event is created as usual from the
             // source's text.
             s.unlisted = {"trigger"};
             return s;
         }(),
         {{K::trigger,
           "t",
           A::create,
           {"Not compared: the target's account may not list its triggers (no TRIGGER privilege on the "
            "schema)"},
           {}},
          {K::event, "e", A::create, {}, {"y"}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = SchemaCompare::diff(c.source, c.target);
        EXPECT_EQ(got, c.expected);
        // The rule for the whole table: a change that runs nothing must not be shown as
        // destructive, even when its action is a drop.
        for (auto& change : got)
            EXPECT_FALSE(change.statements.empty() && change.isDestructive()) << change.id();
    }
}

// Checks only the sequence, with names chosen so that sorting by name, by kind and by action would
// give different results.
TEST(SchemaCompare, ChangeOrder) {
    // Against the target below, u is new, b changes its type, a changes its body and p is new.
    SchemaSnapshot source = snapshot("src", {idTable("u"), idTable("b")}, {{"a", "select 2"}},
                                     {{"procedure:p", "CREATE PROCEDURE p() SELECT 1"}});
    // Five objects of different kinds share the name v to show how equal names are ordered.
    SchemaSnapshot target =
        snapshot("dst", {idTable("t"), idTable("b", "bigint")},
                 {{"a", "select 1"}, {"w", "select 1"}, {"v", "select 1"}},
                 {{"procedure:v", "x"}, {"trigger:v", "x"}, {"event:v", "x"}, {"function:v", "x"}});
    std::vector<std::string> ids;
    for (auto& c : SchemaCompare::diff(source, target))
        ids.push_back(std::string(rawValue(c.action)) + " " + c.id());
    // Objects other than tables are dropped first, by name, and under the equal name v the view
    // precedes event, function, procedure and trigger. The view w therefore follows trigger v.
    // Table t is dropped after them, then tables are altered or created by name (b, u), then come
    // views and last the routines, which may refer to what was made before them.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"drop view:v", "drop event:v", "drop function:v", "drop procedure:v",
                                        "drop trigger:v", "drop view:w", "drop table:t", "alter table:b",
                                        "create table:u", "alter view:a", "create procedure:p"}));
}

TEST(SchemaCompare, ViewsAfterTheViewsTheyRead) {
    // By name the order would be a_top, b, m_mid, z_base, and a_top would be created before the
    // view it reads. The name b stands without backticks in m_mid, so both spellings have to count
    // as a reference.
    SchemaSnapshot source = snapshot("src", {},
                                     {{"a_top", "select * from `m_mid`"},
                                      {"m_mid", "select * from `z_base` join b"},
                                      {"z_base", "select 1"},
                                      {"b", "select 2"}});
    std::vector<std::string> names;
    for (auto& c : SchemaCompare::diff(source, snapshot("dst"))) names.push_back(c.name);
    // b and z_base read no other view and come first, by name. m_mid needs both of them, and a_top
    // needs m_mid.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "z_base", "m_mid", "a_top"}));
}

TEST(SchemaCompare, TriggersKeepTheirFiringOrder) {
    using O = SchemaSnapshot::TriggerOrder;
    // Puts the body right after FOR EACH ROW, the place where PRECEDES or FOLLOWS belongs. The
    // expected statements below use the same helper with the clause at the start of the body.
    auto text = [](const std::string& name, const std::string& body) {
        return "CREATE TRIGGER `" + name + "` BEFORE INSERT ON `orders` FOR EACH ROW " + body;
    };
    SchemaSnapshot source = snapshot("src");
    SchemaSnapshot target = snapshot("dst");
    // Source order z_first, a_second, m_third on one table and timing; the target has a_second
    // (changed) and m_third, and an after-trigger that stays.
    source.routines = {{"trigger:z_first", text("z_first", "SET @a = 1")},
                       {"trigger:a_second", text("a_second", "SET @b = 2")},
                       {"trigger:m_third", text("m_third", "SET @c = 3")}};
    // This map is keyed by the bare name, while routines uses the prefix "trigger:". The last
    // number is the position among triggers of the same table, timing and event.
    source.triggers = {{"z_first", O{"orders", "BEFORE", "INSERT", 1}},
                       {"a_second", O{"orders", "BEFORE", "INSERT", 2}},
                       {"m_third", O{"orders", "BEFORE", "INSERT", 3}}};
    target.routines = {{"trigger:a_second", text("a_second", "SET @b = 1")},
                       {"trigger:m_third", text("m_third", "SET @c = 3")}};
    // The positions of a_second and m_third differ from the source's 2 and 3 only because z_first
    // is missing; their order relative to each other is right, so m_third needs no change.
    target.triggers = {{"a_second", O{"orders", "BEFORE", "INSERT", 1}},
                       {"m_third", O{"orders", "BEFORE", "INSERT", 2}}};
    auto changes = SchemaCompare::diff(source, target);
    ASSERT_EQ(changes.size(), 2u);
    // z_first has nothing before it in the source, so it is anchored to the trigger it must
    // precede. That statement runs while the old a_second still exists, which is why this change
    // has to come first.
    EXPECT_EQ(
        changes[0],
        (SchemaChange{
            K::trigger, "z_first", A::create, {}, {text("z_first", "PRECEDES `a_second` SET @a = 1")}}));
    // The target goes from a_second, m_third to z_first, a_second, m_third; the drop leaves
    // z_first, m_third, and FOLLOWS `z_first` puts the new a_second between them. Without the
    // clause it would be added at the end, after m_third.
    EXPECT_EQ(changes[1], (SchemaChange{K::trigger,
                                        "a_second",
                                        A::alter,
                                        {"Definition differs"},
                                        {"DROP TRIGGER IF EXISTS `dst`.`a_second`",
                                         text("a_second", "FOLLOWS `z_first` SET @b = 2")}}));

    // Equal texts in another order: the one out of order is made again after its predecessor.
    target.routines = {{"trigger:m_third", text("m_third", "SET @c = 3")},
                       {"trigger:a_second", text("a_second", "SET @b = 2")},
                       {"trigger:z_first", text("z_first", "SET @a = 1")}};
    // The target fires z_first, m_third, a_second where the source has z_first, a_second, m_third.
    target.triggers = {{"z_first", O{"orders", "BEFORE", "INSERT", 1}},
                       {"m_third", O{"orders", "BEFORE", "INSERT", 2}},
                       {"a_second", O{"orders", "BEFORE", "INSERT", 3}}};
    changes = SchemaCompare::diff(source, target);
    // One move is enough: dropping m_third leaves z_first, a_second, and making it again after
    // a_second gives the source's order. The other two triggers stay untouched.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (SchemaChange{K::trigger,
                                        "m_third",
                                        A::alter,
                                        {"Firing order differs"},
                                        {"DROP TRIGGER IF EXISTS `dst`.`m_third`",
                                         text("m_third", "FOLLOWS `a_second` SET @c = 3")}}));
}

// One change may hold statements for different stages of the script. This test checks that
// script() takes them apart and orders them by stage, across changes.
TEST(SchemaCompare, ScriptRunsKeyDropsFirstAndKeyAddsLast) {
    auto customers = [](const std::string& type) { return idTable("customers", type); };
    // The type of customer_id is a parameter, apart from that of the key column in customers, so
    // the referenced table can change while orders stays as it is.
    auto orders = [](const std::string& type) {
        return design("orders", {loadedColumn("id", "int"), loadedColumn("customer_id", type)},
                      {loadedIndex(IndexDef::Kind::primary, "PRIMARY", {"id"}),
                       loadedIndex(IndexDef::Kind::index, "fk_oc", {"customer_id"})},
                      {loadedKey("fk_oc", {"customer_id"}, "customers", {"id"})});
    };
    // Orders is in the list twice and the first one, with bigint, is kept. It is replaced below by
    // the int version, which equals the target's.
    SchemaSnapshot source = snapshot("src", {customers("bigint"), orders("bigint"), orders("int")});
    source.tables.erase("orders");
    // This entry bypasses snapshot(), so its schema is set by hand, as it is for lines below.
    source.tables.emplace("orders", [&] {
        TableDesign d = orders("int");
        d.schema = "src";
        return d;
    }());
    // A new table whose key references an existing one, so its CREATE and its ADD CONSTRAINT fall
    // into different stages.
    TableDesign created = design("lines", {loadedColumn("order_id", "int")}, {},
                                 {loadedKey("fk_lo", {"order_id"}, "orders", {"id"})});
    created.schema = "src";
    source.tables.emplace("lines", created);
    // The backtick in the name has to come out doubled in USE and in the qualified table names
    // alike.
    SchemaSnapshot target = snapshot("d`st", {customers("int"), orders("int")});

    auto changes = SchemaCompare::diff(source, target);
    // Customers is altered, lines is created, and orders is listed only for its key.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].name, "customers");
    EXPECT_EQ(changes[1].name, "lines");
    // orders itself is unchanged, but its key references a widened column: dropped and made again.
    EXPECT_EQ(
        changes[2],
        (SchemaChange{
            K::table,
            "orders",
            A::alter,
            {"~ foreign key fk_oc (dropped and added again around a change of its columns)"},
            {"ALTER TABLE `d``st`.`orders` DROP FOREIGN KEY `fk_oc`",
             "ALTER TABLE `d``st`.`orders`\n  ADD CONSTRAINT `fk_oc` FOREIGN KEY (`customer_id`) REFERENCES "
             "`customers` (`id`) ON DELETE RESTRICT ON UPDATE RESTRICT"}}));
    auto script = SchemaCompare::script(changes, "d`st");
    // The key drop belongs to the third change but runs before the ALTER of the first, so no key
    // is bound to customers.id while its type changes. Tables are altered and created with the
    // checks off. The checks are on again before the keys are added, so that the server verifies
    // existing rows against them; the additions keep the order of the changes, lines before
    // orders.
    EXPECT_EQ(script, (std::vector<std::string>{
                          "USE `d``st`",
                          "SET FOREIGN_KEY_CHECKS = 0",
                          "ALTER TABLE `d``st`.`orders` DROP FOREIGN KEY `fk_oc`",
                          "ALTER TABLE `d``st`.`customers`\n  CHANGE COLUMN `id` `id` bigint NOT NULL",
                          "CREATE TABLE `d``st`.`lines` (\n  `order_id` int NOT NULL\n) ENGINE=InnoDB "
                          "DEFAULT CHARSET=utf8mb4",
                          "SET FOREIGN_KEY_CHECKS = 1",
                          "ALTER TABLE `d``st`.`lines`\n  ADD CONSTRAINT `fk_lo` FOREIGN KEY (`order_id`) "
                          "REFERENCES `orders` (`id`) ON DELETE "
                          "RESTRICT ON UPDATE RESTRICT",
                          "ALTER TABLE `d``st`.`orders`\n  ADD CONSTRAINT `fk_oc` FOREIGN KEY "
                          "(`customer_id`) REFERENCES `customers` (`id`) ON "
                          "DELETE RESTRICT ON UPDATE RESTRICT",
                      }));
    // No changes give no statements at all, not even the USE and SET lines around them.
    EXPECT_TRUE(SchemaCompare::script({}, "dst").empty());
    // A chosen subset in the caller's order, destructive changes included.
    SchemaChange dropT{K::table, "t", A::drop, {"Only exists in dst"}, {"DROP TABLE `dst`.`t`"}};
    SchemaChange view{K::view, "v", A::create, {}, {"CREATE OR REPLACE VIEW `dst`.`v` AS select 1"}};
    // The view comes before the drop because the caller listed it so: script() does not sort again
    // and does not hold back what is destructive. Only key drops and key additions are moved, and
    // there are none here.
    EXPECT_EQ(SchemaCompare::script({view, dropT}, "dst"),
              (std::vector<std::string>{"USE `dst`", "SET FOREIGN_KEY_CHECKS = 0", view.statements[0],
                                        dropT.statements[0], "SET FOREIGN_KEY_CHECKS = 1"}));
}

// Squashing lower-cases the text, turns runs of white space into one space and trims both ends. It
// does not look at quotes, so literals that differ only in case or spacing become equal as well.
// White space and letters beyond ASCII count too: U+00A0, U+2028 and U+3000 become plain spaces,
// and Ä becomes ä.
TEST(SchemaCompare, Squash) {
    struct Case {
        const char *name, *input, *expected;
    } cases[] = {
        {"case and runs of space", "  SELECT\t a,\n\n B  FROM T ", "select a, b from t"},
        {"inside strings too", "select 'A  B'", "select 'a b'"},
        {"unicode space and line separator", "select\u00a0a\u2028from\u3000t", "select a from t"},
        {"non-ASCII lower-casing", "SELECT 'ÄÖ'", "select 'äö'"},
        {"empty", " \n ", ""},
    };
    for (auto& c : cases) EXPECT_EQ(SchemaCompare::squash(c.input), c.expected) << c.name;
}

// A change is destructive if it has statements and either drops an object or carries a detail that
// marks a removed column.
TEST(SchemaChange, FlagsAndNames) {
    // The removal marker is the minus sign U+2212, not the ASCII hyphen, and the case with two
    // details shows that it is found beyond the first one. Whoever rewords these details changes
    // what counts as destructive.
    struct Case {
        const char* name;
        SchemaChange change;
        bool destructive;
    } cases[] = {
        {"a drop", {K::view, "v", A::drop, {}, {"DROP VIEW IF EXISTS `v`"}}, true},
        {"a drop withheld", {K::view, "v", A::drop, {"Not dropped: …"}, {}}, false},
        {"a column removed",
         {K::table,
          "t",
          A::alter,
          {"+ column a int", "\u2212 column b (data in it is lost)"},
          {"ALTER TABLE `t`"}},
         true},
        {"a column changed",
         {K::table, "t", A::alter, {"~ column b: int \u2192 bigint"}, {"ALTER TABLE `t`"}},
         false},
        {"a hyphen is not the removal marker",
         {K::table, "t", A::alter, {"- column b"}, {"ALTER TABLE `t`"}},
         false},
        {"a create", {K::table, "t", A::create, {}, {"CREATE TABLE `t`"}}, false},
    };
    for (auto& c : cases) EXPECT_EQ(c.change.isDestructive(), c.destructive) << c.name;
    // The id joins the raw kind and the name, the same form as the keys of the routines map and
    // the entries of unreadable.
    EXPECT_EQ((SchemaChange{K::table, "orders", A::create, {}, {}}).id(), "table:orders");
    EXPECT_EQ(label(K::procedure), "Procedure");
    // Table, view, procedure, function, trigger and event. A new kind has to be reflected here.
    EXPECT_EQ(allCases<SchemaChange::Kind>().size(), 6u);
    // Raw values are matched by letter case, so the capitalised form that label() gives cannot be
    // read back as a kind.
    EXPECT_EQ(fromRawValue<SchemaChange::Kind>("Table"), std::nullopt);
    EXPECT_EQ(fromRawValue<SchemaChange::Action>("alter"), A::alter);
    EXPECT_EQ(fromRawValue<SchemaChange::Action>("rename"), std::nullopt);
}

}  // namespace
}  // namespace quarn
