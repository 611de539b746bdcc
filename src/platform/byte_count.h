#pragma once
// Human-readable byte counts in the file-size style of the platform's byte-count formatter:
// decimal units, "Zero KB" for 0, "1 byte", "999 bytes", then KB without decimals, MB with one and
// GB and above with two, trailing zeros dropped ("1 KB", "1.5 MB", "2.25 GB"). Pure; any thread.
#include <cstdint>
#include <string>

namespace quarn::platform {

std::string formatByteCount(std::int64_t bytes);

}  // namespace quarn::platform
