#pragma once
// Statements whose results are read through MySQL Shell rather than a session of the core: a CALL
// may return several result sets and a status after them. A generated Python script runs the
// statement in MySQL Shell's Python mode and prints every result as JSON on one marker line; the
// run is logged, honours the read-only setting, and stops on the server when cancelled. Stateless
// apart from the one RunningProcess of each run.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/connection.h"
#include "core/mysql/mysql_client.h"

namespace quarn {

namespace platform {
class Process;
}

// The MySQL Shell child of one query, shared by the run, its output reader and its cancellation.
class RunningProcess {
  public:
    explicit RunningProcess(std::shared_ptr<platform::Process> process);

    // Marks the run stopped; interrupts a running child and terminates it when it still runs
    // `grace` later.
    void stop();
    bool stopped() const;
    std::optional<std::int64_t> thread() const;
    void setThread(std::int64_t id);

    static constexpr std::chrono::seconds grace{1};

  private:
    std::shared_ptr<platform::Process> process_;
    mutable std::mutex lock_;
    bool stopped_ = false;
    std::optional<std::int64_t> thread_;
};

namespace ShellQuery {

inline constexpr std::string_view connMarker = "QUARN_CONN ";
inline constexpr std::string_view jsonMarker = "QUARN_JSON ";
inline constexpr std::string_view errorMarker = "QUARN_ERROR ";
inline constexpr std::string_view notInstalled =
    "Procedure results are read through MySQL Shell, which isn't installed. Install it with: brew install "
    "--cask "
    "mysql-shell";
inline constexpr std::string_view returnedNothing = "MySQL Shell returned nothing.";

// One element of the script's JSON array.
struct Payload {
    std::vector<std::string> columns;
    std::vector<QueryResult::Cells> rows;
    std::optional<std::int64_t> affected;
    bool operator==(const Payload&) const = default;
};

// The statement's leading keyword is CALL.
bool needsShell(std::string_view statement);

// Runs the statement in `database` (empty: none) and returns its results. Throws
// QuarnError::readOnly, preflight (MySQL Shell missing, or the script's error), shellFailed (no
// marker line), interrupted (stopped through `cancel`), the JSON decoder's error, or the error of
// the data folder, the script file, the SSH forward or the start of MySQL Shell.
std::vector<QueryResult> run(const std::string& sql, const ConnectionProfile& profile,
                             const std::string& database, std::stop_token cancel = {});

std::string script(const std::string& sql, const std::string& database);

// The command line for a profile reached at `host`:`port`.
std::vector<std::string> arguments(const ConnectionProfile& profile, const std::string& host,
                                   std::int64_t port, bool withPassword,
                                   const std::filesystem::path& scriptFile);

// Runs the script with MySQL Shell and returns all it printed (standard output and error as they
// interleave). Throws QuarnError::interrupted when stopped through `cancel`.
std::string execute(const std::string& script, const std::filesystem::path& binary,
                    const ConnectionProfile& profile, std::stop_token cancel = {});

// The last line of the output that begins with the JSON or the error marker (without its line
// end), or empty. A marker anywhere else in a line, as in a result cell, doesn't count.
std::string_view markerLine(std::string_view output);

std::vector<QueryResult> parse(std::string_view json, const std::string& sql, double elapsed);

// The id after the first "QUARN_CONN " within the first 4096 bytes.
std::optional<std::int64_t> connectionID(std::string_view output);

}  // namespace ShellQuery
}  // namespace quarn
