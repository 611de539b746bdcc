#pragma once
// The parts one after another with the separator between them.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace quarn::platform
