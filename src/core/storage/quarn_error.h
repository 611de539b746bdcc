#pragma once
// The one error the core throws for its own failures. Each case has exactly one user-facing
// message, which is what(); a preflight carries a ready-made sentence unchanged.
#include <cstdint>
#include <exception>
#include <string>

namespace quarn {

class QuarnError : public std::exception {
  public:
    enum class Kind {
        keychain,
        shellWrongArchitecture,
        shellFailed,
        notFound,
        invalidDump,
        preflight,
        readOnly,
        shellNotFound,
        cancelled,
        interrupted,
    };

    static QuarnError keychain(std::int32_t status);
    static QuarnError shellWrongArchitecture(std::string path);
    static QuarnError shellFailed(std::int32_t code, std::string message);
    static QuarnError notFound(std::string name);
    static QuarnError invalidDump(std::string reason);
    static QuarnError preflight(std::string message);
    static QuarnError readOnly(std::string reason);
    static QuarnError shellNotFound();
    static QuarnError cancelled();
    static QuarnError interrupted();

    Kind kind() const noexcept { return kind_; }
    // The numeric payload: the keychain status or the shell's exit code; 0 for other cases.
    std::int32_t code() const noexcept { return code_; }
    // The text payload (path, message, name, reason); empty for cases without one.
    const std::string& payload() const noexcept { return payload_; }

    // The user-facing message, the only accessor for it.
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const QuarnError& o) const {
        return kind_ == o.kind_ && code_ == o.code_ && payload_ == o.payload_;
    }

  private:
    QuarnError(Kind kind, std::int32_t code, std::string payload);
    Kind kind_;
    std::int32_t code_;
    std::string payload_;
    std::string message_;
};

}  // namespace quarn
