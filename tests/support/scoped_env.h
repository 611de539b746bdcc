#pragma once
// Sets (or, with no value, clears) one environment variable for a scope and puts the old value back.
// For TZ the C library's zone is re-read on both ends.
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace quarn::test
