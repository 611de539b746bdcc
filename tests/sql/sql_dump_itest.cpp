// A real dump written by mariadb-dump (tables with awkward data, a procedure, a function, a trigger,
// a view and an event) cut into statements and tokens: the tokens tile it and every statement's
// range maps back to its text, with routine bodies kept whole; formatted, it keeps its tokens and
// still loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/model/uuid.h"
#include "core/sql/sql.h"
#include "core/sql/sql_formatter.h"
#include "core/sql/sql_lexer.h"
#include "platform/files.h"
#include "support/format_properties.h"
#include "support/harness.h"

namespace quarn {
namespace {

// Runs a shell command with a pipe in one direction only. Without input it returns what the
// command printed; with input it feeds the command and returns an empty string, and the output
// goes wherever the test's own does. A command that fails is recorded as a test failure but does
// not stop the caller.
std::string run(const std::string& command, const std::string& input = "") {
    std::string out;
    FILE* p = ::popen(command.c_str(), input.empty() ? "r" : "w");
    if (!p) return out;
    if (input.empty()) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    } else {
        std::fwrite(input.data(), 1, input.size(), p);
    }
    // Closing the pipe is what tells a client reading its input that the script is over; pclose
    // then waits for it to finish and yields its status.
    int status = ::pclose(p);
    if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command;
    return out;
}

TEST(SQLDump, MariadbDumpSplitsAndTiles) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_ADMIN_USER");
    test::TempDir dir;
    // The password goes through a private option file, never the command line.
    const auto options = dir / "client.cnf";
    // Both mariadb and mariadb-dump read the [client] group, so one file serves every command
    // below. Mode 0600 lets only the owner read it. Host, port and user have to be set, while a
    // missing password counts as an empty one.
    platform::writeFileAtomically(options,
                                  "[client]\nhost=" + *test::env("QUARN_TEST_MYSQL_HOST") +
                                      "\nport=" + *test::env("QUARN_TEST_MYSQL_PORT") +
                                      "\nuser=" + *test::env("QUARN_TEST_MYSQL_ADMIN_USER") + "\npassword=" +
                                      test::env("QUARN_TEST_MYSQL_ADMIN_PASSWORD").value_or("") +
                                      "\nprotocol=TCP\nskip-ssl\ndefault-character-set=utf8mb4\n",
                                  0600);
    // The random part keeps runs that share a server apart. The name goes unescaped into SQL and
    // shell text, so it must stay free of quotes and blanks.
    const std::string db = "quarn_sql_dump_" + UUID::random().lowercased().substr(0, 8);
    const std::string client = "mariadb --defaults-extra-file=" + options.string();
    // The raw string hands backslashes to the client as they stand. DELIMITER is a command of the
    // client, not of the server, so this script has to go through mariadb.
    const std::string setup =
        "CREATE DATABASE `" + db + "` CHARACTER SET utf8mb4; USE `" + db + "`;\n" + R"SQL(
CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(100), note TEXT, b BLOB);
INSERT INTO t VALUES (1, 'it''s; here', 'line\nbreak -- not a comment /* nor */', X'00FF275C'),
  (2, 'café 😀 日本', 'back\\slash "quoted" `tick`', NULL), (3, 'DELIMITER ;;', '\n\nSELECT', '');
CREATE TABLE `we``ird` (`col;1` INT, `--c` INT);
INSERT INTO `we``ird` VALUES (1, 2);
DELIMITER //
CREATE PROCEDURE p(IN x INT)
BEGIN
  DECLARE y INT DEFAULT 0;

  SELECT x; -- a comment; with a semicolon

  SET y = x + 1;
  SELECT 'END;' AS e;
END//
CREATE FUNCTION f(x INT) RETURNS INT DETERMINISTIC
BEGIN

  RETURN x * 2;
END//
CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW
BEGIN
  SET NEW.name = CONCAT(NEW.name, ';');
END//
DELIMITER ;
CREATE VIEW v AS SELECT id, name FROM t WHERE name <> ';';
CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO DELETE FROM t WHERE id < 0;
)SQL";
    run(client, setup);
    // run only records a failure, so this check is what stops the test before it dumps a
    // half-filled database.
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the test database could not be filled";
    // With --databases the dump creates and selects the database itself, so it can be loaded later
    // without naming one.
    std::string dump = run("mariadb-dump --defaults-extra-file=" + options.string() +
                           " --routines --triggers --events --databases " + db);
    // Dropped at once, so the reload further down starts from nothing and a failing ASSERT in
    // between leaves no database behind. The single quotes keep the shell from running the text
    // between the backticks.
    run(client + " -e 'DROP DATABASE `" + db + "`'");
    // An empty dump would pass the tiling loop without checking anything.
    ASSERT_GT(dump.size(), 1000u);

    // Tokens tile the dump exactly.
    std::size_t offset = 0;
    std::int64_t location = 0;
    // True keeps the blanks as tokens; without them the tokens would have gaps. Byte offset and
    // location are added up separately because they are different measures.
    for (const auto& t : SQLLexer::tokens(dump, true)) {
        ASSERT_EQ(t.offset, offset);
        ASSERT_EQ(t.location, location);
        offset += t.text.size();
        location += t.length;
    }
    // The loop compares only where tokens start, so a lost tail would show up just here.
    ASSERT_EQ(offset, dump.size());

    // Statement ranges map back to their texts, in order.
    auto statements = SQL::split(dump);
    std::int64_t previous = 0;
    int procedures = 0, functions = 0, triggers = 0, inserts = 0;
    for (const auto& st : statements) {
        // Gaps between statements are allowed, as DELIMITER lines belong to none, but overlaps are
        // not.
        ASSERT_GE(st.range.location, previous);
        std::size_t from = SQLLexer::byteOffset(dump, st.range.location);
        std::size_t to = SQLLexer::byteOffset(dump, st.range.end());
        // The range may include blanks around the statement, hence the trimming; trimmedRange
        // below has to hit the text exactly.
        ASSERT_EQ(SQL::trimmed(std::string_view(dump).substr(from, to - from)), st.text);
        auto inner = SQL::trimmedRange(st, dump);
        std::size_t a = SQLLexer::byteOffset(dump, inner.location),
                    b = SQLLexer::byteOffset(dump, inner.end());
        ASSERT_EQ(dump.substr(a, b - a), st.text);
        // The row value 'DELIMITER ;;' does not trip this, since a quote follows it and not a line
        // break.
        EXPECT_EQ(st.text.find("DELIMITER ;;\n"), std::string::npos) << st.text;
        previous = st.range.end();
        if (st.text.find("PROCEDURE `p`") != std::string::npos) {
            ++procedures;
            // The body holds semicolons in a comment, in a string and after statements; finding
            // its END in the same text proves that none of them cut it.
            EXPECT_NE(st.text.find("SELECT 'END;' AS e;\nEND"), std::string::npos) << st.text;
        }
        if (st.text.find("FUNCTION `f`") != std::string::npos) {
            ++functions;
            EXPECT_NE(st.text.find("RETURN x * 2;\nEND"), std::string::npos) << st.text;
        }
        // The name may be written with or without backticks, so both forms count.
        if (st.text.find("TRIGGER t_bi") != std::string::npos ||
            st.text.find("TRIGGER `t_bi`") != std::string::npos)
            ++triggers;
        if (st.text.starts_with("INSERT INTO")) ++inserts;
    }
    EXPECT_EQ(procedures, 1);
    EXPECT_EQ(functions, 1);
    EXPECT_EQ(triggers, 1);
    // One INSERT for each of the two tables, however many rows it carries.
    EXPECT_EQ(inserts, 2);
    // The dump's settings and its trigger stand in executable comments; they are statements too.
    EXPECT_TRUE(statements.front().text.starts_with("/*")) << statements.front().text;

    // Formatted, the dump keeps its statements and tokens, formats to itself again, and still loads
    // through the command-line client with every object and row in place.
    auto why = test::formatViolation(dump);
    EXPECT_FALSE(why) << *why;
    const std::string formatted = SQLFormatter::format(dump);
    EXPECT_NE(formatted.find("DELIMITER $$\n/*!50003 CREATE*/"), std::string::npos)
        << "the trigger lost its DELIMITER lines";
    run(client, formatted);
    // The SQL stands in double quotes for the shell, so it may hold neither those nor backticks.
    // The option -N leaves out the column header, and trimming removes the final line break.
    auto count = [&](const std::string& sql) {
        std::string out = run(client + " -N -e \"" + sql + "\"");
        return std::string(SQL::trimmed(out));
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.routines WHERE routine_schema = '" + db + "'"),
              "2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_schema = '" + db + "'"),
              "1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.views WHERE table_schema = '" + db + "'"), "1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.events WHERE event_schema = '" + db + "'"), "1");
    // The trigger appends a semicolon to each name inserted once it exists. The names come back
    // without one, so the formatted script still creates it after the rows.
    EXPECT_EQ(count("SELECT GROUP_CONCAT(name ORDER BY id SEPARATOR '|') FROM " + db + ".t"),
              "it's; here|café 😀 日本|DELIMITER ;;");
    run(client + " -e 'DROP DATABASE `" + db + "`'");
}

}  // namespace
}  // namespace quarn
