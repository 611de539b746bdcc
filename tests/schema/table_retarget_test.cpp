// A source table's design pointed at the target's elements, the statements that follow from it,
// and the detail lines with their exact markers.
#include "core/schema/table_retarget.h"

#include <gtest/gtest.h>

#include <functional>

#include "schema/design_builders.h"

namespace quarn {
namespace {

using DV = ColumnDef::DefaultValue;
using K = IndexDef::Kind;

using test::loadedColumn;
using test::loadedIndex;

// The referenced column is fixed to `id`, so tests vary the name, the local column and the
// referenced table.
ForeignKeyDef fk(std::string name, std::string column, std::string refTable) {
    return test::loadedKey(std::move(name), {std::move(column)}, std::move(refTable), {"id"});
}

// The target side: dst.users.
TableDesign target() {
    TableDesign d;
    d.schema = "dst";
    d.name = "users";
    d.originalName = "users";
    // Tests address columns by position: 0 id, 1 email, 2 team_id, 3 legacy. Inserting one in the
    // middle would shift the edits and expectations below.
    d.columns = {loadedColumn("id", "int"), loadedColumn("email", "varchar(100)"),
                 loadedColumn("team_id", "int", true), loadedColumn("legacy", "text", true)};
    d.indexes = {loadedIndex(K::primary, "PRIMARY", {"id"}), loadedIndex(K::index, "ix_email", {"email"}),
                 loadedIndex(K::index, "ix_old", {"legacy"})};
    d.foreignKeys = {fk("fk_team", "team_id", "teams")};
    return d;
}
// The source side: src.users, equal to the target at first.
TableDesign source() {
    TableDesign d = target();
    d.schema = "src";
    // Fresh ids make the two sides' columns distinguishable, so an id found in a retargeted design
    // shows which side it came from. Matching therefore has to go by name.
    for (auto& c : d.columns) c.id = UUID::random();
    return d;
}

// A retargeted element keeps the source's name and carries the target's name in originalName, or
// nullopt when nothing matched. alterSQL builds on that: a match with differences becomes a
// change, an element without an original is added, and a target element nobody claims is dropped.
TEST(SchemaCompare, Retarget) {
    TableDesign s = source();
    // Differs from `email` in letter case alone. Columns match regardless of case, so this becomes
    // a rename that keeps the column's data.
    s.columns[1].name = "Email";
    s.columns.push_back(loadedColumn("nick", "varchar(20)", true));
    // The same kind of edit on an index gives no match, so below it turns into a DROP INDEX of
    // `ix_email` and an ADD KEY of `IX_EMAIL`.
    s.indexes[1].name = "IX_EMAIL";
    s.foreignKeys[0].name = "fk_team";
    s.foreignKeys.push_back(fk("fk_org", "team_id", "orgs"));
    s.name = "users";
    TableDesign r = SchemaCompare::retarget(s, target());
    EXPECT_EQ(r.schema, "dst");
    EXPECT_EQ(r.originalName, std::optional<std::string>("users"));
    EXPECT_EQ(r.name, "users");
    EXPECT_EQ(r.columns[1].originalName, std::optional<std::string>("email"))
        << "in the target's letter case";
    EXPECT_EQ(r.columns[4].originalName, std::nullopt);
    EXPECT_EQ(r.indexes[0].originalName, std::optional<std::string>("PRIMARY"));
    EXPECT_EQ(r.indexes[1].originalName, std::nullopt) << "indexes match exactly";
    EXPECT_EQ(r.foreignKeys[0].originalName, std::optional<std::string>("fk_team"));
    EXPECT_EQ(r.foreignKeys[1].originalName, std::nullopt);
    EXPECT_EQ(r.columns[0].id, s.columns[0].id) << "everything else is the source's";

    // Clause order matters to this exact comparison: the index drop comes first, then column
    // changes and additions, then the new key and the constraint. `nick` is fifth in the source,
    // hence AFTER `legacy`. Untouched columns, indexes and `fk_team` yield no clause.
    EXPECT_EQ(r.alterSQL(target()),
              (std::vector<std::string>{"ALTER TABLE `dst`.`users`\n"
                                        "  DROP INDEX `ix_email`,\n"
                                        "  CHANGE COLUMN `email` `Email` varchar(100) NOT NULL,\n"
                                        "  ADD COLUMN `nick` varchar(20) NULL DEFAULT NULL AFTER `legacy`,\n"
                                        "  ADD KEY `IX_EMAIL` (`email`),\n"
                                        "  ADD CONSTRAINT `fk_org` FOREIGN KEY (`team_id`) REFERENCES `orgs` "
                                        "(`id`) ON DELETE RESTRICT ON UPDATE RESTRICT"}));

    // Equal tables in two schemas: nothing to do.
    EXPECT_TRUE(SchemaCompare::retarget(source(), target()).alterSQL(target()).empty());
}

// Statements from a retargeted design are written for the target's session.
TEST(SchemaCompare, RetargetWritesForTheTargetSession) {
    TableDesign s = source();
    s.literalMode = SQL::LiteralMode::backslashEscapes;
    // Three characters at run time: a, one backslash, b.
    s.comment = "a\\b";
    TableDesign t = target();
    // In this mode a backslash is an ordinary character, so the COMMENT literal expected below
    // holds a single one. Under the source's mode it would have to be doubled to mean the same
    // text.
    t.literalMode = SQL::LiteralMode::noBackslashEscapes;
    TableDesign r = SchemaCompare::retarget(s, t);
    EXPECT_EQ(r.literalMode, SQL::LiteralMode::noBackslashEscapes);
    EXPECT_EQ(r.alterSQL(t), std::vector<std::string>{"ALTER TABLE `dst`.`users`\n  COMMENT='a\\b'"});
}

TEST(SchemaCompare, DetailLines) {
    const std::string minus = "\u2212", arrow = " \u2192 ";
    struct Case {
        const char* name;
        // Runs on a fresh source before it is retargeted, so each edit also passes through the
        // matching by name.
        std::function<void(TableDesign&)> edit;
        std::vector<std::string> expected;
    } cases[] = {
        {"column name case only",
         [](TableDesign& s) { s.columns[1].name = "Email"; },
         {"~ column Email: varchar(100)" + arrow + "varchar(100) (attributes)"}},
        {"nullability",
         [](TableDesign& s) { s.columns[1].nullable = true; },
         {"~ column email: varchar(100)" + arrow + "varchar(100) (attributes)"}},
        {"default, comment, collation",
         [](TableDesign& s) {
             // None of these three edits touches a type, so both sides of the arrow read alike and
             // the suffix `(attributes)` tells that something else differs.
             s.columns[0].defaultValue = DV::value("1");
             s.columns[1].comment = "mail";
             s.columns[3].collation = "utf8mb4_bin";
         },
         {"~ column id: int" + arrow + "int (attributes)",
          "~ column email: varchar(100)" + arrow + "varchar(100) (attributes)",
          "~ column legacy: text" + arrow + "text (attributes)"}},
        {"type",
         [](TableDesign& s) { s.columns[1].type = "varchar(200)"; },
         {"~ column email: varchar(100)" + arrow + "varchar(200)"}},
        {"position only", [](TableDesign& s) { std::swap(s.columns[2], s.columns[3]); }, {"~ column order"}},
        {"removed column comes after added and changed ones",
         [](TableDesign& s) {
             // Erasing `id` moves `email` to position 0, which is why the type edit below uses
             // columns[0]. The remaining columns keep their relative order, so no `~ column order`
             // line is expected.
             s.columns.erase(s.columns.begin());
             s.columns.push_back(loadedColumn("nick", "varchar(20)", true));
             s.columns[0].type = "varchar(120)";
         },
         {"~ column email: varchar(100)" + arrow + "varchar(120)", "+ column nick varchar(20)",
          minus + " column id (data in it is lost)"}},
        {"index kind", [](TableDesign& s) { s.indexes[1].kind = K::unique; }, {"~ index ix_email"}},
        {"index columns",
         [](TableDesign& s) {
             s.indexes[1].columns = {"email", "id"};
         },
         {"~ index ix_email"}},
        {"index prefix",
         [](TableDesign& s) {
             // The column list stays `email`; a changed part is enough to report the index.
             s.indexes[1].parts = {{10, false}};
         },
         {"~ index ix_email"}},
        {"index renamed",
         [](TableDesign& s) { s.indexes[2].name = "ix_legacy"; },
         {"+ index ix_legacy (legacy)", minus + " index ix_old"}},
        {"new index of two columns",
         [](TableDesign& s) {
             // The backtick in the second name comes out undoubled in the expected line: detail
             // lines are text for reading, not quoted SQL.
             s.indexes.push_back(loadedIndex(K::index, "ix_two", {"email", "team`id"}));
         },
         {"+ index ix_two (email, team`id)"}},
        {"key rule",
         [](TableDesign& s) { s.foreignKeys[0].onDelete = "CASCADE"; },
         {"~ foreign key fk_team"}},
        {"referenced table case only",
         [](TableDesign& s) { s.foreignKeys[0].refTable = "Teams"; },
         {"~ column order"}},
        {"key added and removed",
         [](TableDesign& s) { s.foreignKeys[0] = fk("fk_org", "team_id", "orgs"); },
         {"+ foreign key fk_org" + arrow + "orgs", minus + " foreign key fk_team"}},
        {"engine, charset, comment",
         [](TableDesign& s) {
             s.engine = "Aria";
             // The charset stays utf8mb4 while the collation changes, and the charset line reports
             // it with the same name on both sides.
             s.collation = "utf8mb4_bin";
             s.comment = "people";
         },
         {"~ engine InnoDB" + arrow + "Aria", "~ charset utf8mb4" + arrow + "utf8mb4", "~ comment"}},
        {"charset", [](TableDesign& s) { s.charset = "latin1"; }, {"~ charset utf8mb4" + arrow + "latin1"}},
    };
    for (auto& c : cases) {
        TableDesign s = source();
        c.edit(s);
        // The target is passed to describe as the state before and the retargeted design as the
        // state after, which sets the direction of the arrows and of added versus removed.
        TableDesign after = SchemaCompare::retarget(s, target());
        EXPECT_EQ(SchemaCompare::describe(target(), after), c.expected) << c.name;
    }
    // The removal marker is the minus sign, not a hyphen.
    TableDesign s = source();
    // Drops `legacy` but leaves `ix_old`, which names it, in the design. The index itself is
    // unchanged, so one line is expected.
    s.columns.pop_back();
    auto lines = SchemaCompare::describe(target(), SchemaCompare::retarget(s, target()));
    ASSERT_EQ(lines.size(), 1u);
    // substr counts bytes, and U+2212 takes three in UTF-8.
    EXPECT_EQ(lines[0].substr(0, 3), "\xE2\x88\x92");
    EXPECT_TRUE(lines[0].starts_with("\u2212 column"));
}

}  // namespace
}  // namespace quarn
