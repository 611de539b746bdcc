#pragma once
// The texts of quarn-cli's output lines: the date form, the byte-count form, and the count argument
// of `history`. Pure functions, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.h"

namespace quarn::cli {

// "2025-03-01 02:30:00 +0000": the instant in UTC.
std::string dateText(Date instant);
// dateText of the current instant.
std::string nowText();

// The byte count as a file size is shown, in decimal units (platform::formatByteCount): "Zero KB",
// "1 byte", "999 bytes", "12 KB", "1.5 MB", "2.25 GB".
std::string byteCountText(std::int64_t bytes);

// A decimal integer: an optional leading "+" or "-" and ASCII digits, nothing else, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text);

}  // namespace quarn::cli
