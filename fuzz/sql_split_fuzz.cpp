// Statement ranges of any input lie inside it, in order, and map back to their texts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::int64_t total = quarn::SQLLexer::utf16Length(text);
    auto statements = quarn::SQL::split(text);
    std::int64_t previousEnd = 0;
    for (const auto& st : statements) {
        // Ranges count UTF-16 units. They may touch but not overlap, and these bounds are checked
        // before the ranges are turned into byte offsets for `substr`.
        if (st.range.location < previousEnd || st.range.length < 0 || st.range.end() > total) std::abort();
        std::size_t from = quarn::SQLLexer::byteOffset(text, st.range.location);
        std::size_t to = quarn::SQLLexer::byteOffset(text, st.range.end());
        // The range may take in outer white space that the statement's text lacks, so the slice is
        // trimmed before comparing.
        if (st.text.empty() || quarn::SQL::trimmed(text.substr(from, to - from)) != st.text) std::abort();
        auto inner = quarn::SQL::trimmedRange(st, text);
        if (inner.location < st.range.location || inner.end() > st.range.end()) std::abort();
        previousEnd = st.range.end();
    }
    // The midpoint may fall between statements, yet a statement must be found exactly when the
    // split gave at least one.
    auto at = quarn::SQL::statement(total / 2, text);
    if (at.has_value() != !statements.empty()) std::abort();
    return 0;
}
