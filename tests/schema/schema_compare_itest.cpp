// Schema comparison against the harness's MariaDB: two fixture schemas that differ in every way the
// comparison knows (tests/fixtures/schema/compare_*.sql), compared, the script applied statement by
// statement through our own session (routine bodies hold ";"), both read again until nothing is left
// to change; every object's SHOW CREATE equal to the source's once definers, the own schema and
// AUTO_INCREMENT are normalised; triggers in the source's firing order; the rows of the tables both
// sides have unchanged. The same again onto a copy of the target that the comparison itself made
// from an empty schema. Snapshot reading is checked on the way: unreadable objects, case rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/schema/schema_compare.h"
#include "core/schema/schema_objects.h"
#include "core/schema/schema_snapshot.h"
#include "core/sql/sql.h"
#include "schema/server_suite.h"

namespace quarn {
namespace {

// These names are also spelled out further down, `qc_src`.`orders` in the checks of p_changed and
// 'qc_dst' in the count of audit tables, so a new name here has to be carried over there.
const char* const src = "qc_src";
const char* const dst = "qc_dst";
const char* const copy = "qc_copy";
// The backtick puts quoting to the test: as an identifier this name has to be written `qc``odd`.
const char* const odd = "qc`odd";

// A file that cannot be opened gives an empty string and no error, so a wrong name shows up only
// in a later check, as a schema without its objects.
std::string fixture(const std::string& name) {
    std::ifstream in(test::sourceDir() / "tests/fixtures/schema" / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a SHOW CREATE TABLE with its keys and constraints in name order and without the
// AUTO_INCREMENT counter: the server lists keys in the order they were made.
std::string normalisedTable(const std::string& text) {
    std::vector<std::string> lines, keys;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) {
        // Only the closing line, which starts with ")", carries the counter; the same words inside
        // a column's comment stay. ") ENGINE=InnoDB AUTO_INCREMENT=4 DEFAULT CHARSET=utf8mb4"
        // becomes ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4": the cut runs from the space before
        // the option up to the next space, or to the end of the line if the option is last.
        if (auto at = l.find(" AUTO_INCREMENT="); at != std::string::npos && l.starts_with(")")) {
            auto end = l.find(' ', at + 1);
            l.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        // Whether a line ends in a comma depends on its place in the list, so commas have to go
        // before keys can be moved about and compared.
        std::string bare = l.ends_with(",") ? l.substr(0, l.size() - 1) : l;
        // The primary key and the columns stay where they are, so a difference in column order
        // still counts as a difference.
        if (bare.starts_with("  KEY ") || bare.starts_with("  UNIQUE KEY ") ||
            bare.starts_with("  CONSTRAINT "))
            keys.push_back(bare);
        else
            lines.push_back(bare);
    }
    std::sort(keys.begin(), keys.end());
    // Keys land after the closing ")" line: the result serves for comparison and is no longer a
    // statement the server would take.
    std::string out;
    for (auto& l : lines) out += l + "\n";
    for (auto& k : keys) out += k + "\n";
    return out;
}

class SchemaCompareServer : public quarn::test::SchemaServerSuite {
  protected:
    // Tests make different subsets of these schemas, hence IF EXISTS. A test that uses a further
    // schema has to add it here.
    void dropSchemas() override {
        for (const char* s : {src, dst, copy, odd}) run("DROP DATABASE IF EXISTS " + SQL::ident(s));
    }
    // A fixture script, statement by statement, in a new schema.
    void make(const std::string& schema, const std::string& file) {
        run("CREATE DATABASE " + SQL::ident(schema) + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
        // The same fixture is loaded under several schema names, so its unqualified names have to
        // resolve through the session's current schema. The session stays in this schema
        // afterwards.
        run("USE " + SQL::ident(schema));
        // A failed assertion here leaves only make(), not the calling test, which runs on with a
        // half-built schema and the failure recorded.
        for (auto& s : SQL::split(fixture(file))) ASSERT_NO_THROW(run(s.text)) << s.text;
    }
    std::vector<QueryResult::Cells> rows(const std::string& sql) { return client->query(sql, 100000).rows; }

    // Compares, applies the script through this session and returns the changes it applied.
    std::vector<SchemaChange> synchronise(const std::string& target) {
        // The order of the arguments sets the direction: the changes turn the second snapshot's
        // schema into the first's.
        auto changes =
            SchemaCompare::diff(SchemaSnapshot::load(*client, src), SchemaSnapshot::load(*client, target));
        for (auto& s : SchemaCompare::script(changes, target)) {
            EXPECT_NO_THROW(run(s)) << s;
            // Later statements may build on the one that failed. HasFailure() also sees failures
            // from earlier in the test, in which case the loop ends after its first statement;
            // callers therefore assert on it before they judge the result.
            if (::testing::Test::HasFailure()) break;
        }
        return changes;
    }

    // SHOW CREATE of every object of the source equals the target's, normalised.
    void expectSameObjects(const std::string& target) {
        // The snapshots supply only the names. The texts compared below come straight from SHOW
        // CREATE, so a difference that the snapshot or the comparison itself overlooks still
        // shows.
        SchemaSnapshot a = SchemaSnapshot::load(*client, src), b = SchemaSnapshot::load(*client, target);
        std::vector<std::string> names;
        for (auto& [name, _] : a.tables) names.push_back(name);
        std::vector<std::string> targetNames;
        for (auto& [name, _] : b.tables) targetNames.push_back(name);
        EXPECT_EQ(names, targetNames);
        // Runs one SHOW CREATE and takes the text from the given column, whose place varies with
        // the kind of object. Each side loses its own schema's qualifier, so `qc_src`.`orders` and
        // `qc_dst`.`orders` both come out as `orders`.
        auto shown = [&](const std::string& statement, std::size_t column, const std::string& schema) {
            auto r = rows(statement);
            if (r.empty()) return std::string("(no row)");
            std::string text = r[0].at(column).value_or("(null)");
            return SchemaSnapshot::removingQualifier(SchemaSnapshot::removingDefiners(text), schema);
        };
        for (auto& name : names) {
            SCOPED_TRACE("table " + name);
            EXPECT_EQ(normalisedTable(shown(TableOps::showCreate(target, name), 1, target)),
                      normalisedTable(shown(TableOps::showCreate(src, name), 1, src)));
        }
        // Equal counts together with a match for each source view leave no room for an extra view
        // in the target. The routines below follow the same pattern.
        EXPECT_EQ(a.views.size(), b.views.size());
        for (auto& [name, _] : a.views) {
            SCOPED_TRACE("view " + name);
            EXPECT_EQ(shown(showCreate(ObjectKind::view, target, name), 1, target),
                      shown(showCreate(ObjectKind::view, src, name), 1, src));
        }
        EXPECT_EQ(a.routines.size(), b.routines.size());
        for (auto& [key, _] : a.routines) {
            SCOPED_TRACE(key);
            // Keys have the form kind:name, so "event:ev_once" splits into event and ev_once. The
            // split is at the first colon, which lets a name hold colons itself. The prefix must
            // be a known kind, as the optional is dereferenced unchecked.
            ObjectKind kind = *fromRawValue<ObjectKind>(key.substr(0, key.find(':')));
            std::string name = key.substr(key.find(':') + 1);
            std::size_t column = static_cast<std::size_t>(showCreateColumn(kind));
            EXPECT_EQ(shown(showCreate(kind, target, name), column, target),
                      shown(showCreate(kind, src, name), column, src));
        }
        // Triggers fire in the source's order.
        auto order = [&](const std::string& schema) {
            std::vector<std::string> out;
            // ACTION_ORDER counts anew for each table, timing and event, so those three have to
            // come first in the sort for the names to line up between schemas.
            for (auto& r :
                 rows("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " +
                      SQL::literal(schema) +
                      " ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER"))
                out.push_back(r[0].value_or(""));
            return out;
        };
        EXPECT_EQ(order(target), order(src));
    }

    // The rows of the tables both fixtures have, by the columns both have.
    std::vector<std::vector<QueryResult::Cells>> keptRows(const std::string& schema) {
        std::vector<std::vector<QueryResult::Cells>> out;
        // Customers and orders name their columns because the script may add or remove others.
        // SELECT * works for the rest only while both fixtures give those tables the same columns.
        // The ORDER BY makes two readings comparable, and customers has to stay first, since a
        // test looks at index 0.
        for (const char* select :
             {"SELECT id, email, name, score FROM %s.customers ORDER BY id",
              "SELECT id, customer_id, total, note, placed FROM %s.orders ORDER BY id",
              "SELECT * FROM %s.order_lines ORDER BY order_id, line",
              "SELECT * FROM %s.regions ORDER BY code", "SELECT * FROM %s.stores ORDER BY id"}) {
            std::string sql = select;
            sql.replace(sql.find("%s"), 2, SQL::ident(schema));
            out.push_back(rows(sql));
        }
        return out;
    }
};

TEST_F(SchemaCompareServer, ScriptConvergesAndKeepsRows) {
    make(src, "compare_source.sql");
    make(dst, "compare_target.sql");
    // Taken before anything is applied, as the reference for the check after the script.
    auto before = keptRows(dst);
    // Guards against an empty pass: with no rows loaded, the comparison before and after would
    // succeed without proving anything.
    ASSERT_EQ(before[0].size(), 3u);

    SchemaSnapshot source = SchemaSnapshot::load(*client, src), target = SchemaSnapshot::load(*client, dst);
    // The expected list below has audit dropped and Audit created, which holds only where names
    // differing in case are different tables.
    EXPECT_FALSE(target.caseInsensitiveNames) << "the harness's server keeps letter case";
    EXPECT_TRUE(source.unreadable.empty());
    EXPECT_EQ(source.viewOptions.at("v_secure"),
              (SchemaSnapshot::ViewOptions{"MERGE", "INVOKER", "CASCADED"}));
    // The search includes the start of the account name because the body holds the word DEFINER=
    // in a string and in a comment, and both must survive. Only the real clause may be gone.
    EXPECT_EQ(source.routines.at("procedure:p_changed").find("DEFINER=`quarn"), std::string::npos);
    EXPECT_NE(source.routines.at("procedure:p_changed").find("'DEFINER=`a`@`b`; `qc_src`.`orders`'"),
              std::string::npos)
        << "strings keep the schema's name and the word";
    EXPECT_NE(source.routines.at("procedure:p_changed").find("-- DEFINER=`x`@`y` and `qc_src`.`orders`"),
              std::string::npos);

    auto changes = SchemaCompare::diff(source, target);
    std::vector<std::string> ids;
    for (auto& c : changes) ids.push_back(std::string(rawValue(c.action)) + " " + c.id());
    // Drops come first, the other objects by name and then the tables, so audit is gone before
    // Audit is made. Tables follow, then views, then procedures, functions, triggers and events.
    // z_base precedes a_top against the alphabet because of what the views read.
    EXPECT_EQ(ids, (std::vector<std::string>{"drop event:ev_gone",
                                             "drop procedure:p_old",
                                             "drop view:v_old",
                                             "drop table:audit",
                                             "drop table:old_stuff",
                                             "create table:Audit",
                                             "alter table:customers",
                                             "alter table:orders",
                                             "alter table:regions",
                                             "create table:shipments",
                                             "alter table:stores",
                                             "alter view:v_secure",
                                             "alter view:z_base",
                                             "create view:a_top",
                                             "alter procedure:p_changed",
                                             "create procedure:p_new",
                                             "alter function:f_double",
                                             "create trigger:orders_au",
                                             "alter trigger:orders_bi_second",
                                             "alter event:ev_cleanup",
                                             "create event:ev_once"}))
        << "views after the views they read; triggers by table, timing, event and firing order";
    for (auto& c : changes) {
        // The foreign key is the only detail, so stores is on the list just because a column of
        // the key changes, not for a difference of its own.
        if (c.id() == "table:stores") {
            EXPECT_EQ(c.details, std::vector<std::string>{"~ foreign key fk_store_region (dropped and added "
                                                          "again around a change of its columns)"});
        }
        // One detail and no "Definition differs": the trigger's text is equal on both sides and
        // only its position is not.
        if (c.id() == "trigger:orders_bi_second") {
            EXPECT_EQ(c.details, std::vector<std::string>{"Firing order differs"});
        }
    }

    auto applied = synchronise(dst);
    ASSERT_FALSE(HasFailure());
    // Both schemas are read afresh, so this judges what the server made of the script, not what
    // the script meant to do.
    EXPECT_EQ(SchemaCompare::diff(SchemaSnapshot::load(*client, src), SchemaSnapshot::load(*client, dst)),
              std::vector<SchemaChange>{});
    expectSameObjects(dst);
    EXPECT_EQ(keptRows(dst), before) << "no row of a table both sides have was lost";
    auto audit = rows(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'qc_dst' AND TABLE_NAME = "
        "'audit'");
    EXPECT_EQ(audit[0][0], "0") << "on a case-sensitive server Audit and audit are two tables";
}

TEST_F(SchemaCompareServer, CopyOfTheTargetMadeByTheComparison) {
    make(src, "compare_source.sql");
    make(dst, "compare_target.sql");
    run("CREATE DATABASE " + SQL::ident(copy));
    // The copy's structure from the target through the comparison itself, then its rows.
    auto changes =
        SchemaCompare::diff(SchemaSnapshot::load(*client, dst), SchemaSnapshot::load(*client, copy));
    // Against an empty schema there is nothing to alter or drop, so any other action would mean
    // the comparison saw something that is not there.
    for (auto& c : changes) EXPECT_EQ(c.action, SchemaChange::Action::create) << c.id();
    for (auto& s : SchemaCompare::script(changes, copy)) ASSERT_NO_THROW(run(s)) << s;
    // The structure is proven equal before rows go in, so a later difference comes from the second
    // synchronisation and not from a poor copy.
    test::expectNothingLeft(
        SchemaCompare::diff(SchemaSnapshot::load(*client, dst), SchemaSnapshot::load(*client, copy)));
    // With the checks off, the tables can be filled without regard to which of them references
    // which. The setting belongs to the session, so it is put back for the script that follows.
    run("SET FOREIGN_KEY_CHECKS = 0");
    // SELECT * relies on the copy having its columns in the target's order. The copy already has
    // its triggers, so insert triggers fire here; the comparison of rows below shows that they
    // left the data equal.
    for (const char* t : {"customers", "orders", "order_lines", "regions", "stores", "audit"})
        run("INSERT INTO " + SQL::qualified(copy, t) + " SELECT * FROM " + SQL::qualified(dst, t));
    run("SET FOREIGN_KEY_CHECKS = 1");
    auto before = keptRows(copy);
    EXPECT_EQ(before, keptRows(dst));

    synchronise(copy);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(SchemaCompare::diff(SchemaSnapshot::load(*client, src), SchemaSnapshot::load(*client, copy)),
              std::vector<SchemaChange>{});
    expectSameObjects(copy);
    EXPECT_EQ(keptRows(copy), before);
}

TEST_F(SchemaCompareServer, SnapshotEdges) {
    // A schema that does not exist: empty maps, no error.
    SchemaSnapshot none = SchemaSnapshot::load(*client, "qc_nowhere");
    EXPECT_TRUE(none.tables.empty() && none.views.empty() && none.routines.empty() &&
                none.unreadable.empty());

    // A schema name with a backtick: its qualifier is removed from view bodies and routine texts.
    make(odd, "compare_source.sql");
    SchemaSnapshot s = SchemaSnapshot::load(*client, odd);
    // Inside quotes the backtick is doubled, so the qualifier to look for is `qc``odd`. with two.
    // The next check makes sure that the table's name outlived the removal.
    EXPECT_EQ(s.views.at("z_base").find("`qc``odd`."), std::string::npos) << s.views.at("z_base");
    EXPECT_NE(s.views.at("z_base").find("from `orders`"), std::string::npos) << s.views.at("z_base");
    EXPECT_EQ(s.triggers.at("orders_bi_second").actionOrder, 2);
    EXPECT_EQ(s.triggers.at("orders_au").timing, "AFTER");
    // Events share the routines map with procedures, functions and triggers, told apart by the
    // prefix of the key.
    EXPECT_TRUE(s.routines.count("event:ev_once"));

    // An account that may list the views and routines but not show them: unknown, never dropped.
    run("CREATE USER IF NOT EXISTS 'qc_reader'@'%' IDENTIFIED BY 'qc-reader-pw'");
    // EXECUTE lets the account list routines without showing their bodies, and SHOW VIEW is left
    // out so that view definitions stay closed to it. EVENT and TRIGGER keep those two kinds
    // readable.
    run("GRANT SELECT, EXECUTE, EVENT, TRIGGER ON " + SQL::ident(odd) + ".* TO 'qc_reader'@'%'");
    std::shared_ptr<MySQLClient> limited;
    // A failed login ends the test before DROP USER; the IF NOT EXISTS above lets the next run
    // cope with the account left behind.
    ASSERT_NO_THROW(limited = sessionOf("qc_reader", "qc-reader-pw"));
    SchemaSnapshot seen = SchemaSnapshot::load(*limited, odd);
    limited->close();
    run("DROP USER 'qc_reader'@'%'");
    EXPECT_EQ(seen.tables.size(), s.tables.size());
    std::vector<SchemaChange> drops;
    // Both snapshots are of the same schema, the limited one as the source, so whatever differs
    // stems from privileges alone.
    for (auto& c : SchemaCompare::diff(seen, s))
        if (c.isDestructive()) drops.push_back(c);
    EXPECT_EQ(drops, std::vector<SchemaChange>{}) << "what the reader could not see is not dropped";
    EXPECT_EQ(seen.unreadable,
              (std::set<std::string>{"function:f_double", "procedure:p_changed", "procedure:p_new",
                                     "view:a_top", "view:v_secure", "view:z_base"}));
    // Three of the six unreadable objects are routines and are missing from the map; the other
    // three are views, which are kept elsewhere.
    EXPECT_EQ(seen.routines.size() + 3, s.routines.size()) << "triggers and events it may show";
}

TEST_F(SchemaCompareServer, KindsAnAccountMayNotListAreNotCompared) {
    make(src, "compare_source.sql");
    make(dst, "compare_source.sql");
    // SELECT only: the server's lists leave out triggers (TRIGGER), events (EVENT) and routines
    // (EXECUTE, ALTER ROUTINE or CREATE ROUTINE) without a word.
    run("CREATE USER IF NOT EXISTS 'qc_lister'@'%' IDENTIFIED BY 'qc-lister-pw'");
    // SHOW VIEW is granted so that tables and views compare as equal and only the unlisted kinds
    // remain in the result.
    run("GRANT SELECT, SHOW VIEW ON " + SQL::ident(src) + ".* TO 'qc_lister'@'%'");
    run("GRANT SELECT, SHOW VIEW ON " + SQL::ident(dst) + ".* TO 'qc_lister'@'%'");
    std::shared_ptr<MySQLClient> limited;
    ASSERT_NO_THROW(limited = sessionOf("qc_lister", "qc-lister-pw"));
    SchemaSnapshot seenSource = SchemaSnapshot::load(*limited, src);
    SchemaSnapshot seenTarget = SchemaSnapshot::load(*limited, dst);
    limited->close();
    run("DROP USER 'qc_lister'@'%'");
    EXPECT_TRUE(seenSource.routines.empty()) << "the server showed it nothing";
    // An empty list alone cannot tell "there are none" from "you may not see them"; unlisted
    // records the difference, and the comparison needs it to withhold drops.
    EXPECT_EQ(seenSource.unlisted, (std::set<std::string>{"event", "function", "procedure", "trigger"}));
    SchemaSnapshot source = SchemaSnapshot::load(*client, src), target = SchemaSnapshot::load(*client, dst);
    EXPECT_TRUE(target.unlisted.empty()) << "the admin account may list everything";
    ASSERT_EQ(target.routines.size(), 8u) << "two procedures, a function, three triggers, two events";

    // The limited source against the full target: every routine, trigger and event of the target
    // is left alone, and the list says why.
    auto changes = SchemaCompare::diff(seenSource, target);
    std::set<std::string> notCompared;
    for (auto& c : changes) {
        SCOPED_TRACE(c.id());
        // A withheld change stays on the list with its reason but has no statements, so it adds
        // nothing to a script and does not count as destructive.
        EXPECT_TRUE(c.statements.empty());
        EXPECT_FALSE(c.isDestructive());
        ASSERT_EQ(c.details.size(), 1u);
        EXPECT_TRUE(c.details[0].starts_with("Not compared: the source's account may not list its "))
            << c.details[0];
        notCompared.insert(c.id());
    }
    EXPECT_EQ(notCompared.size(), target.routines.size());
    for (auto& s : SchemaCompare::script(changes, dst))
        for (const char* drop : {"DROP TRIGGER", "DROP EVENT", "DROP PROCEDURE", "DROP FUNCTION"})
            EXPECT_FALSE(s.starts_with(drop)) << s;

    // The full source against a target its account may not list: nothing is created there blindly.
    changes = SchemaCompare::diff(source, seenTarget);
    // Both schemas come from one fixture, so the changes are exactly the routines, triggers and
    // events that the target's account could not list.
    EXPECT_EQ(changes.size(), source.routines.size());
    for (auto& c : changes) {
        SCOPED_TRACE(c.id());
        EXPECT_EQ(c.action, SchemaChange::Action::create);
        EXPECT_TRUE(c.statements.empty());
        EXPECT_TRUE(c.details.at(0).starts_with("Not compared: the target's account may not list its "));
    }
}

// An account granted single tables sees only those: the target's other tables and views are not
// dropped for being out of its sight.
TEST_F(SchemaCompareServer, TablesOfAnAccountWithSingleTableGrantsAreNotDropped) {
    make(src, "compare_source.sql");
    make(dst, "compare_source.sql");
    run("CREATE USER IF NOT EXISTS 'qc_one'@'%' IDENTIFIED BY 'qc-one-pw'");
    // A grant on one table, not on the schema: the server lists that table and leaves out the
    // others silently.
    run("GRANT SELECT ON " + SQL::qualified(src, "customers") + " TO 'qc_one'@'%'");
    std::shared_ptr<MySQLClient> limited;
    ASSERT_NO_THROW(limited = sessionOf("qc_one", "qc-one-pw"));
    SchemaSnapshot seen = SchemaSnapshot::load(*limited, src);
    limited->close();
    run("DROP USER 'qc_one'@'%'");
    ASSERT_EQ(seen.tables.size(), 1u) << "the server showed it one table";
    // The kinds are marked as unlisted although one table did come back, since a partial list is
    // no proof that the rest does not exist.
    EXPECT_TRUE(seen.unlisted.count("table") && seen.unlisted.count("view"));
    SchemaSnapshot target = SchemaSnapshot::load(*client, dst);
    // Without further tables and views in the target, the counts below would have nothing to show.
    ASSERT_GT(target.tables.size(), 1u);
    ASSERT_FALSE(target.views.empty());

    auto changes = SchemaCompare::diff(seen, target);
    std::size_t tables = 0, views = 0;
    for (auto& c : changes) {
        SCOPED_TRACE(c.id());
        EXPECT_FALSE(c.isDestructive());
        if (c.kind == SchemaChange::Kind::table && c.action == SchemaChange::Action::drop) {
            ++tables;
            EXPECT_TRUE(c.statements.empty());
            EXPECT_EQ(c.details,
                      std::vector<std::string>{"Not compared: the source's account may not list all its "
                                               "tables (it holds grants on single tables only)"});
        }
        if (c.kind == SchemaChange::Kind::view && c.action == SchemaChange::Action::drop) {
            ++views;
            EXPECT_TRUE(c.statements.empty());
        }
    }
    // One less, because customers was visible to the account and so is compared instead of
    // withheld.
    EXPECT_EQ(tables, target.tables.size() - 1);
    EXPECT_EQ(views, target.views.size());
    for (auto& s : SchemaCompare::script(changes, dst))
        for (const char* drop : {"DROP TABLE", "DROP VIEW"}) EXPECT_FALSE(s.starts_with(drop)) << s;
}

}  // namespace
}  // namespace quarn
