/*
 * Reads MySQL Shell's output one line at a time into a single running state. A line holding "% ("
 * is tried against the progress pattern, which yields numbers, detail and a phase; other lines,
 * and those the pattern rejects, can only move the phase through the table. The state is updated
 * in place, so a value that a line does not mention, such as the throughput, keeps its last
 * reading.
 */
#include "core/backup/shell_progress.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace quarn {

namespace {

// Each pattern is optional on its own: one that did not compile switches off just the part that
// uses it.
struct Patterns {
    std::optional<platform::Regex> progressLine;
    std::optional<platform::Regex> rate;
    std::optional<platform::Regex> tables;
};

const Patterns& patterns() {
    // "4 thds dumping - 45% (450 rows / 1000 rows), 12.34 MB/s" gives the groups 4, dumping, 45,
    // the text in parentheses and the rest; rate and tables are then searched for in that rest.
    static const Patterns shared{
        platform::Regex::compile("^(?:(\\d+) thds? (\\w+)\\s+\\S?\\s*)?(\\d{1,3})% \\(([^)]*)\\)(.*)$"),
        platform::Regex::compile("([\\d.]+ ?[KMGT]?B/s)"),
        platform::Regex::compile("(\\d+ / \\d+ tables(?: and \\d+ / \\d+ partitions)? done)"),
    };
    return shared;
}

// Text to find in a line, and the phase to show. The first entry that matches wins, so order
// counts when a line holds two of them. The array size must equal the number of entries: a larger
// one would add empty texts, which are found in every line.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kPhases = {{
    {"Acquiring global read lock", "Locking for a consistent snapshot"},
    {"Gathering information", "Gathering information"},
    {"Writing global DDL", "Writing schema"},
    {"Writing schema metadata", "Writing schema"},
    {"Writing DDL", "Writing schema"},
    {"Running data dump", "Dumping data"},
    {"Starting data dump", "Dumping data"},
    {"Executing common preamble", "Preparing target"},
    {"Executing DDL", "Creating tables"},
    {"Loading DDL", "Creating tables"},
    {"Starting data load", "Loading data"},
    {"Building indexes", "Building indexes"},
    {"Recreating indexes", "Building indexes"},
    {"Analyzing tables", "Analyzing tables"},
    {"Executing common postamble", "Finishing"},
    {"Resuming load", "Resuming previous restore"},
    {"Checking for pre-existing objects", "Checking target"},
}};

std::optional<std::string> firstGroup(const std::optional<platform::Regex>& pattern, std::string_view text) {
    if (!pattern) return std::nullopt;
    auto m = pattern->find(text);
    if (!m || m->groups.size() < 2) return std::nullopt;
    return m->groups[1];
}

}  // namespace

ProgressParser::ProgressParser() { state_.phase = std::string(startPhase); }

bool ProgressParser::consume(std::string_view line) {
    // A progress line holds "% (" literally; without it only the phase table can apply, and plain
    // substring tests on the UTF-8 text give the same answer without decoding the line.
    if (line.find("% (") == std::string_view::npos) {
        for (const auto& [needle, label] : kPhases) {
            if (line.find(needle) == std::string_view::npos) continue;
            // The search ends at the first match even when the phase stays the same; later entries
            // are not tried.
            if (state_.phase == label) return false;
            state_.phase = std::string(label);
            return true;
        }
        return false;
    }
    const std::string_view text = platform::trimmedWhiteSpace(line);
    if (text.empty()) return false;

    const Patterns& p = patterns();
    if (auto m = p.progressLine ? p.progressLine->find(text) : std::nullopt) {
        auto group = [&](std::size_t i) -> const std::optional<std::string>& {
            static const std::optional<std::string> none;
            return i < m->groups.size() ? m->groups[i] : none;
        };
        if (const auto& count = group(1)) {
            auto v = platform::decimalValue(*count, std::numeric_limits<std::int64_t>::max());
            state_.threads = v ? std::optional<std::int64_t>(static_cast<std::int64_t>(*v)) : std::nullopt;
        }
        const std::string verb = group(2).value_or(std::string());
        const auto percent = platform::decimalValue(group(3).value_or(std::string()), 999);
        // The pattern accepts three digits, so 105% is possible and is capped at 1.0.
        state_.fraction = std::min(1.0, static_cast<double>(percent.value_or(0)) / 100.0);
        const std::string inner = group(4).value_or(std::string());
        state_.detail = inner;
        const std::string rest = group(5).value_or(std::string());
        if (auto rate = firstGroup(p.rate, rest)) state_.throughput = *rate;
        if (auto tables = firstGroup(p.tables, rest)) state_.detail = inner + " \u00B7 " + *tables;

        if (verb == "dumping")
            state_.phase = "Dumping data";
        else if (verb == "loading") {
            // Loading lines can still arrive while indexes are being built; they must not pull the
            // phase back.
            if (state_.phase != "Building indexes") state_.phase = "Loading data";
        } else if (verb == "indexing")
            state_.phase = "Building indexes";
        else if (verb == "chksum")
            state_.phase = "Verifying checksums";
        else if (verb == "importing")
            state_.phase = "Importing rows";
        // True even if no value changed, unlike the phase table, which reports only a move.
        return true;
    }

    const std::string plain = platform::repairUTF8(text);
    for (const auto& [needle, label] : kPhases) {
        if (plain.find(needle) == std::string::npos) continue;
        if (state_.phase == label) return false;
        state_.phase = std::string(label);
        return true;
    }
    return false;
}

}  // namespace quarn
