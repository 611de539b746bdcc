// What MySQL Shell printed for a statement, on arbitrary bytes: the connection-id marker is found or
// not, and the result line decodes into results or is refused with the JSON decoder's error, never a
// crash; a decoded status result never carries columns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/backup/shell_query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto id = quarn::ShellQuery::connectionID(bytes); id && *id < 0) std::abort();
    try {
        for (const auto& r : quarn::ShellQuery::parse(bytes, "CALL p()", 0))
            if (r.affectedRows && !r.columns.empty()) std::abort();
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
