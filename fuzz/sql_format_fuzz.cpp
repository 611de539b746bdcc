// The formatter takes any input without crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql/sql_formatter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)quarn::SQLFormatter::format(text);
    (void)quarn::SQLFormatter::formatStatement(text);
    return 0;
}
