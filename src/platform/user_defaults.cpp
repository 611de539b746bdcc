/*
 * Stores each domain's settings as a JSON file and goes back to disk on every call, so instances
 * hold nothing but the domain name. The getters all read through dictionary(), which turns a
 * failure into an empty object, while the setters let exceptions out. Setters hold one
 * process-wide mutex from read to write, so two threads changing different keys both keep their
 * change.
 */
#include "platform/user_defaults.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/files.h"

namespace quarn::platform {

namespace {
std::mutex& writeMutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks, and HOME decides
    // instead.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw std::runtime_error("The preferences folder can't be found: HOME is not set.");
    return std::filesystem::path(home) / ".config";
}

nlohmann::json readDomain(const std::filesystem::path& file) {
    auto bytes = readFile(file);
    if (!bytes) return nlohmann::json::object();
    // With exceptions off, malformed text gives a discarded value; that and a root such as [1]
    // both read as an empty domain.
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
    return j;
}

void writeDomain(const std::filesystem::path& file, const nlohmann::json& j) {
    std::filesystem::create_directories(file.parent_path());
    // Invalid UTF-8 in a string is written as U+FFFD, where dump's default handler would throw.
    writeFileAtomically(file, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", 0600);
}
}  // namespace

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {
    // The domain becomes a file name, so a slash, which could lead into another folder, is
    // refused.
    if (domain_.empty() || domain_.find('/') != std::string::npos || domain_ == "." || domain_ == "..")
        throw std::invalid_argument("Invalid preferences domain: " + domain_);
}

UserDefaults UserDefaults::standard() { return UserDefaults("app.quarn"); }

std::filesystem::path UserDefaults::file() const { return configHome() / (domain_ + ".json"); }

nlohmann::json UserDefaults::dictionary() const {
    try {
        return readDomain(file());
    } catch (const std::exception&) {
        return nlohmann::json::object();
    }
}

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
    auto d = dictionary();
    auto it = d.find(key);
    // A stored null counts as absent, so setting a key to null hides it here but leaves it in the
    // file.
    if (it == d.end() || it->is_null()) return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool UserDefaults::boolean(const std::string& key) const {
    auto v = value(key);
    return v && v->is_boolean() && v->get<bool>();
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(writeMutex());
    auto f = file();
    auto d = readDomain(f);
    d[key] = std::move(value);
    writeDomain(f, d);
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(writeMutex());
    auto f = file();
    auto d = readDomain(f);
    // Removing an absent key writes nothing, so it never creates the file.
    if (d.erase(key) == 0) return;
    writeDomain(f, d);
}

void UserDefaults::setDictionary(const nlohmann::json& object) {
    if (!object.is_object()) throw std::invalid_argument("A preferences domain holds an object.");
    std::lock_guard lock(writeMutex());
    writeDomain(file(), object);
}

}  // namespace quarn::platform
