#pragma once
// A preferences domain: one JSON object per domain in $XDG_CONFIG_HOME (default ~/.config) + "/" +
// domain + ".json", read whole on every access and replaced atomically on every change. Writes in one
// process are serialised; values are JSON (strings, booleans, numbers, arrays, objects).
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quarn::platform {

class UserDefaults {
  public:
    explicit UserDefaults(std::string domain);
    // The application's own domain, "app.quarn".
    static UserDefaults standard();

    const std::string& domain() const { return domain_; }
    // The file that holds the domain; throws std::runtime_error when no home folder is known.
    std::filesystem::path file() const;

    std::optional<nlohmann::json> value(const std::string& key) const;
    // The value when it is a string; nothing otherwise.
    std::optional<std::string> string(const std::string& key) const;
    // The value when it is a boolean; false otherwise (absent included).
    bool boolean(const std::string& key) const;
    // Every key of the domain; an empty object when the file is missing or unreadable.
    nlohmann::json dictionary() const;

    // Throw std::system_error when the file can't be written.
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    // Replaces the whole domain.
    void setDictionary(const nlohmann::json& object);

  private:
    std::string domain_;
};

}  // namespace quarn::platform
