/*
 * Runs the Python reader script on an exported file and returns the JSON it prints as a parsed
 * value, which a test compares with the cells it expects.
 */
#pragma once
// What the independent readers (tests/data/read_exports.py) make of a file we wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/harness.h"
#include "support/peer_run.h"

namespace quarn::test {

inline nlohmann::json readBack(const std::string& mode, const std::filesystem::path& file,
                               const std::string& extra = "") {
    std::vector<std::string> args = {(sourceDir() / "tests/data/read_exports.py").string(), mode,
                                     file.string()};
    if (!extra.empty()) args.push_back(extra);
    auto r = runPeer("/usr/bin/python3", args);
    EXPECT_EQ(r.status, 0) << mode << " reader failed on " << file << ": " << r.err;
    // The failure is already recorded, and a null value spares the caller a parse error on top.
    if (r.status != 0) return nullptr;
    return nlohmann::json::parse(r.out);
}

}  // namespace quarn::test
