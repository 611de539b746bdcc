// Tokens of any input tile it exactly, in bytes and in UTF-16 units; the judgements on it never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql/redaction.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tokens = quarn::SQLLexer::tokens(text, true);
    std::size_t offset = 0;
    std::int64_t location = 0;
    for (const auto& t : tokens) {
        if (t.offset != offset || t.location != location || t.text.empty() ||
            t.text.data() != text.data() + offset || t.length != quarn::SQLLexer::utf16Length(t.text))
            std::abort();
        offset += t.text.size();
        location += t.length;
    }
    if (offset != size || location != quarn::SQLLexer::utf16Length(text)) std::abort();
    (void)quarn::SQL::risk(text);
    (void)quarn::SQL::readOnlyViolation(text);
    (void)quarn::SQL::leadingKeyword(text);
    (void)quarn::SQL::applyingDefaultLimit(text, 200);
    if (size < 4096) (void)quarn::SQL::redactingSecrets(text);
    return 0;
}
