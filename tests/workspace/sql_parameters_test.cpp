// Statement parameters: where they are found, how values are rendered by mode, and substitution,
// including parameters left without a value and raw values judged like typed statements.
#include "core/workspace/sql_parameters.h"

#include <gtest/gtest.h>

#include "core/model/record_support.h"
#include "core/storage/quarn_error.h"

namespace quarn {
namespace {

using SQLParameters::Value;
using Mode = SQLParameters::Value::Mode;

// A range is the offset of the colon and a length that includes it, in UTF-16 units. In the emoji
// case the colon is at 13, as the emoji takes two units; in UTF-8 bytes it would be at 15, and the
// length 7 instead of 6. A word before the colon doesn't rule out a parameter, as "a:b" shows;
// what keeps labels out is the LOOP, BEGIN or WHILE right after it.
TEST(SQLParametersFind, Table) {
    struct Case {
        const char* name;
        const char* sql;
        std::vector<SQLParameters::Occurrence> expected;
    } cases[] = {
        {"one parameter", "SELECT * FROM t WHERE id = :id", {{"id", {27, 3}}}},
        {"underscore and dollar names", "SELECT :_a, :$b", {{"_a", {7, 3}}, {"$b", {12, 3}}}},
        {"non-ASCII name, UTF-16 ranges", "SELECT '\U0001F600', :jahr\u00E9", {{"jahr\u00E9", {13, 6}}}},
        {"inside a string", "SELECT ':a', \":b\"", {}},
        {"inside back-quotes", "SELECT `:a` FROM t", {}},
        {"inside comments", "SELECT 1 -- :a\n/* :b */ # :c\n", {}},
        {"doubled colon", "SELECT a::b", {}},
        {"colon and a space", "SELECT : a", {}},
        {"colon and a digit", "SELECT :1", {}},
        {"assignment", "SET @a := 5", {}},
        {"routine labels", "lbl:LOOP\n ITERATE lbl; END LOOP; b:BEGIN END; w:while 1 do end while", {}},
        {"a colon after a word before another name", "SELECT a:b", {{"b", {8, 2}}}},
        {"after an operator", "WHERE a=:x AND b<>:y", {{"x", {8, 2}}, {"y", {18, 2}}}},
        {"a label with a blank is followed by no name", "lbl: LOOP END LOOP", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLParameters::occurrences(c.sql), c.expected) << c.name;
}

// The first spelling decides both the name shown and its place in the list, so :DAY and :day add
// nothing after :Day.
TEST(SQLParametersFind, NamesIgnoreCaseAndKeepTheFirstSpelling) {
    EXPECT_EQ(SQLParameters::names("SELECT :Day, :x, :DAY, :day, :y"),
              (std::vector<std::string>{"Day", "x", "y"}));
}

// Auto mode writes a value bare only when it is a plain decimal number, after trimming spaces and
// tabs. "007" is quoted because a number would lose its zeros, and so are forms a lenient number
// parser might accept, such as "0x1F", "inf" and "0e5". A line feed is not trimmed, so "5\n"
// becomes a string. Trimming serves the decision only: " a " keeps its blanks inside the quotes.
TEST(SQLParametersRender, Table) {
    struct Case {
        const char* name;
        // A std::string, because one case contains a NUL and passes its length of 6; taken from a
        // plain literal, that text would end after four characters.
        std::string text;
        Mode mode;
        std::string expected;
    } cases[] = {
        {"number with blanks around", " 42\t", Mode::autoDetect, "42"},
        {"negative decimal", "-3.5", Mode::autoDetect, "-3.5"},
        {"exponent", "1.5e-3", Mode::autoDetect, "1.5e-3"},
        {"point first", ".5", Mode::autoDetect, ".5"},
        {"zero", "0", Mode::autoDetect, "0"},
        {"zero point", "0.25", Mode::autoDetect, "0.25"},
        {"negative zero point", "-0.25", Mode::autoDetect, "-0.25"},
        {"zero-padded code", "007", Mode::autoDetect, "'007'"},
        {"negative zero-padded code", "-007", Mode::autoDetect, "'-007'"},
        {"zero with an exponent", "0e5", Mode::autoDetect, "'0e5'"},
        {"hexadecimal", "0x1F", Mode::autoDetect, "'0x1F'"},
        {"signed hexadecimal", "-0x1p3", Mode::autoDetect, "'-0x1p3'"},
        {"inf", "inf", Mode::autoDetect, "'inf'"},
        {"nan", "NaN", Mode::autoDetect, "'NaN'"},
        {"decimal comma", "1,5", Mode::autoDetect, "'1,5'"},
        {"null word", " Null ", Mode::autoDetect, "NULL"},
        {"empty text", "", Mode::autoDetect, "''"},
        {"quote", "O'Brien", Mode::autoDetect, "'O''Brien'"},
        {"line feed not trimmed", "5\n", Mode::autoDetect, "'5\\n'"},
        {"blanks kept in the literal", " a ", Mode::autoDetect, "' a '"},
        {"text mode quotes numbers", "42", Mode::text, "'42'"},
        {"text mode quotes null", "NULL", Mode::text, "'NULL'"},
        {"text mode escapes", std::string("a\\b\r\0\x1A", 6), Mode::text, "'a\\\\b\\r\\0\\Z'"},
        {"raw", "NOW() - INTERVAL 1 DAY", Mode::raw, "NOW() - INTERVAL 1 DAY"},
        {"raw quotes untouched", "'x'", Mode::raw, "'x'"},
        {"null ignores the text", "anything", Mode::null, "NULL"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.text, c.mode).sql(), c.expected) << c.name;
}

TEST(SQLParametersRender, ModesByRawName) {
    // Pins the order of the modes as well as their names.
    EXPECT_EQ(allCases<Mode>(), (std::vector<Mode>{Mode::autoDetect, Mode::text, Mode::raw, Mode::null}));
    EXPECT_EQ(fromRawValue<Mode>("auto"), Mode::autoDetect);
    EXPECT_EQ(fromRawValue<Mode>("null"), Mode::null);
    // Raw names are matched with their letter case, unlike parameter names.
    EXPECT_EQ(fromRawValue<Mode>("Auto"), std::nullopt);
    EXPECT_EQ(rawValue(Mode::raw), "raw");
}

TEST(SQLParametersSubstitute, ReplacesEveryPlaceOnce) {
    // Values are looked up without letter case, so "LAST" serves :last and "n" serves both :N and
    // :n.
    SQLParameters::Values values{{"first", Value("Ann-Marie", Mode::autoDetect)},
                                 {"LAST", Value("O'Neil", Mode::text)},
                                 {"n", Value("3", Mode::autoDetect)}};
    // The :x in the comment needs no value and the ':n' in the string stays, because only the
    // places found by occurrences are replaced.
    EXPECT_EQ(SQLParameters::substitute("SELECT :first,:last, ':n', :N, :n /* :x */", values),
              "SELECT 'Ann-Marie','O''Neil', ':n', 3, 3 /* :x */");
    // A rendered value holding a colon and a name is not scanned again.
    EXPECT_EQ(SQLParameters::substitute("SELECT :a, :b",
                                        {{"a", Value(":b", Mode::raw)}, {"b", Value("1", Mode::raw)}}),
              "SELECT :b, 1");
    EXPECT_EQ(SQLParameters::substitute("SELECT 1", {}), "SELECT 1");
    // The emoji comes before the parameter, so its UTF-16 offset of 13 has to be turned into byte
    // 15 of the UTF-8 text; using 13 directly would cut the statement in the wrong place.
    EXPECT_EQ(SQLParameters::substitute("SELECT '\U0001F600', :x", {{"x", Value("\U0001F600", Mode::text)}}),
              "SELECT '\U0001F600', '\U0001F600'");
}

TEST(SQLParametersSubstitute, AParameterWithoutAValueIsReported) {
    try {
        // All missing names are collected before the throw, each once and in its first spelling,
        // so :id and :ID are reported together as :id.
        SQLParameters::substitute("UPDATE t SET col = :x WHERE id = :id OR id = :ID", {});
        FAIL() << "substituted without values";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
        EXPECT_STREQ(e.what(), "No value was given for the parameters :x, :id.");
    }
    try {
        // "A" covers :a, which leaves one name missing and the message in the singular.
        SQLParameters::substitute("SELECT :a, :b", {{"A", Value("1", Mode::autoDetect)}});
        FAIL() << "substituted without a value for b";
    } catch (const QuarnError& e) {
        EXPECT_STREQ(e.what(), "No value was given for the parameter :b.");
    }
    // An explicit null mode is how a NULL goes in.
    EXPECT_EQ(SQLParameters::substitute("UPDATE t SET col = :x", {{"x", Value("", Mode::null)}}),
              "UPDATE t SET col = NULL");
}

TEST(SQLParametersSubstitute, RawValuesAreJudgedLikeTypedStatements) {
    // Raw text goes in unquoted, so a value can end the statement and start another. Risk
    // therefore has to be judged on the substituted text; the template alone shows just a SELECT.
    const auto sql = SQLParameters::substitute("SELECT * FROM t WHERE id = :id",
                                               {{"id", Value("1; DROP TABLE t", Mode::raw)}});
    EXPECT_EQ(sql, "SELECT * FROM t WHERE id = 1; DROP TABLE t");
    // Cut and judged as the editor does with what the user types: the second statement is a drop.
    const auto statements = SQL::split(sql);
    // An ASSERT, as the next lines index the second statement.
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SQL::RiskDestructive>(SQL::risk(statements[1].text)));
    EXPECT_TRUE(SQL::readOnlyViolation(statements[1].text).has_value());
    // The same text in auto mode stays one harmless statement.
    const auto quoted = SQLParameters::substitute("SELECT * FROM t WHERE id = :id",
                                                  {{"id", Value("1; DROP TABLE t", Mode::autoDetect)}});
    ASSERT_EQ(SQL::split(quoted).size(), 1u);
    EXPECT_FALSE(SQL::readOnlyViolation(quoted).has_value()) << quoted;
    // The WHERE that arrives with the value counts like a typed one: the text judged is "UPDATE t
    // SET a = 1 WHERE 0", a plain write.
    const auto update =
        SQLParameters::substitute("UPDATE t SET a = :v", {{"v", Value("1 WHERE 0", Mode::raw)}});
    EXPECT_TRUE(std::holds_alternative<SQL::RiskWrite>(SQL::risk(update)));
}

}  // namespace
}  // namespace quarn
