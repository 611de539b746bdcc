// Parameter finding and substitution on arbitrary statement text: never a crash; every occurrence
// lies inside the text and starts with a colon; substituting every name with its own spelling in
// raw mode gives the text back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/sql/sql_lexer.h"
#include "core/workspace/sql_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace P = quarn::SQLParameters;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto total = quarn::SQLLexer::utf16Length(text);
    P::Values same;
    for (const auto& o : P::occurrences(text)) {
        if (o.range.location < 0 || o.range.end() > total || o.range.length < 2) std::abort();
        if (text[quarn::SQLLexer::byteOffset(text, o.range.location)] != ':') std::abort();
        same.insert_or_assign(o.name, P::Value(":" + o.name, P::Value::Mode::raw));
    }
    // Names that differ only in letter case share one value: give each spelling back only when it is the only
    // one.
    bool oneSpellingEach = same.size() == P::names(text).size();
    if (oneSpellingEach && P::substitute(text, same) != text) std::abort();
    for (auto& [name, value] : same) value = P::Value(value.text, P::Value::Mode::autoDetect);
    (void)P::substitute(text, same);
    return 0;
}
