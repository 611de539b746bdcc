/*
 * Keeps secrets in the platform's secret store with a process-wide map in front of it. Reads try
 * the map first and fill it from the store, while writes and removals change both. The connection,
 * SSH and cloud functions only choose a service name and use the id as the account, so they all
 * share the same two-argument path and the same cache.
 */
#include "core/storage/keychain.h"

#include <mutex>
#include <unordered_map>

#include "core/model/cloud_target.h"
#include "core/model/ssh_config.h"
#include "core/storage/quarn_error.h"
#include "platform/secret_store.h"
#include "platform/utf8.h"

namespace quarn::Keychain {

namespace {

constexpr const char* mysqlService = "app.quarn.mysql";

// The process-wide cache: secrets read or written in this process, by service + "/" + account.
// Never written to disk; store calls run outside the lock.
struct Cache {
    // Guards entries; hold it for every access to the map, but release it before calling the
    // store.
    std::mutex lock;
    std::unordered_map<std::string, std::string> entries;
};

Cache& cache() {
    // Built on first use, which C++ makes thread-safe, and shared by all callers until the process
    // ends.
    static Cache c;
    return c;
}

std::string cacheKey(const std::string& service, const std::string& account) {
    return service + "/" + account;
}

}  // namespace

// Returns a cached secret without asking the store, so a change made there by another process
// isn't seen once the secret is cached. A miss is not remembered: the next call asks the store
// again.
std::optional<std::string> password(const std::string& service, const std::string& account) {
    const std::string key = cacheKey(service, account);
    {
        std::lock_guard guard(cache().lock);
        auto it = cache().entries.find(key);
        if (it != cache().entries.end()) return it->second;
    }
    auto found = platform::SecretStore::find(service, account);
    // Bytes that are too long or not valid UTF-8 count as no secret and never enter the cache.
    if (!found.bytes || found.bytes->size() > INT32_MAX || !platform::isValidUTF8(*found.bytes))
        return std::nullopt;
    std::lock_guard guard(cache().lock);
    cache().entries[key] = *found.bytes;
    return found.bytes;
}

void setPassword(const std::string& secret, const std::string& service, const std::string& account) {
    if (secret.empty()) {
        remove(service, account);
        return;
    }
    // The store replaces the item in one step, so a refused write leaves the earlier secret in place.
    std::int32_t status = platform::SecretStore::store(service, account, secret);
    {
        // Cached either way: the secret stays usable for the rest of the process.
        std::lock_guard guard(cache().lock);
        cache().entries[cacheKey(service, account)] = secret;
    }
    // Thrown only after caching, so a caller that catches this can still read the new secret
    // through password().
    if (status != 0) throw QuarnError::keychain(status);
}

void remove(const std::string& service, const std::string& account) {
    {
        // The cache entry goes first, in its own scope, so the lock is free during the store call.
        std::lock_guard guard(cache().lock);
        cache().entries.erase(cacheKey(service, account));
    }
    platform::SecretStore::erase(service, account);
}

std::vector<std::string> accounts(const std::string& service) {
    // Bypasses the cache, so a secret held only there after a refused write adds no account here.
    return platform::SecretStore::accounts(service);
}

std::optional<std::string> password(const UUID& connectionId) {
    return password(mysqlService, connectionId.uuidString());
}

void setPassword(const std::string& secret, const UUID& connectionId) {
    setPassword(secret, mysqlService, connectionId.uuidString());
}

void deletePassword(const UUID& connectionId) { remove(mysqlService, connectionId.uuidString()); }

std::optional<std::string> sshSecret(const UUID& connectionId) {
    // Shares the connection's id with its database password; the differing service name keeps the
    // two items apart.
    return password(std::string(SSHConfig::keychainService), connectionId.uuidString());
}

void setSSHSecret(const std::string& secret, const UUID& connectionId) {
    setPassword(secret, std::string(SSHConfig::keychainService), connectionId.uuidString());
}

std::optional<std::string> cloudSecret(const UUID& targetId) {
    return password(std::string(CloudTarget::keychainService), targetId.uuidString());
}

void setCloudSecret(const std::string& secret, const UUID& targetId) {
    setPassword(secret, std::string(CloudTarget::keychainService), targetId.uuidString());
}

}  // namespace quarn::Keychain
