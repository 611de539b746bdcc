#include "core/storage/json_file.h"

namespace quarn {

std::string encodeStoreJSON(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path storeLockFile(const std::filesystem::path& url) {
    auto lock = url;
    lock += ".lock";
    return lock;
}

}  // namespace quarn
