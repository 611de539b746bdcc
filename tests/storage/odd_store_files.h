#pragma once
// Store files that are not regular files, as a user or a mishap may leave them: a FIFO (a read
// that waited for a writer would hang) and a link to /dev/zero (a read without a bound would
// never end).
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

namespace quarn::test {

struct OddStoreFile {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
};

inline std::vector<OddStoreFile> oddStoreFiles() {
    return {
        {"FIFO",
         [](const std::filesystem::path& p) {
             if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + p.string());
         }},
        {"link to /dev/zero",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
}

}  // namespace quarn::test
