// Rendered parameter values read back by the harness's MariaDB: SELECT of the rendering gives
// exactly the typed text, in text mode and in auto mode (where numbers go in bare).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/mysql/mysql_client.h"
#include "core/workspace/sql_parameters.h"
#include "support/mariadb.h"

namespace quarn {
namespace {

using SQLParameters::Value;
using Mode = SQLParameters::Value::Mode;

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(SQLParametersServer, SelectOfTheRenderingGivesTheTypedText) {
    QUARN_REQUIRE_MARIADB();
    test::MariaDB db;
    auto session = MySQLClient::connect(db.adminProfile(), db.adminPassword, std::nullopt);
    struct Case {
        const char* name;
        std::string typed;
    } cases[] = {
        {"quote", "O'Brien ''"},
        {"backslash", "a\\b\\\\c\\"},
        {"line feed", "a\nb"},
        {"carriage return", "a\rb"},
        {"NUL", std::string("a\0b", 3)},
        {"character 26",
         "a\x1A"
         "b"},
        {"emoji", "\U0001F600 \U0001F469\u200D\U0001F4BB"},
        {"decimal", "0.25"},
        {"zero-padded code", "007"},
        {"negative", "-12"},
        {"quote then backslash", "'\\"},
    };
    session->query("SET NAMES utf8mb4", 1);
    for (Mode mode : {Mode::text, Mode::autoDetect}) {
        for (const auto& c : cases) {
            const std::string rendered = Value(c.typed, mode).sql();
            // Compared byte for byte through HEX, as the session shows a cell holding NUL in hex.
            const auto statement =
                SQLParameters::substitute("SELECT :v, HEX(CAST(:v AS CHAR))", {{"v", Value(c.typed, mode)}});
            auto result = session->query(statement, 1);
            ASSERT_EQ(result.rows.size(), 1u) << c.name;
            ASSERT_TRUE(result.rows[0][1].has_value()) << c.name;
            EXPECT_EQ(*result.rows[0][1], hex(c.typed))
                << c.name << " in " << rawValue(mode) << ": " << rendered;
            if (c.typed.find('\0') == std::string::npos) {
                EXPECT_EQ(result.rows[0][0], c.typed) << c.name;
            }
        }
    }
    // Auto mode puts plain numbers in bare: the server sees a number, not a string.
    auto typed = session->query("SELECT " + Value("0.25", Mode::autoDetect).sql() + " + 1, " +
                                    Value("007", Mode::autoDetect).sql() + " = '007'",
                                1);
    EXPECT_EQ(typed.rows[0][0], "1.25");
    EXPECT_EQ(typed.rows[0][1], "1");
}

}  // namespace
}  // namespace quarn
