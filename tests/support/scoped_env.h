#pragma once
// Sets (or, with no value, clears) one environment variable for a scope and puts the old value back.
// For TZ the C library's zone is re-read on both ends.
#include <time.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace quarn::test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void apply(const std::optional<std::string>& value) {
        value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
        if (name_ == "TZ") ::tzset();
    }
    std::string name_;
    std::optional<std::string> old_;
};

// Several variables changed one after another (the same one may change twice); the destructor
// puts them back newest first, so each ends as it was before the first change.
class ScopedEnvs {
  public:
    ScopedEnvs() = default;
    ~ScopedEnvs() { restore(); }
    ScopedEnvs(const ScopedEnvs&) = delete;
    ScopedEnvs& operator=(const ScopedEnvs&) = delete;
    void set(const char* name, std::optional<std::string> value) {
        changes_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    }
    void restore() {
        while (!changes_.empty()) changes_.pop_back();
    }

  private:
    std::vector<std::unique_ptr<ScopedEnv>> changes_;
};

// A data folder of the test's own: QUARN_HOME names a temporary folder while this lives.
class ScopedDataFolder {
  public:
    ScopedDataFolder() : env_("QUARN_HOME", dir_.path().string()) {}
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace quarn::test
