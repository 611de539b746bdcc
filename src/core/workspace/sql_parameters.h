#pragma once
// Named parameters of a statement (":name", found with the SQL tokenizer so quotes, back-quotes and
// comments are left alone), their values rendered as SQL by mode, and their substitution. A routine
// label written against its keyword ("lbl:LOOP") is not a parameter. Pure functions, safe from any
// thread. The substituted text is a typed statement like any other: callers judge it with
// SQL::risk and SQL::readOnlyViolation before running it (raw values go in as written).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_codec.h"
#include "core/sql/sql.h"

namespace quarn::SQLParameters {

struct Occurrence {
    std::string name;  // as written, without the colon
    SQL::Range range;  // UTF-16: the colon and the name
    bool operator==(const Occurrence&) const = default;
};

struct Value {
    enum class Mode { autoDetect, text, raw, null };

    Value(std::string text, Mode mode) : text(std::move(text)), mode(mode) {}

    std::string text;
    Mode mode;

    // auto: NULL for the word null, the number bare when it is a plain decimal number, else a
    // quoted literal; text: always a quoted literal; raw: the text as it is; null: NULL.
    std::string sql() const;
    bool operator==(const Value&) const = default;
};

// Names compare ignoring letter case; with two spellings of one name the later one given wins.
using Values = std::map<std::string, Value>;

std::vector<Occurrence> occurrences(std::string_view statement);
// Distinct names ignoring letter case, in order of first appearance, first spelling kept.
std::vector<std::string> names(std::string_view statement);

// Whether `text` as a whole is a plain decimal number: optional sign, digits with an optional
// fraction (or a point and digits), an optional exponent.
bool isPlainDecimal(std::string_view text);

// The statement with every parameter replaced by its rendered value, replacing from the end.
// Throws QuarnError (preflight) naming the parameters that have no value, so nothing runs with a
// column silently set to NULL; an explicit null mode gives NULL.
std::string substitute(std::string_view statement, const Values& values);

}  // namespace quarn::SQLParameters

namespace quarn {
QUARN_ENUM_TABLE(SQLParameters::Value::Mode, {{SQLParameters::Value::Mode::autoDetect, "auto"},
                                              {SQLParameters::Value::Mode::text, "text"},
                                              {SQLParameters::Value::Mode::raw, "raw"},
                                              {SQLParameters::Value::Mode::null, "null"}})
}  // namespace quarn
