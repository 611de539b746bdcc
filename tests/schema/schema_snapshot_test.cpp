// Freeing creation texts and view bodies of the schema's own qualifier and of DEFINER clauses:
// code only, strings and comments as written.
#include "core/schema/schema_snapshot.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(SchemaSnapshot, RemovingQualifier) {
    struct Case {
        const char *name, *schema, *input, *expected;
    } cases[] = {
        {"own references", "shop", "select `shop`.`orders`.`id` AS `id` from `shop`.`orders`",
         "select `orders`.`id` AS `id` from `orders`"},
        {"other schema, bare and other case stay", "shop",
         "select * from `crm`.`a`, shop.b, `Shop`.`c`, `shop` . `d`",
         "select * from `crm`.`a`, shop.b, `Shop`.`c`, `shop` . `d`"},
        {"backtick in the schema name", "sh`op", "select * from `sh``op`.`t`", "select * from `t`"},
        {"string and comment stay", "shop",
         "select '`shop`.`t`' /* `shop`.`t` */ from `shop`.`t` -- `shop`.x\n",
         "select '`shop`.`t`' /* `shop`.`t` */ from `t` -- `shop`.x\n"},
        {"a name equal to the schema stays", "shop", "select `shop` from `shop`.`shop`",
         "select `shop` from `shop`"},
        {"a table named like the schema keeps qualifying its column", "shop",
         "select `shop`.`shop`.`id` from `shop`.`shop`", "select `shop`.`id` from `shop`"},
        {"nothing to do", "shop", "", ""},
        // What stood on both sides of a removed qualifier must read as it did.
        {"words stay two words", "shop", "select a`shop`.b", "select a b"},
        {"a number takes no exponent", "shop", "select 1`shop`.e5", "select 1 e5"},
        {"a string before a name", "shop", "select 'a'`shop`.b", "select 'a'b"},
        {"no space where nothing joins", "shop", "f(`shop`.`t`,`shop`.`u`)", "f(`t`,`u`)"},
        {"a word before a quoted name", "shop", "select`shop`.`t`", "select`t`"},
        // A qualifier stays where the server would read what is left otherwise.
        {"before a star: no comment opened", "shop", "select 2 FROM/`shop`.*`t`",
         "select 2 FROM/`shop`.*`t`"},
        {"with an empty schema name", "", "/``.*", "/``.*"},
        {"before a symbol: no dash comment", "shop", "select 1-`shop`.- 1", "select 1-`shop`.- 1"},
        {"before a digit: a name there, a number without", "shop", "select `shop`.2.E1E1",
         "select `shop`.2.E1E1"},
        {"after a dot it names a table", "shop", "select `crm`.`shop`.`id`", "select `crm`.`shop`.`id`"},
        {"a user variable is no qualifier", "shop", "select @`shop`.x", "select @`shop`.x"},
    };
    for (auto& c : cases)
        EXPECT_EQ(SchemaSnapshot::removingQualifier(c.input, c.schema), c.expected) << c.name;

    // A server that ignores name case writes the schema as it stores it.
    EXPECT_EQ(
        SchemaSnapshot::removingQualifier("select * from `shop`.`t`, `SHOP`.`u`, `crm`.`v`", "Shop", true),
        "select * from `t`, `u`, `crm`.`v`");
    // Without the third argument letter case counts, so `shop` is not the qualifier of a schema
    // called Shop and the text stays as it is.
    EXPECT_EQ(SchemaSnapshot::removingQualifier("select * from `shop`.`t`", "Shop"),
              "select * from `shop`.`t`");
}

TEST(SchemaSnapshot, RemovingDefiners) {
    struct Case {
        const char *name, *input, *expected;
    } cases[] = {
        {"back-quoted", "CREATE DEFINER=`root`@`localhost` PROCEDURE `p`() SELECT 1",
         "CREATE PROCEDURE `p`() SELECT 1"},
        {"single-quoted with spaces", "CREATE DEFINER = 'app'@'%'   TRIGGER t", "CREATE TRIGGER t"},
        {"bare", "CREATE DEFINER=root@localhost EVENT e", "CREATE EVENT e"},
        {"lower case stays", "CREATE definer=`root`@`localhost` PROCEDURE p",
         "CREATE definer=`root`@`localhost` PROCEDURE p"},
        {"inside a string stays", "CREATE PROCEDURE p() SELECT 'DEFINER=`a`@`b` ' AS x",
         "CREATE PROCEDURE p() SELECT 'DEFINER=`a`@`b` ' AS x"},
        {"inside a comment stays", "CREATE PROCEDURE p() /* DEFINER=`a`@`b` */ SELECT 1",
         "CREATE PROCEDURE p() /* DEFINER=`a`@`b` */ SELECT 1"},
        {"security clause stays",
         "CREATE DEFINER=`u`@`h` FUNCTION f() RETURNS int SQL SECURITY DEFINER RETURN 1",
         "CREATE FUNCTION f() RETURNS int SQL SECURITY DEFINER RETURN 1"},
        {"two clauses", "DEFINER=`a`@`b` x DEFINER='c'@'d' y", "x y"},
        {"not a clause", "DEFINER = nothing", "DEFINER = nothing"},
        {"tokens it kept apart stay apart", "SELECT 'a'DEFINER=`u`@`h`'b'", "SELECT 'a' 'b'"},
        {"a match that ends inside a quoted name is no clause",
         "CREATE DEFINER=`ER=`root`@`localhost` PROCEDURE `p`()",
         "CREATE DEFINER=`ER=`root`@`localhost` PROCEDURE `p`()"},
    };
    // The spaces behind a clause go with it, so one space remains between CREATE and the next
    // word. Only when the clause itself was the separator is a space put in: 'a' and 'b' left
    // touching would read as one string with a quote inside. The keyword is matched in upper case
    // only, and a DEFINER without user and host, such as SQL SECURITY DEFINER, is not a clause.
    for (auto& c : cases) EXPECT_EQ(SchemaSnapshot::removingDefiners(c.input), c.expected) << c.name;

    // The schema's own qualifier goes too once the definer is gone.
    std::string text = "CREATE DEFINER=`root`@`localhost` PROCEDURE `shop`.`p`()";
    // The two passes are chained with the definer first, each taking the text the other returns.
    // The result keeps neither the account nor the schema.
    EXPECT_EQ(SchemaSnapshot::removingQualifier(SchemaSnapshot::removingDefiners(text), "shop"),
              "CREATE PROCEDURE `p`()");
}

TEST(SchemaSnapshot, MatchingGrantPatterns) {
    struct Case {
        const char *pattern, *name;
        bool ignoreCase, matches;
    } cases[] = {
        {"shop", "shop", false, true},    {"shop", "Shop", false, false},
        {"shop", "Shop", true, true},     {"sh_p", "shop", false, true},
        {"sh\\_p", "shop", false, false}, {"sh\\_p", "sh_p", false, true},
        {"s%", "shop", false, true},      {"%", "", false, true},
        {"%o%p", "shoop", false, true},   {"s%x", "shop", false, false},
        {"sho", "shop", false, false},    {"_", "\u00e9", false, true},  // one character, two bytes
    };
    // The pattern must cover the whole name: "sho" does not match "shop". A percent sign takes any
    // run, also an empty one, and an underscore takes one character, not one byte. A backslash
    // makes the next sign literal, so sh\_p matches sh_p but not shop.
    for (auto& c : cases)
        EXPECT_EQ(SchemaSnapshot::matchesGrant(c.pattern, c.name, c.ignoreCase), c.matches)
            << c.pattern << " ~ " << c.name;
}

TEST(SchemaSnapshot, KindsThePrivilegesMayHide) {
    using Set = std::set<std::string>;
    // What stays hidden once some privilege reaches the schema but none that shows these kinds:
    // tables and views are listed by then.
    const Set all = {"event", "function", "procedure", "trigger"};
    // Without any grant on the server or the schema, only tables granted one by one show.
    const Set nothing = {"event", "function", "procedure", "table", "trigger", "view"};
    struct Case {
        const char* name;
        // First the global privileges, then pairs of schema pattern and privilege. Pairs with the
        // same pattern belong to one grant, so {"sh%", "TRIGGER"} and {"sh%", "EXECUTE"} are a
        // single grant with two privileges.
        SchemaSnapshot::Privileges privileges;
        Set unlisted;
    } cases[] = {
        {"no privileges", {}, nothing},
        {"USAGE only", {{"USAGE"}, {}}, nothing},
        {"everything globally", {{"SELECT", "EXECUTE", "TRIGGER", "EVENT"}, {}}, {}},
        {"global SELECT reads every routine", {{"SELECT"}, {}}, {"event", "trigger"}},
        {"on the schema",
         {{"USAGE"}, {{"shop", "TRIGGER"}, {"shop", "EVENT"}, {"shop", "CREATE ROUTINE"}}},
         {}},
        {"SELECT on the schema shows no routine", {{}, {{"shop", "SELECT"}}}, all},
        {"another schema's grant", {{}, {{"crm", "TRIGGER"}}}, nothing},
        {"a wildcard grant", {{}, {{"sh%", "EVENT"}}}, {"function", "procedure", "trigger"}},
        {"two grants match: both must hold it",
         {{}, {{"shop", "SELECT"}, {"sh%", "TRIGGER"}, {"sh%", "EXECUTE"}}},
         all},
        {"two grants that both hold it",
         {{}, {{"shop", "TRIGGER"}, {"s%", "TRIGGER"}}},
         {"event", "function", "procedure"}},
    };
    // A kind is unlisted when the account might not see it, so an empty list can be taken as
    // complete only for the other kinds. Global SELECT reveals routines, SELECT on the schema does
    // not. When several patterns match, a privilege counts only if each of them holds it: shop has
    // just SELECT while sh% has TRIGGER, so triggers stay unlisted.
    for (auto& c : cases)
        EXPECT_EQ(SchemaSnapshot::unlistedKinds(c.privileges, "shop", false), c.unlisted) << c.name;
    // A server that ignores name case matches grants so too.
    SchemaSnapshot::Privileges upper{{}, {{"SHOP", "TRIGGER"}}};
    // With letter case counting, SHOP does not match shop. The account then has no grant on this
    // schema at all, so tables and views are uncertain too.
    EXPECT_EQ(SchemaSnapshot::unlistedKinds(upper, "shop", false), nothing);
    // Ignoring case the same grant applies: triggers are listed, and having any grant on the
    // schema takes tables and views off the list.
    EXPECT_EQ(SchemaSnapshot::unlistedKinds(upper, "shop", true), (Set{"event", "function", "procedure"}));
}

TEST(SchemaSnapshot, LongTextsStayLinear) {
    std::string body = "CREATE DEFINER=`a`@`b` PROCEDURE p() BEGIN ";
    // Each round adds 50 characters with two qualifiers, about a million characters and 40,000
    // removals in all. Work that grew with the square of the length would show as a very long run;
    // no time is measured. The quoted 'DEFINER' makes the definer pass meet its keyword in a
    // string each round.
    for (int i = 0; i < 20000; ++i) body += "SELECT `shop`.`t`.`c`, 'DEFINER' FROM `shop`.`t`; ";
    body += "END";
    std::string out = SchemaSnapshot::removingQualifier(SchemaSnapshot::removingDefiners(body), "shop");
    // The whole output is searched for leftovers, while the next check compares only its beginning
    // exactly.
    EXPECT_EQ(out.find("`shop`."), std::string::npos);
    EXPECT_TRUE(out.starts_with("CREATE PROCEDURE p() BEGIN SELECT `t`.`c`, 'DEFINER' FROM `t`;"));
}

}  // namespace
}  // namespace quarn
