// Tokens of any input tile it exactly, in bytes and in UTF-16 units, in the editor's reading and in
// a server's reading chosen by the first byte; the judgements on it never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql/redaction.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"

namespace {

// Two sums run side by side, bytes in `offset` and UTF-16 units in `location`, and each token must
// start where the last one ended, so a gap or an overlap aborts at once. For "é" in UTF-8 they
// move by 2 and 1.
void expectTiles(std::string_view text, quarn::SQLLexer::Reading reading) {
    quarn::SQLLexer::Scanner scanner(text, reading);
    quarn::SQLToken t;
    std::size_t offset = 0;
    std::int64_t location = 0;
    while (scanner.next(t)) {
        // The pointer comparison requires the token to be a view into `text` itself, since an
        // equal copy elsewhere would fail.
        if (t.offset != offset || t.location != location || t.text.empty() ||
            t.text.data() != text.data() + offset || t.length != quarn::SQLLexer::utf16Length(t.text))
            std::abort();
        offset += t.text.size();
        location += t.length;
    }
    // A scanner that stops early yields no bad token, so only the final sums reveal a lost tail.
    if (offset != text.size() || location != quarn::SQLLexer::utf16Length(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    expectTiles(text, {});
    if (size > 0) {
        using Server = quarn::SQLLexer::Reading::Server;
        const std::uint8_t b = data[0];
        // The first byte also stays in the text. All eight bits are taken, so `expandExecutable`
        // shares bits 0 and 1, and bit 4 outranks bit 5. '#' is 35 (32 + 2 + 1): backslash
        // escapes, ANSI quotes, mysql, 50000 and expansion.
        expectTiles(text, {.backslashEscapes = (b & 1) != 0,
                           .ansiQuotes = (b & 2) != 0,
                           .bracketQuotes = (b & 4) != 0,
                           .serverDashes = (b & 8) != 0,
                           .server = (b & 16)   ? Server::mariadb
                                     : (b & 32) ? Server::mysql
                                                : Server::any,
                           .version = (b & 64) ? 100000u : 50000u,
                           .sixDigitVersions = (b & 128) != 0,
                           .expandExecutable = (b & 3) == 3});
    }
    (void)quarn::SQL::risk(text);
    (void)quarn::SQL::readOnlyViolation(text);
    (void)quarn::SQL::leadingKeyword(text);
    (void)quarn::SQL::applyingDefaultLimit(text, 200);
    if (size < 4096) (void)quarn::SQL::redactingSecrets(text);
    return 0;
}
