#pragma once
// The output of one backup run, held for the whole run so that no other run can share it (and so
// that the run's clean-up only ever deletes what the run itself wrote).
//
// Local: the dump folder, reserved by creating it (mkdir), stamp, stamp-2, stamp-3, ...
// Bucket: the key prefix job prefix + "/" + stamp (or stamp-2, ...), taken only when all three hold:
//  - a lock file for that prefix in the data folder's "locks" folder could be locked (flock, held
//    until the reservation is dropped): two runs of one data folder never pick one prefix;
//  - the run wrote its own reservation object beside the prefix (prefix + ".reserved." + run id)
//    and then listed prefix + ".reserved" and found no reservation but its own. A run that finds
//    another withdraws its own at once and moves on to the next name. Since each write is done
//    before its writer lists, of two runs that wrote at once at least the later lister sees the
//    other, so two runs never both keep a prefix, whether or not the storage honours conditional
//    writes. (The earliest writer can't simply win: an upload's time stamp is taken when it
//    starts, so an earlier stamp may show up after another run already listed.)
//  - nothing lies under prefix + "/" yet; a failed listing is an error, never "empty".
// Dropping the reservation deletes its reservation object (best effort) and releases the lock.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/backup/s3_client.h"

namespace quarn {

namespace platform {
class FileLock;
}

class OutputReservation {
  public:
    // Creates the job folder and the first free dump folder in it. Throws the file system's error.
    static OutputReservation local(const std::filesystem::path& jobFolder, const std::string& stamp);
    // Throws the client's errors (a listing or write failure) and QuarnError::preflight when no
    // free prefix is found among the first `maxCandidates` names, or when the storage does not list
    // the reservation just written. `owner` (the run's id) names the reservation object and goes
    // into it, so a person looking at the bucket can tell which run holds it.
    static OutputReservation bucket(const S3Client& client, const std::string& jobPrefix,
                                    const std::string& stamp, const std::string& owner);

    OutputReservation(OutputReservation&&) noexcept;
    OutputReservation& operator=(OutputReservation&&) noexcept;
    ~OutputReservation();

    // Local: the dump folder's absolute path. Bucket: the dump's key prefix (no trailing "/").
    const std::string& output() const { return output_; }
    // The reservation object's key, when one was written.
    const std::optional<std::string>& reservationKey() const { return reservationKey_; }
    // Whether the run can still show that it alone holds the output, so that deleting under it
    // deletes only what the run wrote: always for a local folder; for a bucket prefix when a fresh
    // listing still holds this run's reservation and no reservation of the older form (prefix +
    // ".reserved", which runs without this listing write). A failed listing proves nothing.
    bool holdsAlone() const noexcept;

    static constexpr int maxCandidates = 1000;
    static constexpr std::string_view reservationSuffix = ".reserved";

  private:
    OutputReservation() = default;
    void release() noexcept;

    std::string output_;
    std::unique_ptr<platform::FileLock> lock_;
    std::optional<S3Client> client_;
    std::optional<std::string> reservationKey_;
};

}  // namespace quarn
