#include "core/backup/output_reservation.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/backup/backup_engine.h"
#include "core/backup/internal/s3_signing.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/file_lock.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

std::string candidateName(const std::string& stamp, int counter) {
    return counter < 2 ? stamp : stamp + "-" + std::to_string(counter);
}

// One lock file per bucket prefix; the name is a digest, as keys can be longer than file names.
fs::path lockFileFor(const S3Client& client, const std::string& prefix) {
    const fs::path folder = QuarnPaths::root() / "locks";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::system_error(ec, "can't create the lock folder " + folder.string());
    const CloudTarget& t = client.target();
    return folder /
           ("s3-" + S3Signing::sha256Hex(t.baseURL().value_or("") + "\n" + t.bucket + "\n" + prefix) +
            ".lock");
}

}  // namespace

OutputReservation OutputReservation::local(const fs::path& jobFolder, const std::string& stamp) {
    OutputReservation r;
    r.output_ = BackupEngine::reserveFolder(jobFolder, stamp).string();
    return r;
}

namespace {

// Deletes a reservation this run wrote but does not keep; one left behind only makes later runs
// skip that name.
void withdraw(const S3Client& client, const std::string& key) noexcept {
    try {
        client.deleteObject(key);
    } catch (...) {
    }
}

}  // namespace

OutputReservation OutputReservation::bucket(const S3Client& client, const std::string& jobPrefix,
                                            const std::string& stamp, const std::string& owner) {
    nlohmann::json note = {{"run", owner}};
    const std::string body = note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (int counter = 1; counter <= maxCandidates; ++counter) {
        OutputReservation r;
        r.output_ = jobPrefix + "/" + candidateName(stamp, counter);
        r.lock_ = platform::FileLock::tryLock(lockFileFor(client, r.output_));
        if (!r.lock_) continue;  // another run of this data folder holds it
        const std::string reservations = r.output_ + std::string(reservationSuffix);
        const std::string key = reservations + "." + owner;
        client.putSmall(key, body);
        bool mine = false, others = false;
        try {
            for (const auto& o : client.list(reservations).objects) (o.key == key ? mine : others) = true;
        } catch (...) {
            withdraw(client, key);
            throw;
        }
        if (!mine) {
            withdraw(client, key);
            throw QuarnError::preflight("Cloud storage did not list the reservation " +
                                        client.target().displayURL(key) +
                                        " just written, so no dump folder could be held safely.");
        }
        if (others) {  // another run wrote for this name too: neither keeps it while both are listed
            withdraw(client, key);
            continue;
        }
        r.client_ = client;
        r.reservationKey_ = key;
        if (!client.isEmpty(r.output_ + "/")) continue;  // an earlier dump of the same second
        return r;
    }
    throw QuarnError::preflight("No free dump folder for " +
                                client.target().displayURL(jobPrefix + "/" + stamp) + " after " +
                                std::to_string(maxCandidates) + " tries.");
}

bool OutputReservation::holdsAlone() const noexcept {
    if (!client_) return true;  // a local folder: this run made it
    if (!reservationKey_) return false;
    try {
        const std::string older = output_ + std::string(reservationSuffix);
        bool mine = false;
        for (const auto& o : client_->list(older).objects) {
            if (o.key == older) return false;
            if (o.key == *reservationKey_) mine = true;
        }
        return mine;
    } catch (...) {
        return false;
    }
}

OutputReservation::OutputReservation(OutputReservation&& other) noexcept { *this = std::move(other); }

OutputReservation& OutputReservation::operator=(OutputReservation&& other) noexcept {
    if (this != &other) {
        release();
        output_ = std::move(other.output_);
        lock_ = std::move(other.lock_);
        client_ = std::move(other.client_);
        reservationKey_ = std::move(other.reservationKey_);
        other.client_.reset();
        other.reservationKey_.reset();
    }
    return *this;
}

OutputReservation::~OutputReservation() { release(); }

void OutputReservation::release() noexcept {
    // The object first, while the lock still keeps this machine's other runs away.
    if (client_ && reservationKey_) {
        try {
            client_->deleteObject(*reservationKey_);
        } catch (...) {
            // A reservation object left behind only makes later runs of that second skip the name.
        }
    }
    reservationKey_.reset();
    client_.reset();
    lock_.reset();
}

}  // namespace quarn
