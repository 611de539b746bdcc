/*
 * Builds the core's errors, each through a named factory that fills in only the payload its kind
 * uses. The private constructor turns kind, code and payload into the message once, so what() just
 * returns stored text.
 */
#include "core/storage/quarn_error.h"

#include <utility>

namespace quarn {

namespace {
// Here p is the payload, whose role depends on the kind: a path, a name, a reason or a whole
// message.
std::string messageFor(QuarnError::Kind kind, std::int32_t code, const std::string& p) {
    using K = QuarnError::Kind;
    // No default label, so compilers that check enum switches can warn when a new kind has no
    // message.
    switch (kind) {
        case K::keychain:
            return "Keychain error " + std::to_string(code) + ".";
        case K::shellWrongArchitecture:
            return "MySQL Shell at " + p +
                   " is built for Intel and can't run on this Mac. Install the Apple silicon build: brew "
                   "install "
                   "--cask mysql-shell";
        case K::shellFailed:
            // The shell's own message wins and hides the code; with an empty message and code 3
            // the text is "MySQL Shell exited with code 3."
            return p.empty() ? "MySQL Shell exited with code " + std::to_string(code) + "." : p;
        case K::notFound:
            return p + " not found.";
        case K::invalidDump:
            return "This folder isn't a usable MySQL Shell dump: " + p;
        case K::preflight:
            return p;
        case K::readOnly:
            // The reason is followed directly by another sentence, so it should bring its own
            // closing punctuation.
            return "Read-only connection: " + p +
                   " Turn off Read-only in the connection's settings to make changes.";
        case K::shellNotFound:
            return "MySQL Shell (mysqlsh) was not found. Install it with: brew install --cask mysql-shell";
        case K::cancelled:
            return "Cancelled.";
        case K::interrupted:
            return "Query stopped.";
    }
    // Reached only for a value outside the enumerators; gives an empty message.
    return {};
}
}  // namespace

// The message is built from the members, not the parameters, because payload has already been
// moved from. This relies on message_ being declared last in the class, since members initialise
// in declaration order.
QuarnError::QuarnError(Kind kind, std::int32_t code, std::string payload)
    : kind_(kind), code_(code), payload_(std::move(payload)), message_(messageFor(kind_, code_, payload_)) {}

// The braces call the private constructor, which the factories can reach as static members.
QuarnError QuarnError::keychain(std::int32_t status) { return {Kind::keychain, status, {}}; }
QuarnError QuarnError::shellWrongArchitecture(std::string path) {
    return {Kind::shellWrongArchitecture, 0, std::move(path)};
}
QuarnError QuarnError::shellFailed(std::int32_t code, std::string message) {
    return {Kind::shellFailed, code, std::move(message)};
}
QuarnError QuarnError::notFound(std::string name) { return {Kind::notFound, 0, std::move(name)}; }
QuarnError QuarnError::invalidDump(std::string reason) { return {Kind::invalidDump, 0, std::move(reason)}; }
QuarnError QuarnError::preflight(std::string message) { return {Kind::preflight, 0, std::move(message)}; }
QuarnError QuarnError::readOnly(std::string reason) { return {Kind::readOnly, 0, std::move(reason)}; }
QuarnError QuarnError::shellNotFound() { return {Kind::shellNotFound, 0, {}}; }
QuarnError QuarnError::cancelled() { return {Kind::cancelled, 0, {}}; }
QuarnError QuarnError::interrupted() { return {Kind::interrupted, 0, {}}; }

}  // namespace quarn
