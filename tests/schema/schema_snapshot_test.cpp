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
    };
    for (auto& c : cases)
        EXPECT_EQ(SchemaSnapshot::removingQualifier(c.input, c.schema), c.expected) << c.name;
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
    for (auto& c : cases) EXPECT_EQ(SchemaSnapshot::removingDefiners(c.input), c.expected) << c.name;

    // The schema's own qualifier goes too once the definer is gone.
    std::string text = "CREATE DEFINER=`root`@`localhost` PROCEDURE `shop`.`p`()";
    EXPECT_EQ(SchemaSnapshot::removingQualifier(SchemaSnapshot::removingDefiners(text), "shop"),
              "CREATE PROCEDURE `p`()");
}

TEST(SchemaSnapshot, LongTextsStayLinear) {
    std::string body = "CREATE DEFINER=`a`@`b` PROCEDURE p() BEGIN ";
    for (int i = 0; i < 20000; ++i) body += "SELECT `shop`.`t`.`c`, 'DEFINER' FROM `shop`.`t`; ";
    body += "END";
    std::string out = SchemaSnapshot::removingQualifier(SchemaSnapshot::removingDefiners(body), "shop");
    EXPECT_EQ(out.find("`shop`."), std::string::npos);
    EXPECT_TRUE(out.starts_with("CREATE PROCEDURE p() BEGIN SELECT `t`.`c`, 'DEFINER' FROM `t`;"));
}

}  // namespace
}  // namespace quarn
