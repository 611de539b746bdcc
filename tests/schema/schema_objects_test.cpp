// Object kinds and their statements, starter texts, the statement chosen from a DDL text, the name
// a DDL text declares, the object list built from information_schema rows, and the table actions.
#include "core/schema/schema_objects.h"

#include <gtest/gtest.h>

#include "core/model/record_support.h"

namespace quarn {
namespace {

// Each row holds every text of one kind, and the row order is tested too: the loop collects the
// kinds and compares them with allCases, so a new kind needs a row at its own place in the
// enumeration.
TEST(ObjectKind, CasesAndTexts) {
    struct Case {
        ObjectKind kind;
        const char *raw, *label, *plural, *symbol, *keyword;
        // Zero-based column of the SHOW CREATE result that holds the statement. A view's comes
        // right after its name (1), routines and triggers have sql_mode in between (2), and an
        // event has the time zone as well (3).
        int column;
    } cases[] = {
        {ObjectKind::view, "view", "View", "Views", "eye", "VIEW", 1},
        {ObjectKind::procedure, "procedure", "Procedure", "Procedures", "gearshape.2", "PROCEDURE", 2},
        {ObjectKind::function, "function", "Function", "Functions", "function", "FUNCTION", 2},
        {ObjectKind::trigger, "trigger", "Trigger", "Triggers", "bolt", "TRIGGER", 2},
        {ObjectKind::event, "event", "Event", "Events", "clock.arrow.circlepath", "EVENT", 3},
    };
    std::vector<ObjectKind> order;
    for (auto& c : cases) {
        SCOPED_TRACE(c.raw);
        order.push_back(c.kind);
        EXPECT_EQ(rawValue(c.kind), c.raw);
        EXPECT_EQ(fromRawValue<ObjectKind>(c.raw), c.kind);
        EXPECT_EQ(label(c.kind), c.label);
        EXPECT_EQ(plural(c.kind), c.plural);
        EXPECT_EQ(symbol(c.kind), c.symbol);
        EXPECT_EQ(keyword(c.kind), c.keyword);
        EXPECT_EQ(showCreateColumn(c.kind), c.column);
        // The JSON form is the raw value itself, a plain string, so stored documents depend on
        // these texts staying as they are.
        Json j = c.kind;
        EXPECT_EQ(j, Json(c.raw));
        EXPECT_EQ(j.get<ObjectKind>(), c.kind);
    }
    EXPECT_EQ(allCases<ObjectKind>(), order);
    // Parsing is exact: a kind outside the enumeration, another letter case, the empty text and
    // the plural all give no value instead of a nearest match.
    for (const char* bad : {"table", "View", "", "views"})
        EXPECT_EQ(fromRawValue<ObjectKind>(bad), std::nullopt) << bad;
}

TEST(ObjectKind, Statements) {
    // With a schema the name is qualified. With an empty schema the qualifier and its dot are left
    // out, so the session's default schema applies.
    EXPECT_EQ(drop(ObjectKind::trigger, "s", "t"), "DROP TRIGGER IF EXISTS `s`.`t`");
    EXPECT_EQ(drop(ObjectKind::trigger, "", "t"), "DROP TRIGGER IF EXISTS `t`");
    // Each part is quoted by itself and a backtick inside it is doubled: sh`op becomes `sh``op`. A
    // space needs nothing beyond the quotes.
    EXPECT_EQ(showCreate(ObjectKind::event, "sh`op", "e v"), "SHOW CREATE EVENT `sh``op`.`e v`");
    EXPECT_EQ(showCreate(ObjectKind::view, "", "v"), "SHOW CREATE VIEW `v`");
}

TEST(ObjectKind, Templates) {
    struct Case {
        ObjectKind kind;
        const char* table;
        const char* expected;
    } cases[] = {
        {ObjectKind::view, "or`ders", "CREATE VIEW `new_view` AS\nSELECT *\nFROM `or``ders`\nWHERE 1 = 1"},
        {ObjectKind::procedure, "orders",
         "CREATE PROCEDURE `new_procedure`(IN p_id INT)\nBEGIN\n  SELECT * FROM `orders` WHERE id = "
         "p_id;\nEND"},
        {ObjectKind::function, "orders",
         "CREATE FUNCTION `new_function`(x INT)\nRETURNS INT\nDETERMINISTIC\nBEGIN\n  RETURN x * 2;\nEND"},
        {ObjectKind::trigger, "orders",
         "CREATE TRIGGER `new_trigger`\nBEFORE INSERT ON `orders`\nFOR EACH ROW\nBEGIN\n  -- SET "
         "NEW.created_at = NOW();\nEND"},
        {ObjectKind::event, "orders",
         "CREATE EVENT `new_event`\nON SCHEDULE EVERY 1 DAY\nSTARTS CURRENT_TIMESTAMP + INTERVAL 1 "
         "HOUR\nDO\nBEGIN\n"
         "  DELETE FROM `orders` WHERE created_at < NOW() - INTERVAL 30 DAY;\nEND"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(rawValue(c.kind));
        // The schema argument shows up in none of the expected texts: the starters name their
        // table unqualified. The table name is still quoted, so or`ders comes out as `or``ders`,
        // and the function starter uses no table at all.
        EXPECT_EQ(templateSQL(c.kind, "ignored", c.table), c.expected);
    }
}

TEST(ObjectDDL, Normalize) {
    struct Case {
        const char *name, *input, *expected;
    } cases[] = {
        {"use then create", "USE shop;\nCREATE VIEW v AS SELECT 1;", "CREATE VIEW v AS SELECT 1"},
        {"two selects", "SELECT 1; SELECT 2;", "SELECT 1; SELECT 2;"},
        {"one select", "  SELECT 1;  ", "SELECT 1"},
        {"blank", "   ", "   "},
        {"delimiter block",
         "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END//\nDELIMITER ;\nCALL p();",
         "CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END"},
    };
    // A text with a CREATE statement is reduced to that statement: USE before it and CALL after it
    // go, as does the closing delimiter. Under DELIMITER // the semicolons inside the body do not
    // split it. A single statement is trimmed and loses its semicolon, while two plain SELECTs or
    // a blank text come back unchanged, as there is no one statement to choose.
    for (auto& c : cases) EXPECT_EQ(ObjectDDL::normalize(c.input), c.expected) << c.name;
}

TEST(ObjectDDL, Name) {
    struct Case {
        const char* name;
        const char* input;
        std::optional<std::string> expected;
    } cases[] = {
        {"bare function", "CREATE FUNCTION f(x INT) RETURNS INT RETURN x", "f"},
        {"definer, if not exists, qualified, doubled backtick",
         "CREATE DEFINER=`root`@`%` PROCEDURE IF NOT EXISTS `shop`.`my``proc`() BEGIN END", "my`proc"},
        {"or replace view", "CREATE OR REPLACE VIEW v AS SELECT 1", "v"},
        {"ends after the kind", "CREATE VIEW", std::nullopt},
        {"kind only in a string", "SELECT 'VIEW x'", std::nullopt},
        {"kind after a comment", "/* VIEW a */ CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET @a = 1",
         "t"},
        {"lower-case kind", "create event e on schedule every 1 day do select 1", "e"},
        {"no kind", "SELECT 1", std::nullopt},
    };
    // The name is the last part of a qualified name with its quotes undone, so `shop`.`my``proc`
    // gives my`proc. The kind word counts only in code: the VIEW in a string gives no name, and
    // the one in a leading comment does not hide the TRIGGER behind it. A text that ends after the
    // kind has no name either.
    for (auto& c : cases) EXPECT_EQ(ObjectDDL::name(c.input), c.expected) << c.name;
}

TEST(DBObject, BuiltFromRows) {
    using Cells = QueryResult::Cells;
    // Cells are name, routine type and return type. The last row has no name and yields no object,
    // which is why three rows become two. A missing return type leaves the detail empty, without
    // the arrow.
    std::vector<Cells> routines = {
        {"calc", "FUNCTION", "int"}, {"load", "PROCEDURE", std::nullopt}, {std::nullopt, "FUNCTION", "int"}};
    // Cells are name, timing, event and table. A missing timing counts as empty text and its
    // separator stays, hence the leading space in " UPDATE on x".
    std::vector<Cells> triggers = {{"orders_bi", "BEFORE", "INSERT", "orders"},
                                   {"t2", std::nullopt, "UPDATE", "x"}};
    // Cells are name, status, interval value and interval unit. Without an interval the event
    // reads as "once", otherwise as "every 1 day", with unit and status put in lower case.
    std::vector<Cells> events = {{"nightly", "ENABLED", "1", "DAY"},
                                 {"once_off", "DISABLED", std::nullopt, std::nullopt}};
    // The result keeps the order of the arguments, routines, triggers, then events, and within
    // each the order of the rows. Nothing is sorted here, so sorting is up to the query, as in the
    // ORDER BY of routinesSQL.
    auto list = DBObject::build("shop", routines, triggers, events);
    std::vector<DBObject> expected = {
        {ObjectKind::function, "shop", "calc", "\u2192 int"},
        {ObjectKind::procedure, "shop", "load", ""},
        {ObjectKind::trigger, "shop", "orders_bi", "BEFORE INSERT on orders"},
        {ObjectKind::trigger, "shop", "t2", " UPDATE on x"},
        {ObjectKind::event, "shop", "nightly", "every 1 day \u00b7 enabled"},
        {ObjectKind::event, "shop", "once_off", "once \u00b7 disabled"},
    };
    EXPECT_EQ(list, expected);
    EXPECT_EQ(list[2].id(), "trigger:shop.orders_bi");
    // Two objects built separately from equal fields must hash alike, or lookups in unordered
    // containers would miss them.
    EXPECT_EQ(std::hash<DBObject>{}(list[0]), std::hash<DBObject>{}(expected[0]));
    // Here the schema is a string value and not an identifier, so it stands in single quotes and
    // its own quote is doubled.
    EXPECT_EQ(DBObject::routinesSQL("it's"),
              "SELECT ROUTINE_NAME, ROUTINE_TYPE, DTD_IDENTIFIER FROM information_schema.ROUTINES WHERE "
              "ROUTINE_SCHEMA = "
              "'it''s' ORDER BY ROUTINE_NAME");
}

TEST(TableOps, Statements) {
    using M = TableOps::Maintenance;
    // One name holds a backtick and the other a space, so a statement that forgot to quote either
    // of them would not match its text.
    const std::string s = "sh`op", t = "or ders";
    std::vector<std::pair<std::string, std::string>> cases = {
        {TableOps::truncate(s, t), "TRUNCATE TABLE `sh``op`.`or ders`"},
        {TableOps::drop(s, t, false), "DROP TABLE `sh``op`.`or ders`"},
        {TableOps::drop(s, t, true), "DROP VIEW `sh``op`.`or ders`"},
        {TableOps::rename(s, t, "new`"), "RENAME TABLE `sh``op`.`or ders` TO `sh``op`.`new```"},
        {TableOps::duplicateStructure(s, t, "copy"), "CREATE TABLE `sh``op`.`copy` LIKE `sh``op`.`or ders`"},
        {TableOps::copyData(s, t, "copy"), "INSERT INTO `sh``op`.`copy` SELECT * FROM `sh``op`.`or ders`"},
        {TableOps::maintenance(M::optimize, s, t), "OPTIMIZE TABLE `sh``op`.`or ders`"},
        {TableOps::maintenance(M::analyze, "", t), "ANALYZE TABLE `or ders`"},
        {TableOps::maintenance(M::check, s, t), "CHECK TABLE `sh``op`.`or ders`"},
        {TableOps::maintenance(M::checksum, s, t), "CHECKSUM TABLE `sh``op`.`or ders`"},
        {TableOps::maintenance(M::repair, s, t), "REPAIR TABLE `sh``op`.`or ders`"},
        {TableOps::showCreate(s, t), "SHOW CREATE TABLE `sh``op`.`or ders`"},
    };
    // The drop flag picks DROP VIEW over DROP TABLE. Rename and the two copy statements put the
    // new name in the same schema as the old one, and the copy is the target while the existing
    // table is the source.
    for (auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace quarn
