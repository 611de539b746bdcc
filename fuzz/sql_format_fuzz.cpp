// The formatter keeps its promises on any input: text that does not lex cleanly comes back as it
// is; otherwise the same statements with the same tokens (white space and keyword case apart), and
// formatting twice gives the same text. Masking the secrets a message repeats takes the same input
// without crashing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../tests/support/format_properties.h"
#include "core/sql/redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size > 64 * 1024) return 0;
    if (auto why = quarn::test::formatViolation(text)) {
        std::fprintf(stderr, "%s\n", why->c_str());
        std::abort();
    }
    (void)quarn::SQLFormatter::formatStatement(text);
    (void)quarn::SQL::redactingEchoedSecrets(text, text);
    return 0;
}
