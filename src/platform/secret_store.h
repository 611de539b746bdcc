#pragma once
// The per-user secret store: generic secrets of the Secret Service (libsecret) on the session bus,
// keyed by the attributes "service" and "account". No cache here (Keychain keeps one). Safe to call from
// any thread; every call is one round trip and blocks until the service answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform::SecretStore {

// Status codes of failed calls, as the keychain reports them.
inline constexpr std::int32_t statusNotAvailable = -25291;  // no Secret Service on the bus, or no bus
inline constexpr std::int32_t statusAuthFailed = -25293;    // the collection is locked or access was denied

struct Lookup {
    std::optional<std::string> bytes;  // the secret's raw bytes when an item was found
    std::int32_t status = 0;           // 0 when the service answered (found or not)
};

Lookup find(std::string_view service, std::string_view account);

// Stores `bytes` in the default collection, replacing the item with the same service and account in
// one step: when the store fails, the earlier item stays. Returns 0 or a failure status.
std::int32_t store(std::string_view service, std::string_view account, std::string_view bytes);

// Deletes every item with that service and account. Returns 0 or a failure status (nothing found is 0).
std::int32_t erase(std::string_view service, std::string_view account);

// The account attribute of every item of the service, in the order the service gives; empty on failure.
std::vector<std::string> accounts(std::string_view service);

}  // namespace quarn::platform::SecretStore
