#pragma once
// The output of one backup run, held for the whole run so that no other run can share it (and so
// that the run's clean-up only ever deletes what the run itself wrote).
//
// Local: the dump folder, reserved by creating it (mkdir), stamp, stamp-2, stamp-3, ...
// Bucket: the key prefix job prefix + "/" + stamp (or stamp-2, ...), taken only when all three hold:
//  - a lock file for that prefix in the data folder's "locks" folder could be locked (flock, held
//    until the reservation is dropped): two runs of one machine never pick one prefix;
//  - a reservation object beside the prefix (prefix + ".reserved") could be written with
//    If-None-Match: * (a service that refuses the condition with 501 can't tell, and this check
//    is then skipped): two machines never pick one prefix where the storage can tell;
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
    // free prefix is found among the first `maxCandidates` names. `owner` goes into the reservation
    // object so a person looking at the bucket can tell which run holds it.
    static OutputReservation bucket(const S3Client& client, const std::string& jobPrefix,
                                    const std::string& stamp, const std::string& owner);

    OutputReservation(OutputReservation&&) noexcept;
    OutputReservation& operator=(OutputReservation&&) noexcept;
    ~OutputReservation();

    // Local: the dump folder's absolute path. Bucket: the dump's key prefix (no trailing "/").
    const std::string& output() const { return output_; }
    // The reservation object's key, when one was written.
    const std::optional<std::string>& reservationKey() const { return reservationKey_; }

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
