// Reading SHOW GRANTS lines, the current user and SHOW PRIVILEGES rows, on the Part's cases and on
// the lines MariaDB 10.11 and MySQL 8 write (golden files in tests/fixtures/admin).
#include "core/admin/grant_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "support/harness.h"

namespace quarn {
namespace {

using GrantParser::Line;

// Flattens a grant into one line so that a failed comparison prints readable text. Privileges and
// columns keep the order their containers hold, so a wrong order fails too. SELECT on columns id
// and name of shop.users ends in "privileges= all=0 grantOption=0 SELECT(id,name)".
std::string describe(const ScopeGrant& g) {
    std::string out = "scope " + g.scope.sql() + " privileges=";
    bool first = true;
    // The comma operator runs last, so the separator is chosen before first is cleared: SELECT and
    // INSERT give "SELECT,INSERT" with no leading comma.
    for (const auto& p : g.privileges) out += (first ? "" : ",") + p, first = false;
    out += std::string(" all=") + (g.all ? "1" : "0") + " grantOption=" + (g.grantOption ? "1" : "0");
    for (const auto& [p, cols] : g.columnPrivileges) {
        out += " " + p + "(";
        for (std::size_t i = 0; i < cols.size(); ++i) out += (i ? "," : "") + cols[i];
        out += ")";
    }
    return out;
}

// One line per entry: scopes, then roles, then unsupported lines, each group in its stored order.
// The recorded .expected files hold this same text, so changing the format here means regenerating
// them along with the literal in MergeAndOrder.
std::string describe(const AccountGrants& g) {
    std::string out;
    for (const auto& s : g.scopes) out += describe(s) + "\n";
    for (const auto& r : g.roles) out += "role " + r.role.id() + (r.adminOption ? " admin" : "") + "\n";
    for (const auto& u : g.unsupported) out += "unsupported " + u + "\n";
    return out;
}

// A line parsed as something other than a scope becomes a grant with a marker privilege that no
// case expects. The test then fails with a readable mismatch instead of dereferencing the null
// that get_if returns.
ScopeGrant scopeOf(const Line& l) {
    auto* s = std::get_if<Line::Scope>(&l.value);
    return s ? s->grant : ScopeGrant{GrantScope::global(), {"<not a scope line>"}, false, false, {}};
}

// USAGE adds no privilege, ALL sets a flag and leaves the list empty, and privileges with a column
// list go only into the column map. A WITH clause that holds just resource limits must not set the
// grant option. Stars in backticks are names, so that scope is a table called * and not the global
// one.
TEST(GrantParser, ScopeLines) {
    using Cols = std::map<std::string, std::vector<std::string>>;
    struct Case {
        const char* name;
        std::string line;
        // Positional as well: scope, privileges, all, grantOption, column privileges. The two
        // bools sit side by side, so swapping them would still compile.
        ScopeGrant expected;
    } cases[] = {
        {"privileges with grant option",
         "GRANT SELECT, INSERT ON shop.* TO app@% WITH GRANT OPTION",
         {GrantScope::database("shop"), {"SELECT", "INSERT"}, false, true, {}}},
        {"usage only", "GRANT USAGE ON *.* TO app@%", {GrantScope::global(), {}, false, false, {}}},
        {"all privileges",
         "GRANT ALL PRIVILEGES ON shop.* TO app@%",
         {GrantScope::database("shop"), {}, true, false, {}}},
        {"all", "GRANT ALL ON shop.* TO app@%", {GrantScope::database("shop"), {}, true, false, {}}},
        {"lower case",
         "grant select, show   view on shop.* to app@%",
         {GrantScope::database("shop"), {"SELECT", "SHOW VIEW"}, false, false, {}}},
        {"column privileges",
         "GRANT SELECT (id, name), UPDATE (name) ON shop.users TO app@%",
         {GrantScope::table("shop", "users"),
          {},
          false,
          false,
          Cols{{"SELECT", {"id", "name"}}, {"UPDATE", {"name"}}}}},
        {"quoted columns",
         "GRANT SELECT (`i d`, `x``y`) ON `s`.`t` TO `a`@`%`",
         {GrantScope::table("s", "t"), {}, false, false, Cols{{"SELECT", {"i d", "x`y"}}}}},
        {"procedure",
         "GRANT EXECUTE ON PROCEDURE shop.tidy TO app@%",
         {GrantScope::routine("PROCEDURE", "shop", "tidy"), {"EXECUTE"}, false, false, {}}},
        {"lower-case procedure",
         "GRANT EXECUTE ON procedure shop.tidy TO app@%",
         {GrantScope::routine("PROCEDURE", "shop", "tidy"), {"EXECUTE"}, false, false, {}}},
        {"function",
         "GRANT EXECUTE ON FUNCTION `shop`.`total` TO app@%",
         {GrantScope::routine("FUNCTION", "shop", "total"), {"EXECUTE"}, false, false, {}}},
        {"table prefix",
         "GRANT SELECT ON TABLE shop.users TO app@%",
         {GrantScope::table("shop", "users"), {"SELECT"}, false, false, {}}},
        {"starred names in backticks",
         "GRANT SELECT ON `*`.`*` TO app@%",
         {GrantScope::table("*", "*"), {"SELECT"}, false, false, {}}},
        {"period inside quotes",
         "GRANT SELECT ON `a.b`.* TO app@%",
         {GrantScope::database("a.b"), {"SELECT"}, false, false, {}}},
        {"escaped underscore and percent stay",
         "GRANT SELECT ON `app\\_%`.* TO app@%",
         {GrantScope::database("app\\_%"), {"SELECT"}, false, false, {}}},
        {"doubled backtick",
         "GRANT SELECT ON `we``ird`.* TO app@%",
         {GrantScope::database("we`ird"), {"SELECT"}, false, false, {}}},
        {"TO inside a quoted name",
         "GRANT SELECT ON ` TO `.* TO app@%",
         {GrantScope::database(" TO "), {"SELECT"}, false, false, {}}},
        {"TO inside a column list",
         "GRANT SELECT (a, b TO c) ON s.t TO app@%",
         {GrantScope::table("s", "t"), {}, false, false, Cols{{"SELECT", {"a", "b TO c"}}}}},
        {"trailing semicolon",
         "GRANT SELECT ON s.* TO app@%;",
         {GrantScope::database("s"), {"SELECT"}, false, false, {}}},
        {"mariadb identified and limits",
         "GRANT SELECT ON *.* TO `u`@`%` IDENTIFIED BY PASSWORD '*AB' WITH MAX_QUERIES_PER_HOUR 1",
         {GrantScope::global(), {"SELECT"}, false, false, {}}},
    };
    // Both sides go through describe, so a mismatch shows the two grants as text next to the case
    // name.
    for (const auto& c : cases)
        EXPECT_EQ(describe(scopeOf(GrantParser::parse(c.line))), describe(c.expected)) << c.name;
}

TEST(GrantParser, RoleAndUnsupportedLines) {
    // Writes each role as its id followed by "+admin " or a single space. The trailing space
    // stays, which is why the expected role strings end in one.
    auto roles = [](const Line& l) {
        std::string out;
        if (auto* r = std::get_if<Line::Roles>(&l.value))
            for (const auto& g : r->roles) out += g.role.id() + (g.adminOption ? "+admin " : " ");
        else
            out = std::holds_alternative<Line::Unsupported>(l.value) ? "unsupported" : "scope";
        return out;
    };
    struct Case {
        const char* name;
        std::string line;
        // A role without a host gets %, so editor becomes editor@%. WITH ADMIN OPTION applies to
        // both roles on its line, and an ON that comes after TO does not turn a role line into a
        // scope line.
        std::string expected;
    } cases[] = {
        {"two roles with admin option", "GRANT r1@%, r2@localhost TO app@% WITH ADMIN OPTION",
         "r1@%+admin r2@localhost+admin "},
        {"role without a host", "GRANT editor TO app@%", "editor@% "},
        {"quoted role with @ inside", "GRANT `a@b`@`h` TO app@%", "a@b@h "},
        {"first ON after TO", "GRANT `r` TO `u`@`on` ON x", "r@% "},
        {"proxy", "GRANT PROXY ON ''@'' TO root@localhost WITH GRANT OPTION", "unsupported"},
        {"revoke", "REVOKE SELECT ON *.* FROM app@%", "unsupported"},
        {"set default role", "SET DEFAULT ROLE `r` FOR `u`@`%`", "unsupported"},
        {"no TO", "GRANT SELECT ON *.*", "unsupported"},
        {"scope without a period", "GRANT SELECT ON shop TO app@%", "unsupported"},
        {"star table in a named database", "GRANT SELECT ON *.users TO app@%", "unsupported"},
        {"grant without a space", "GRANTSELECT ON *.* TO a", "unsupported"},
        {"no role named", "GRANT , TO app@%", "unsupported"},
        {"unclosed quote", "GRANT SELECT ON `s.* TO app@%", "unsupported"},
        {"surplus parenthesis", "GRANT SELECT) ON s.* TO app@%", "unsupported"},
        {"two semicolons", "GRANT r TO app;;", "r@% "},
    };
    for (const auto& c : cases) EXPECT_EQ(roles(GrantParser::parse(c.line)), c.expected) << c.name;
}

// Checks the helpers on their own. In unquote, a doubled quote character becomes one, backslash
// escapes count inside single quotes but not inside backticks, and text whose quotes do not match
// comes back unchanged.
TEST(GrantParser, Pieces) {
    struct {
        const char* in;
        const char* out;
    } unquotes[] = {{"`a``b`", "a`b"}, {"'it''s'", "it's"}, {"'a\\nb'", "a\nb"}, {"'a\\'b'", "a'b"},
                    {"  `x`  ", "x"},  {"'abc", "'abc"},    {"'abc`", "'abc`"},  {"`a\\b`", "a\\b"},
                    {"'", "'"},        {"'ab\\'", "ab"}};
    for (const auto& c : unquotes) EXPECT_EQ(GrantParser::unquote(c.in), c.out) << c.in;
    // Upper-cases the words and turns a run of blanks or a tab into one space, so that differently
    // written privilege names compare equal.
    EXPECT_EQ(GrantParser::normalize("create  temporary\ttables"), "CREATE TEMPORARY TABLES");
    // Separators inside quotes or parentheses do not split. Pieces are trimmed but keep their
    // quotes, and blank pieces are dropped, so the trailing ", ," adds nothing.
    EXPECT_EQ(GrantParser::split("a, 'b,c' ,(d,e), ,", ","),
              (std::vector<std::string>{"a", "'b,c'", "(d,e)"}));
    EXPECT_TRUE(GrantParser::split("", ",").empty());
    // Gives keyword one view per character, so the index it returns is a character position. The
    // views point into string literals and stay valid after the lambda returns.
    auto chars = [](std::string_view s) {
        std::vector<std::string_view> out;
        for (std::size_t i = 0; i < s.size(); ++i) out.push_back(s.substr(i, 1));
        return out;
    };
    // In "a to b" the word starts at index 2, after the letter and the space. The next three cases
    // find nothing: the word opens the text, ends it, or appears only inside quotes or
    // parentheses.
    EXPECT_EQ(GrantParser::keyword("to", chars("a to b")), 2u);
    EXPECT_EQ(GrantParser::keyword("TO", chars("TO b")), std::nullopt);
    EXPECT_EQ(GrantParser::keyword("TO", chars("a TO")), std::nullopt);
    EXPECT_EQ(GrantParser::keyword("TO", chars("a 'x TO y' (TO) z")), std::nullopt);
}

// Lines for the same scope merge into one entry: the two alpha.* lines give INSERT,UPDATE and keep
// the grant option that only the first one carries. The two alice lines likewise become one role
// that keeps its admin option.
TEST(AccountGrants, MergeAndOrder) {
    std::vector<std::string> lines = {
        "GRANT SELECT ON `b`.`t` TO u@%",
        "GRANT EXECUTE ON FUNCTION a.f TO u@%",
        "GRANT SELECT ON Beta.* TO u@%",
        "GRANT INSERT ON alpha.* TO u@% WITH GRANT OPTION",
        "GRANT UPDATE ON alpha.* TO u@%",
        "GRANT SELECT (z, a, a) ON `b`.`t` TO u@%",
        "GRANT SELECT (y), UPDATE (q, q) ON `b`.`c` TO u@%",
        "GRANT SELECT (x) ON `b`.`c` TO u@%",
        "GRANT USAGE ON *.* TO u@%",
        "GRANT Zed TO u@%",
        "GRANT alice TO u@% WITH ADMIN OPTION",
        "GRANT alice TO u@%",
        "  REVOKE X  ",
    };
    // Scopes come out as global, databases, tables, then routines, with names ordered regardless
    // of case, so alpha precedes Beta. Column lists are sorted when two lines merge, y and x
    // giving x,y, while a list from a single line stays as written, duplicates included.
    // Unsupported lines keep their outer spaces.
    EXPECT_EQ(describe(AccountGrants::parse(lines)),
              "scope *.* privileges= all=0 grantOption=0\n"
              "scope `alpha`.* privileges=INSERT,UPDATE all=0 grantOption=1\n"
              "scope `Beta`.* privileges=SELECT all=0 grantOption=0\n"
              "scope `b`.`c` privileges= all=0 grantOption=0 SELECT(x,y) UPDATE(q,q)\n"
              "scope `b`.`t` privileges=SELECT all=0 grantOption=0 SELECT(z,a,a)\n"
              "scope FUNCTION `a`.`f` privileges=EXECUTE all=0 grantOption=0\n"
              "role alice@% admin\n"
              "role Zed@%\n"
              "unsupported   REVOKE X  \n");
}

// The last @ separates user from host, so a@b@c is user a@b on host c. Without an @ the host is %,
// and empty text gives no account, whereas a lone @ gives one with both parts empty.
TEST(AccountName, ParseUnquoted) {
    struct {
        const char* text;
        std::optional<AccountName> expected;
    } cases[] = {{"root@localhost", AccountName{"root", "localhost"}},
                 {"a@b@c", AccountName{"a@b", "c"}},
                 {"solo", AccountName{"solo", "%"}},
                 {"", std::nullopt},
                 {"@", AccountName{"", ""}}};
    for (const auto& c : cases) EXPECT_EQ(AccountName::parseUnquoted(c.text), c.expected) << c.text;
}

// Names are normalized to upper case, and missing or null trailing columns become empty strings.
// Grant option, USAGE and proxy are left out, as are rows whose name is null or absent. A name of
// blanks only is kept as an empty one, so nine rows give four entries.
TEST(PrivilegeCatalog, ParseShowPrivileges) {
    std::vector<std::vector<std::optional<std::string>>> rows = {
        {"Alter", "Tables", "To alter the table"},
        {"Grant option", "x", "y"},
        {"USAGE", "x", "y"},
        {"proxy", "x", "y"},
        {"Create temporary tables", "Databases", std::nullopt},
        {"Binlog monitor"},
        {std::nullopt, "x", "y"},
        {},
        {"  ", "", ""},
    };
    EXPECT_EQ(PrivilegeCatalog::parse(rows),
              (std::vector<PrivilegeInfo>{{"ALTER", "Tables", "To alter the table"},
                                          {"CREATE TEMPORARY TABLES", "Databases", ""},
                                          {"BINLOG MONITOR", "", ""},
                                          {"", "", ""}}));
}

// Each "== account" block of a recorded file, parsed for that account, matches the golden text.
void checkGolden(const std::string& name) {
    auto dir = quarn::test::sourceDir() / "tests/fixtures/admin";
    auto input = platform::readFile(dir / (name + ".txt"));
    auto expected = platform::readFile(dir / (name + ".expected"));
    // ASSERT_TRUE returns from this function, which guards the dereferences below. It also runs
    // before the update branch, so the .expected file has to be readable even when it is about to
    // be rewritten.
    ASSERT_TRUE(input && expected) << name;
    std::istringstream in(*input);
    std::string line, out, title;
    std::vector<std::string> lines;
    // Closes the current block: parses its collected lines, appends the result to out and empties
    // the list for the next account. With no title yet there is no block to close, as at the first
    // header.
    auto flush = [&] {
        if (title.empty()) return;
        // The block's account, written as the server's quoted name; the last block may be a login's own.
        auto account = AccountName::parseUnquoted(title);
        std::string t = title;
        AccountGrants grants = account ? AccountGrants::parse(lines, *account) : AccountGrants::parse(lines);
        out += "== " + t + "\n" + describe(grants);
        lines.clear();
    };
    while (std::getline(in, line)) {
        if (line.starts_with("#")) continue;
        if (line.starts_with("== ")) {
            // Must run before title changes, or the lines gathered so far would be parsed for the
            // next account.
            flush();
            title = line.substr(3);
            // 'user'@'host' → user@host for the filter.
            std::string plain;
            // Splitting ignores an @ inside quotes, so 'app'@'%' yields two parts, which are
            // unquoted and joined again as app@%.
            for (const auto& part : GrantParser::split(title, "@"))
                plain += (plain.empty() ? "" : "@") + GrantParser::unquote(part);
            title = plain;
            continue;
        }
        lines.push_back(line);
    }
    // No header follows the last block, so without this call its account would be lacking from the
    // output.
    flush();
    // With the variable set, the result replaces the golden file in the source tree. The temporary
    // stream is closed at the end of its statement, and the test then reports as skipped, not
    // passed, because nothing was compared.
    if (quarn::test::env("QUARN_UPDATE_GOLDEN")) {
        std::ofstream(dir / (name + ".expected")) << out;
        GTEST_SKIP() << "golden file written";
    }
    EXPECT_EQ(out, *expected) << name;
}

// The name is the shared stem of two fixtures, the recorded .txt input and its .expected output.
TEST(GrantParser, MariaDBRecordedLines) { checkGolden("mariadb_10_11_show_grants"); }
TEST(GrantParser, MySQL8Lines) { checkGolden("mysql_8_show_grants"); }

}  // namespace
}  // namespace quarn
