// One listing page of a bucket on arbitrary bytes: it must never crash, a page is either read whole
// or refused with the core's error, and a continuation token only comes with a truncated page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/backup/internal/s3_signing.h"
#include "core/backup/s3_client.h"
#include "core/storage/quarn_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto page = quarn::ListParser::parse(bytes);
        if (page.nextToken && bytes.find("IsTruncated") == std::string_view::npos) std::abort();
    } catch (const quarn::QuarnError& e) {
        if (e.kind() != quarn::QuarnError::Kind::preflight) std::abort();
    }
    return 0;
}
