#pragma once
// Secrets (passwords, passphrases, secret keys) as items of the per-user secret store, keyed by
// service and account, behind a process-wide cache. Safe to call from any thread; reads never throw.
#include <optional>
#include <string>
#include <vector>

#include "core/model/uuid.h"

namespace quarn::Keychain {

std::optional<std::string> password(const std::string& service, const std::string& account);
// An empty secret removes the item. Throws QuarnError::keychain when the store refuses the item.
void setPassword(const std::string& secret, const std::string& service, const std::string& account);
// Removes the item and its cache entry; never fails.
void remove(const std::string& service, const std::string& account);
std::vector<std::string> accounts(const std::string& service);

// Connection passwords: service "app.quarn.mysql", account the connection id in upper case.
std::optional<std::string> password(const UUID& connectionId);
void setPassword(const std::string& secret, const UUID& connectionId);
void deletePassword(const UUID& connectionId);

// SSH secrets (password or key passphrase): service "app.quarn.ssh", account the connection id.
std::optional<std::string> sshSecret(const UUID& connectionId);
void setSSHSecret(const std::string& secret, const UUID& connectionId);

// Bucket secret keys: service "app.quarn.cloud", account the cloud target's id.
std::optional<std::string> cloudSecret(const UUID& targetId);
void setCloudSecret(const std::string& secret, const UUID& targetId);

}  // namespace quarn::Keychain
