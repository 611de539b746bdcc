// CREATE TABLE of designs and the ALTER TABLE statements between a loaded and an edited design:
// golden texts on a table of edits.
#include "core/schema/table_design.h"

#include <gtest/gtest.h>

#include <functional>

#include "schema/design_builders.h"

namespace quarn {
namespace {

using DV = ColumnDef::DefaultValue;
using K = IndexDef::Kind;

using test::freshColumn;
using test::freshIndex;
using test::loadedColumn;
using test::loadedIndex;
using test::loadedKey;

// shop.orders as loaded: id, total, note; primary key, idx_note; two keys.
TableDesign loadedOrders() {
    // The edits in the tests reach into this design by position, so adding or reordering columns,
    // indexes or keys here changes what they edit.
    TableDesign d;
    d.schema = "shop";
    // The original name is what the server knows the table by and what ALTER TABLE addresses. The
    // name is what the table shall be called, and a difference between the two becomes a RENAME.
    d.originalName = "orders";
    d.name = "orders";
    ColumnDef id = loadedColumn("id", "int unsigned");
    id.autoIncrement = true;
    // Positions are id 0, total 1, note 2, customer_id 3 and shop_id 4. The moves and inserts
    // below count on them.
    d.columns = {id, loadedColumn("total", "decimal(10,2)", false, DV::value("0.00")),
                 loadedColumn("note", "text", true), loadedColumn("customer_id", "int unsigned", true),
                 loadedColumn("shop_id", "int", true)};
    // Position 0 is the primary key and 1 is idx_note. The index fk_customer carries the name of
    // the key it serves, while fk_shop has no index listed, as nothing on shop_id is given here.
    d.indexes = {loadedIndex(K::primary, "PRIMARY", {"id"}), loadedIndex(K::index, "idx_note", {"note"}),
                 loadedIndex(K::index, "fk_customer", {"customer_id"})};
    d.foreignKeys = {loadedKey("fk_customer", {"customer_id"}, "customers", {"id"}),
                     loadedKey("fk_shop", {"shop_id"}, "shops", {"id"})};
    d.collation = "utf8mb4_general_ci";
    return d;
}

ColumnDef* named(TableDesign& d, const std::string& n) {
    // The search goes by current name, so a column renamed a moment ago is found only under its
    // new name. The pointer leads into the design's own vector and holds until columns are
    // inserted or removed. The edits use the result at once, so the name they pass must exist.
    for (auto& c : d.columns)
        if (c.name == n) return &c;
    return nullptr;
}
// Works for any list whose elements have a name, such as columns and indexes. It removes every
// match by current name and does nothing when there is none.
template <class E>
void dropNamed(std::vector<E>& list, const std::string& n) {
    std::erase_if(list, [&](const E& e) { return e.name == n; });
}
// The target position counts in the list without the moved column. With five columns, moving 2 to
// 4 first leaves four, and 4 is then the end. The column is copied before the erase, which would
// otherwise destroy it.
void move(std::vector<ColumnDef>& list, std::size_t from, std::size_t to) {
    ColumnDef c = list[from];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), c);
}

TEST(TableDesign, AlterStatements) {
    // The start of most expected texts. Clauses follow on lines of their own, except in the
    // statement that drops foreign keys, which is a single line.
    const std::string T = "ALTER TABLE `shop`.`orders`";
    struct Case {
        const char* name;
        std::function<void(TableDesign&)> edit;
        std::vector<std::string> expected;
    } cases[] = {
        {"unchanged", [](TableDesign&) {}, {}},
        {"only ids differ",
         [](TableDesign& d) {
             // Ids tell elements apart in memory and mean nothing to the server. Matching goes by
             // original name, so new ids alone must give no statement.
             for (auto& c : d.columns) c.id = UUID::random();
             for (auto& i : d.indexes) i.id = UUID::random();
             for (auto& k : d.foreignKeys) k.id = UUID::random();
         },
         {}},
        {"rename, drop, add after, comment",
         [](TableDesign& d) {
             // Only the current name changes. The kept original name is what turns this into
             // CHANGE COLUMN `total` `amount` instead of a drop and an add, which would lose the
             // data.
             named(d, "total")->name = "amount";
             dropNamed(d.columns, "note");
             // The index has to leave the design with its only column. In the statement DROP INDEX
             // comes before DROP COLUMN.
             dropNamed(d.indexes, "idx_note");
             ColumnDef paid = loadedColumn("paid", "tinyint(1)", false, DV::value("0"));
             // Without an original name the column counts as new and is added.
             paid.originalName.reset();
             // With note gone the columns are id, amount, customer_id and shop_id, so position 2
             // is right behind amount. AFTER therefore names `amount`, the new name, and not
             // `total`.
             d.columns.insert(d.columns.begin() + 2, paid);
             d.comment = "Orders";
         },
         {T + "\n  DROP INDEX `idx_note`,\n  DROP COLUMN `note`,\n"
              "  CHANGE COLUMN `total` `amount` decimal(10,2) NOT NULL DEFAULT '0.00',\n"
              "  ADD COLUMN `paid` tinyint(1) NOT NULL DEFAULT '0' AFTER `amount`,\n  COMMENT='Orders'"}},
        {"foreign-key rule only",
         [](TableDesign& d) { d.foreignKeys[0].onDelete = "CASCADE"; },
         {T + " DROP FOREIGN KEY `fk_customer`",
          T + "\n  ADD CONSTRAINT `fk_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON "
              "DELETE CASCADE ON "
              "UPDATE RESTRICT"}},
        {"two keys removed",
         [](TableDesign& d) { d.foreignKeys.clear(); },
         {T + " DROP FOREIGN KEY `fk_customer`, DROP FOREIGN KEY `fk_shop`"}},
        {"changed key first, then the new one",
         [](TableDesign& d) {
             ForeignKeyDef k = loadedKey("fk_new", {"shop_id"}, "shops", {"id"}, "SET NULL");
             // Clearing the original name makes this a new key, so it appears among the additions
             // without a matching drop.
             k.originalName.reset();
             // A referenced schema that is given appears as a qualifier in front of the table.
             // Left empty, as in the other keys, the table stands alone.
             k.refSchema = "other";
             d.foreignKeys.insert(d.foreignKeys.begin(), k);
             // The insert at the front moved fk_shop from position 1 to 2. Its changed rule means
             // drop and add again, and it is added before fk_new although the design lists fk_new
             // first.
             d.foreignKeys[2].onUpdate = "CASCADE";
         },
         {T + " DROP FOREIGN KEY `fk_shop`",
          T + "\n  ADD CONSTRAINT `fk_shop` FOREIGN KEY (`shop_id`) REFERENCES `shops` (`id`) ON DELETE "
              "RESTRICT ON UPDATE CASCADE,\n"
              "  ADD CONSTRAINT `fk_new` FOREIGN KEY (`shop_id`) REFERENCES `other`.`shops` (`id`) ON DELETE "
              "SET NULL ON UPDATE "
              "RESTRICT"}},
        {"referenced table letter case is no change",
         [](TableDesign& d) { d.foreignKeys[0].refTable = "CUSTOMERS"; },
         {}},
        {"primary key columns",
         [](TableDesign& d) {
             // A primary key cannot be altered in place. Drop and add share one statement, so the
             // AUTO_INCREMENT column id is never left without a key in between.
             d.indexes[0].columns = {"id", "shop_id"};
         },
         {T + "\n  DROP PRIMARY KEY,\n  ADD PRIMARY KEY (`id`, `shop_id`)"}},
        {"index renamed",
         [](TableDesign& d) { d.indexes[1].name = "ix_note"; },
         {T + "\n  DROP INDEX `idx_note`,\n  ADD KEY `ix_note` (`note`)"}},
        {"index kind",
         [](TableDesign& d) { d.indexes[1].kind = K::fulltext; },
         {T + "\n  DROP INDEX `idx_note`,\n  ADD FULLTEXT KEY `idx_note` (`note`)"}},
        {"index prefix length",
         [](TableDesign& d) {
             // A part holds a prefix length and whether the order is descending, one part for each
             // column. {32, false} gives `note`(32).
             d.indexes[1].parts = {{32, false}};
         },
         {T + "\n  DROP INDEX `idx_note`,\n  ADD KEY `idx_note` (`note`(32))"}},
        {"new unique and spatial indexes",
         [](TableDesign& d) {
             IndexDef u = loadedIndex(K::unique, "uq_total", {"total", "id"});
             u.originalName.reset();
             // The design has no column geo. The clause is written from the index alone, so the
             // text does not depend on the column list.
             IndexDef s = loadedIndex(K::spatial, "sp", {"geo"});
             s.originalName.reset();
             d.indexes.push_back(u);
             d.indexes.push_back(s);
         },
         {T + "\n  ADD UNIQUE KEY `uq_total` (`total`, `id`),\n  ADD SPATIAL KEY `sp` (`geo`)"}},
        {"last of three to the front",
         [](TableDesign& d) {
             // Cuts customer_id and shop_id off the end, leaving id, total and note. The two are
             // dropped first, and their indexes and keys stay in the design, so no clause mentions
             // them.
             d.columns.resize(3);
             // The order becomes note, id, total. Each kept column whose rank among the kept ones
             // changed is stated again, from front to back, so every AFTER names a column that
             // already has its place. Here all three ranks change, so all three are listed.
             move(d.columns, 2, 0);
         },
         {T + "\n  DROP COLUMN `customer_id`,\n  DROP COLUMN `shop_id`,\n  CHANGE COLUMN `note` `note` text "
              "NULL DEFAULT NULL FIRST,\n"
              "  CHANGE COLUMN `id` `id` int unsigned NOT NULL AUTO_INCREMENT AFTER `note`,\n"
              "  CHANGE COLUMN `total` `total` decimal(10,2) NOT NULL DEFAULT '0.00' AFTER `id`"}},
        {"added at the front, the rest in order",
         [](TableDesign& d) {
             ColumnDef c = loadedColumn("uuid", "binary(16)", true);
             c.originalName.reset();
             // Every loaded column moves one position down, yet their order among themselves is
             // the same. Only the new column is written, with FIRST as nothing stands before it.
             d.columns.insert(d.columns.begin(), c);
         },
         {T + "\n  ADD COLUMN `uuid` binary(16) NULL DEFAULT NULL FIRST"}},
        {"renamed and moved",
         [](TableDesign& d) {
             named(d, "note")->name = "remark";
             // The renamed column goes to the end. Ranks 2, 3 and 4 change, so customer_id and
             // shop_id are restated before it, while id and total are not mentioned. One CHANGE
             // COLUMN does both the rename and the move.
             move(d.columns, 2, 4);
         },
         {T + "\n  CHANGE COLUMN `customer_id` `customer_id` int unsigned NULL DEFAULT NULL AFTER `total`,\n"
              "  CHANGE COLUMN `shop_id` `shop_id` int NULL DEFAULT NULL AFTER `customer_id`,\n"
              "  CHANGE COLUMN `note` `remark` text NULL DEFAULT NULL AFTER `shop_id`"}},
        {"every column kind and default form",
         [](TableDesign& d) {
             // A plain value is written as a quoted string, in contrast to the expressions below.
             named(d, "note")->defaultValue = DV::value("n/a");
             named(d, "note")->type = "varchar(200)";
             named(d, "note")->collation = "utf8mb4_bin";
             named(d, "note")->comment = "free text";
             // CURRENT_TIMESTAMP is written bare, also in ON UPDATE. Another expression, such as
             // uuid() in the next column, gets parentheses, which the server needs to tell it from
             // a literal.
             ColumnDef at = loadedColumn("at", "timestamp", false, DV::expression("CURRENT_TIMESTAMP"));
             at.originalName.reset();
             at.onUpdate = "CURRENT_TIMESTAMP";
             ColumnDef u = loadedColumn("u", "char(36)", false, DV::expression("uuid()"));
             u.originalName.reset();
             ColumnDef g = loadedColumn("g", "decimal(12,2)", true);
             g.originalName.reset();
             // A generated column has no DEFAULT, and being nullable is not spelled out either, so
             // g ends after STORED.
             g.generated = "`total` * 2";
             g.stored = true;
             ColumnDef v = loadedColumn("v", "int", false);
             v.originalName.reset();
             // Without the stored flag the column is VIRTUAL. NOT NULL is still written, behind
             // that word.
             v.generated = "`id` + 1";
             // The new columns go in as one run at the end, so each AFTER names the one before it:
             // at follows shop_id, u follows at, and so on.
             d.columns.insert(d.columns.end(), {at, u, g, v});
         },
         {T + "\n  CHANGE COLUMN `note` `note` varchar(200) COLLATE utf8mb4_bin NULL DEFAULT 'n/a' COMMENT "
              "'free text',\n"
              "  ADD COLUMN `at` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP "
              "AFTER `shop_id`,\n"
              "  ADD COLUMN `u` char(36) NOT NULL DEFAULT (uuid()) AFTER `at`,\n"
              "  ADD COLUMN `g` decimal(12,2) GENERATED ALWAYS AS (`total` * 2) STORED AFTER `u`,\n"
              "  ADD COLUMN `v` int GENERATED ALWAYS AS (`id` + 1) VIRTUAL NOT NULL AFTER `g`"}},
        {"engine, cleared comment, collation, name",
         [](TableDesign& d) {
             d.engine = "Aria";
             // A changed collation converts the whole table, since none of these columns has a
             // collation of its own. The character set in the clause is the design's, which this
             // edit leaves alone.
             d.collation = "utf8mb4_unicode_ci";
             // The rename comes last, and the statement still addresses the table by its original
             // name.
             d.name = "orders_old";
         },
         {T + "\n  ENGINE=Aria,\n  CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci,\n"
              "  RENAME TO `shop`.`orders_old`"}},
        {"collation cleared",
         [](TableDesign& d) { d.collation.clear(); },
         {T + "\n  CONVERT TO CHARACTER SET utf8mb4"}},
        {"edited in another schema",
         [](TableDesign& d) {
             // The statement goes to the edited design's schema. A schema that differs from the
             // loaded one is not taken for a move, so there is no RENAME TO.
             d.schema = "archive";
             d.comment = "x";
         },
         {"ALTER TABLE `archive`.`orders`\n  COMMENT='x'"}},
        {"an original name that names nothing is added",
         [](TableDesign& d) {
             IndexDef i = loadedIndex(K::index, "ix_ghost", {"total"});
             // No loaded index has this original name, so there is nothing to drop. The index is
             // treated as new, and the key below likewise.
             i.originalName = "ghost";
             d.indexes.push_back(i);
             ForeignKeyDef k = loadedKey("fk_ghost", {"shop_id"}, "shops", {"id"});
             k.originalName = "ghost";
             d.foreignKeys.push_back(k);
         },
         {T + "\n  ADD KEY `ix_ghost` (`total`),\n"
              "  ADD CONSTRAINT `fk_ghost` FOREIGN KEY (`shop_id`) REFERENCES `shops` (`id`) ON DELETE "
              "RESTRICT ON UPDATE RESTRICT"}},
    };
    for (auto& c : cases) {
        // Both designs are made anew for each case, so no edit reaches the next one. The copy
        // keeps ids and original names, as in an editor that starts from the loaded table.
        TableDesign loaded = loadedOrders(), edited = loaded;
        c.edit(edited);
        // The call is made on the wanted design and takes the present one as its argument.
        // Swapped, the statements would lead back.
        EXPECT_EQ(edited.alterSQL(loaded), c.expected) << c.name;
    }
}

TEST(TableDesign, TableRenameAlone) {
    TableDesign loaded;
    loaded.schema = "s";
    loaded.name = "old";
    loaded.originalName = "old";
    TableDesign edited = loaded;
    edited.name = "new";
    // A design with no columns, indexes or keys still gives a statement, as only differences
    // count. The old name is the one addressed.
    EXPECT_EQ(edited.alterSQL(loaded),
              std::vector<std::string>{"ALTER TABLE `s`.`old`\n  RENAME TO `s`.`new`"});
}

TEST(TableDesign, DesignWithoutOriginalNamesIsRebuilt) {
    TableDesign d = loadedOrders();
    // Without original names nothing in one design can be matched with the other, even though both
    // are the same object. Only the table keeps its original name.
    for (auto& c : d.columns) c.originalName.reset();
    for (auto& i : d.indexes) i.originalName.reset();
    for (auto& k : d.foreignKeys) k.originalName.reset();
    auto sql = d.alterSQL(d);
    // Stops the test here on another count, since both elements are read below.
    ASSERT_EQ(sql.size(), 2u);
    // Foreign keys leave in a statement of their own, before the one that drops the indexes and
    // columns they rest on.
    EXPECT_EQ(sql[0],
              "ALTER TABLE `shop`.`orders` DROP FOREIGN KEY `fk_customer`, DROP FOREIGN KEY `fk_shop`");
    // With no original name to go by, the drops use the current names. The order is fixed: primary
    // key, indexes and columns are dropped, then columns, indexes and foreign keys are added, so
    // whatever refers to a column comes after it. Column `id` can be dropped and added in the same
    // statement.
    EXPECT_EQ(
        sql[1],
        "ALTER TABLE `shop`.`orders`\n  DROP PRIMARY KEY,\n  DROP INDEX `idx_note`,\n  DROP INDEX "
        "`fk_customer`,\n"
        "  DROP COLUMN `id`,\n  DROP COLUMN `total`,\n  DROP COLUMN `note`,\n  DROP COLUMN `customer_id`,\n"
        "  DROP COLUMN `shop_id`,\n"
        "  ADD COLUMN `id` int unsigned NOT NULL AUTO_INCREMENT FIRST,\n"
        "  ADD COLUMN `total` decimal(10,2) NOT NULL DEFAULT '0.00' AFTER `id`,\n"
        "  ADD COLUMN `note` text NULL DEFAULT NULL AFTER `total`,\n"
        "  ADD COLUMN `customer_id` int unsigned NULL DEFAULT NULL AFTER `note`,\n"
        "  ADD COLUMN `shop_id` int NULL DEFAULT NULL AFTER `customer_id`,\n"
        "  ADD PRIMARY KEY (`id`),\n  ADD KEY `idx_note` (`note`),\n  ADD KEY `fk_customer` "
        "(`customer_id`),\n"
        "  ADD CONSTRAINT `fk_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON DELETE "
        "RESTRICT ON "
        "UPDATE RESTRICT,\n"
        "  ADD CONSTRAINT `fk_shop` FOREIGN KEY (`shop_id`) REFERENCES `shops` (`id`) ON DELETE RESTRICT ON "
        "UPDATE RESTRICT");
}

TEST(TableDesign, CreateStatements) {
    TableDesign starter = TableDesign::starter("app");
    EXPECT_EQ(starter.createSQL(),
              "CREATE TABLE `app`.`new_table` (\n"
              "  `id` bigint unsigned NOT NULL AUTO_INCREMENT,\n"
              "  `created_at` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
              "  `updated_at` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
              "  PRIMARY KEY (`id`)\n"
              ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    // A starter does not exist on the server yet, so it has no original name.
    EXPECT_EQ(starter.originalName, std::nullopt);
    // The two timestamp columns are alike in much, but each has an id of its own.
    EXPECT_NE(starter.columns[1].id, starter.columns[2].id);
    starter.comment = "Bob's";
    EXPECT_TRUE(starter.createSQL().ends_with("\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COMMENT='Bob''s'"));
    // The options are the same text that closes the CREATE statement. A quote in the comment is
    // doubled.
    EXPECT_EQ(starter.options(), "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COMMENT='Bob''s'");

    TableDesign orders = loadedOrders();
    // The second member asks for descending order: prefix length first, then DESC, as in
    // `note`(20) DESC.
    orders.indexes[1].parts = {{20, true}};
    orders.foreignKeys[1].refSchema = "crm";
    orders.comment = "Orders";
    // Lists columns, indexes and keys in the order of the design. The engine and the character set
    // were not set by the fixture, they are the defaults of a design. The collation appears
    // because it is set; the starter above has none and leaves it out.
    EXPECT_EQ(orders.createSQL(),
              "CREATE TABLE `shop`.`orders` (\n"
              "  `id` int unsigned NOT NULL AUTO_INCREMENT,\n"
              "  `total` decimal(10,2) NOT NULL DEFAULT '0.00',\n"
              "  `note` text NULL DEFAULT NULL,\n"
              "  `customer_id` int unsigned NULL DEFAULT NULL,\n"
              "  `shop_id` int NULL DEFAULT NULL,\n"
              "  PRIMARY KEY (`id`),\n"
              "  KEY `idx_note` (`note`(20) DESC),\n"
              "  KEY `fk_customer` (`customer_id`),\n"
              "  CONSTRAINT `fk_customer` FOREIGN KEY (`customer_id`) REFERENCES `customers` (`id`) ON "
              "DELETE RESTRICT ON UPDATE "
              "RESTRICT,\n"
              "  CONSTRAINT `fk_shop` FOREIGN KEY (`shop_id`) REFERENCES `crm`.`shops` (`id`) ON DELETE "
              "RESTRICT ON UPDATE RESTRICT\n"
              ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='Orders'");

    TableDesign a = loadedOrders(), b = a;
    EXPECT_EQ(a, b);
    // Equal designs must hash alike for use in unordered containers.
    EXPECT_EQ(std::hash<TableDesign>{}(a), std::hash<TableDesign>{}(b));
    // Equality includes the ids, unlike alterSQL, which ignores them. Two designs can therefore
    // differ here and still need no statement.
    b.columns[0].id = UUID::random();
    EXPECT_NE(a, b);
}

// A loaded table with what the design carries without modelling it.
TableDesign loadedChecked() {
    TableDesign d;
    d.schema = "s";
    d.originalName = d.name = "t";
    ColumnDef c = loadedColumn("c", "int", true);
    // Kept as text and repeated whenever the column is restated. CHANGE COLUMN replaces the full
    // definition, so a CHECK or INVISIBLE left out of it would be lost.
    c.attributes = "CHECK (`c` > 0)";
    ColumnDef v = loadedColumn("v", "int", true);
    v.attributes = "INVISIBLE";
    ColumnDef a = loadedColumn("a", "varchar(10)", true);
    // The only collation set on a column here. It decides how a change of the table's character
    // set is written, while b and e follow the table.
    a.collation = "latin1_bin";
    // Position 2 is v, which the move below takes to the front.
    d.columns = {loadedColumn("id", "int"),           c, v, a, loadedColumn("b", "varchar(10)", true),
                 loadedColumn("e", "enum('x')", true)};
    IndexDef ik = loadedIndex(K::index, "ik", {"b"});
    ik.options = "COMMENT 'kc'";
    d.indexes = {loadedIndex(K::primary, "PRIMARY", {"id"}), ik};
    d.constraints = {"CONSTRAINT `tc` CHECK (`c` < 100)"};
    // Further table options and the partitioning are written by createSQL, but alterSQL does not
    // compare them.
    d.moreOptions = "MAX_ROWS=10";
    d.partitioning = "PARTITION BY HASH (`id`) PARTITIONS 2";
    return d;
}

TEST(TableDesign, CarriedAttributesAndServerMadeIndexes) {
    struct Case {
        const char* name;
        std::function<void(TableDesign&)> edit;
        std::vector<std::string> expected;
    } cases[] = {
        {"comment on the checked column",
         [](TableDesign& d) { named(d, "c")->comment = "y"; },
         {"ALTER TABLE `s`.`t`\n  CHANGE COLUMN `c` `c` int NULL DEFAULT NULL COMMENT 'y' CHECK (`c` > 0)"}},
        {"invisible column moved first",
         [](TableDesign& d) { move(d.columns, 2, 0); },
         {"ALTER TABLE `s`.`t`\n  CHANGE COLUMN `v` `v` int NULL DEFAULT NULL INVISIBLE FIRST,\n"
          "  CHANGE COLUMN `id` `id` int NOT NULL AFTER `v`,\n"
          "  CHANGE COLUMN `c` `c` int NULL DEFAULT NULL CHECK (`c` > 0) AFTER `id`"}},
        {"index option changed",
         [](TableDesign& d) { d.indexes[1].options = "COMMENT 'new'"; },
         {"ALTER TABLE `s`.`t`\n  DROP INDEX `ik`,\n  ADD KEY `ik` (`b`) COMMENT 'new'"}},
        {"table check replaced",
         [](TableDesign& d) { d.constraints = {"CONSTRAINT `tc2` CHECK (`c` < 50)"}; },
         {"ALTER TABLE `s`.`t`\n  DROP CONSTRAINT `tc`,\n  ADD CONSTRAINT `tc2` CHECK (`c` < 50)"}},
        {"options and partitioning are left to the server",
         [](TableDesign& d) {
             // Both differ from the loaded design now, yet no statement is expected.
             d.moreOptions = "MAX_ROWS=10 PAGE_CHECKSUM=1";
             d.partitioning.clear();
         },
         {}},
        {"charset change spares the explicit collation",
         [](TableDesign& d) {
             // CONVERT TO would also change column a, which has its own collation. So only the
             // table's default is changed, and the text columns that follow it, b and e, are
             // restated to take on the new character set. The integer columns have none and are
             // left out.
             d.charset = "utf8mb3";
             d.collation = "utf8mb3_unicode_ci";
         },
         {"ALTER TABLE `s`.`t`\n  CHANGE COLUMN `b` `b` varchar(10) NULL DEFAULT NULL,\n"
          "  CHANGE COLUMN `e` `e` enum('x') NULL DEFAULT NULL,\n"
          "  DEFAULT CHARACTER SET utf8mb3 COLLATE utf8mb3_unicode_ci"}},
        {"charset change without explicit collations converts",
         [](TableDesign& d) {
             // With this collation gone no column has its own any more, and the whole table can be
             // converted. Column a is still restated, because its own definition changed.
             named(d, "a")->collation.clear();
             d.charset = "latin1";
         },
         {"ALTER TABLE `s`.`t`\n  CHANGE COLUMN `a` `a` varchar(10) NULL DEFAULT NULL,\n"
          "  CONVERT TO CHARACTER SET latin1"}},
        {"new key on an unindexed column",
         [](TableDesign& d) { d.foreignKeys.push_back(loadedKey("fk", {"v"}, "p", {"id"})); },
         {"ALTER TABLE `s`.`t`\n  ADD CONSTRAINT `fk` FOREIGN KEY (`v`) REFERENCES `p` (`id`) ON DELETE "
          "RESTRICT "
          "ON UPDATE RESTRICT"}},
    };
    for (auto& c : cases) {
        TableDesign loaded = loadedChecked();
        TableDesign edited = loaded;
        c.edit(edited);
        EXPECT_EQ(edited.alterSQL(loaded), c.expected) << c.name;
    }

    TableDesign loaded = loadedChecked();
    TableDesign edited = loaded;
    edited.charset = "utf8mb3";
    // These are the columns that follow the table's character set and so change with it: not a,
    // whose collation is explicit, and not the integers.
    EXPECT_EQ(edited.convertedColumns(loaded), (std::vector<std::string>{"b", "e"}));
    // With the same character set on both sides nothing is converted, though b and e are still
    // text columns.
    EXPECT_TRUE(loaded.convertedColumns(loaded).empty());

    // The index the server makes for a key: expected whichever design lacks it.
    TableDesign keyed = loadedChecked();
    // The key rests on v, for which this design has no index.
    keyed.foreignKeys = {loadedKey("fk", {"v"}, "p", {"id"})};
    TableDesign withIndex = keyed;
    // Same name and same column as the key, and a plain index: just what the server creates by
    // itself when none serves the key.
    withIndex.indexes.push_back(loadedIndex(K::index, "fk", {"v"}));
    // Both directions must be silent. Adding the index would repeat the server's work, and
    // dropping it would take away what the key needs.
    EXPECT_EQ(withIndex.alterSQL(keyed), std::vector<std::string>{});
    EXPECT_EQ(keyed.alterSQL(withIndex), std::vector<std::string>{});
    // Not when another index serves the key, nor for an index that is not plain.
    keyed.indexes.push_back(loadedIndex(K::index, "iv", {"v", "id"}));
    // The index iv starts with v and serves the key, so the server would not make one. The index
    // fk is then a real difference and takes a statement.
    EXPECT_EQ(withIndex.alterSQL(keyed).size(), 1u);
    withIndex.indexes.back().kind = K::unique;
    // Takes iv away again, so that only the kind decides: a unique index is not one the server
    // makes, and it is added even though no other index serves the key.
    keyed.indexes.pop_back();
    EXPECT_EQ(withIndex.alterSQL(keyed),
              std::vector<std::string>{"ALTER TABLE `s`.`t`\n  ADD UNIQUE KEY `fk` (`v`)"});

    // Column attributes close the column's text, index options close the index, and table checks
    // come after the indexes. MAX_ROWS follows the character set, and the partitioning stands on a
    // line of its own at the very end.
    EXPECT_EQ(loaded.createSQL(),
              "CREATE TABLE `s`.`t` (\n"
              "  `id` int NOT NULL,\n"
              "  `c` int NULL DEFAULT NULL CHECK (`c` > 0),\n"
              "  `v` int NULL DEFAULT NULL INVISIBLE,\n"
              "  `a` varchar(10) COLLATE latin1_bin NULL DEFAULT NULL,\n"
              "  `b` varchar(10) NULL DEFAULT NULL,\n"
              "  `e` enum('x') NULL DEFAULT NULL,\n"
              "  PRIMARY KEY (`id`),\n"
              "  KEY `ik` (`b`) COMMENT 'kc',\n"
              "  CONSTRAINT `tc` CHECK (`c` < 100)\n"
              ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 MAX_ROWS=10\n"
              "PARTITION BY HASH (`id`) PARTITIONS 2");
    // The six texts of the fixture: the column check, INVISIBLE, the index comment, the table
    // check, MAX_ROWS and the partitioning. The collation of column a is not among them, as the
    // design models it.
    EXPECT_EQ(loaded.carried().size(), 6u);
}

TEST(TableDesign, TextsForASessionWithoutBackslashEscapes) {
    TableDesign loaded = loadedChecked();
    // Set before the copy, so both designs have the same mode and the mode itself is no
    // difference.
    loaded.literalMode = SQL::LiteralMode::noBackslashEscapes;
    TableDesign edited = loaded;
    // The value is a, one backslash, b, a quoted q, a line break and a last word: every sign that
    // the two modes write differently, plus quotes, which both of them double.
    edited.comment = "a\\b 'q'\nline";
    // The type text holds two backslashes between y and z, the escaped form of one. The mode
    // decides how it is written out again.
    named(edited, "e")->type = "enum('x','y\\\\z')";
    // In this mode a backslash is an ordinary sign. The enum value is rewritten with a single one,
    // and the comment keeps its backslash and its line break as they are. Doubling here would
    // store two.
    EXPECT_EQ(edited.alterSQL(loaded),
              std::vector<std::string>{
                  "ALTER TABLE `s`.`t`\n  CHANGE COLUMN `e` `e` enum('x','y\\z') NULL DEFAULT NULL,\n"
                  "  COMMENT='a\\b ''q''\nline'"});
    // Without a mode the texts are written with backslash escapes: the enum type stays as given,
    // the backslash in the comment is doubled, and the line break becomes a backslash and an n.
    loaded.literalMode.reset();
    edited.literalMode.reset();
    EXPECT_EQ(edited.alterSQL(loaded),
              std::vector<std::string>{
                  "ALTER TABLE `s`.`t`\n  CHANGE COLUMN `e` `e` enum('x','y\\\\z') NULL DEFAULT NULL,\n"
                  "  COMMENT='a\\\\b ''q''\\nline'"});
}

}  // namespace
}  // namespace quarn
