// The run-history decoder on arbitrary bytes: it must never crash, and whatever it accepts must
// encode and decode back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/storage/stores.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quarn::JSONFile;
    using quarn::RunRecord;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto records = JSONFile<RunRecord>::decode(bytes);
    if (!records) return 0;
    auto again = JSONFile<RunRecord>::decode(JSONFile<RunRecord>::encode(*records));
    if (!again || *again != *records) std::abort();
    return 0;
}
