// The decoders of the saved-record stores (connections, jobs, projects) on arbitrary bytes. The
// first byte picks the store, the rest is the file. Decoding must never crash, and whatever it
// accepts must encode and decode back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/model/backup_job.h"
#include "core/model/connection.h"
#include "core/model/project.h"
#include "core/storage/json_file.h"

namespace {

template <class Record>
void roundTrip(std::string_view bytes) {
    auto records = quarn::JSONFile<Record>::decode(bytes);
    if (!records) return;
    auto again = quarn::JSONFile<Record>::decode(quarn::JSONFile<Record>::encode(*records));
    if (!again || *again != *records) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            roundTrip<quarn::ConnectionProfile>(bytes);
            break;
        case 1:
            roundTrip<quarn::BackupJob>(bytes);
            break;
        default:
            roundTrip<quarn::ConnectionProject>(bytes);
            break;
    }
    return 0;
}
