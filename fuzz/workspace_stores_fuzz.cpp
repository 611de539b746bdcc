// The query-history and snippet decoders on arbitrary bytes: never a crash, and whatever they
// accept encodes and decodes back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/workspace/query_history.h"
#include "core/workspace/snippets.h"

template <class Record>
static void roundTrip(std::string_view bytes) {
    auto records = quarn::JSONFile<Record>::decode(bytes);
    if (!records) return;
    auto again = quarn::JSONFile<Record>::decode(quarn::JSONFile<Record>::encode(*records));
    if (!again || *again != *records) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    roundTrip<quarn::QueryHistoryEntry>(bytes);
    roundTrip<quarn::Snippet>(bytes);
    roundTrip<std::string>(bytes);
    return 0;
}
