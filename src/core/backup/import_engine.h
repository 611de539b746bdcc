#pragma once
// One import of a local data file into one table through MySQL Shell's table import utility, with
// its running and final run records. run() never throws; an import has no progress file and no
// retry. Stateless.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/backup/shell_progress.h"
#include "core/model/connection.h"
#include "core/model/run_record.h"

namespace quarn {

class ShellRun;

namespace ImportEngine {

using ProgressHandler = std::function<void(const ShellProgress&)>;
using StartHandler = std::function<void(const RunRecord&)>;

inline constexpr std::string_view failedMessage = "Import failed.";

// `dialect` goes to MySQL Shell unchanged; `skipHeader` skips the file's first row; `columns`, when
// not empty, names the table columns the file's fields fill; `replace` replaces rows with a
// duplicate key. `onProgress` and `onStart` may be called from other threads.
RunRecord run(const std::filesystem::path& file, const std::string& schema, const std::string& table,
              const ConnectionProfile& profile, const std::string& dialect, bool skipHeader,
              const std::vector<std::string>& columns, bool replace, ShellRun& runner,
              const ProgressHandler& onProgress, const StartHandler& onStart = {}) noexcept;

// The active processor count held to 2..8.
int threads(std::int64_t cores);

}  // namespace ImportEngine
}  // namespace quarn
