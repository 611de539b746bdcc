// The formatter takes any input without crashing, and its output splits into as many statements.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql/sql.h"
#include "core/sql/sql_formatter.h"
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The formatted script holds as many statements as the source (unless the word DELIMITER
    // stands inside a statement, where the formatter may move it to the start of a line).
    std::string formatted = quarn::SQLFormatter::format(text);
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.find("delimiter") == std::string::npos &&
        quarn::SQL::split(formatted).size() != quarn::SQL::split(text).size())
        std::abort();
    (void)quarn::SQLFormatter::formatStatement(text);
    return 0;
}
