#pragma once
// The JavaScript that MySQL Shell runs: JSON texts inside scripts, the wrapper whose marker lines tell
// the runner whether the utility call succeeded, and the dump, load and import scripts. Pure
// functions, no state.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct BackupScope;
struct DumpOptions;
struct RestoreOptions;
struct CloudTarget;

namespace ShellScript {

inline constexpr std::string_view okMarker = "QUARN_RESULT_OK";
inline constexpr std::string_view errorMarker = "QUARN_ERROR ";

// A text becomes one JSON string literal; any other value compact JSON with object keys in ascending
// order. Solidus unescaped, non-ASCII as UTF-8; invalid UTF-8 is replaced, never thrown.
std::string json(const nlohmann::json& value);

// The eight-line script that runs `call` and prints the OK marker, or the error marker and the
// error's message before rethrowing.
std::string wrap(const nlohmann::json& opts, std::string_view call);

// The dump of `scope` to `to` (a local folder, or the key prefix in the target's bucket).
std::string dump(const BackupScope& scope, const std::string& to, const DumpOptions& options,
                 const std::optional<CloudTarget>& cloud);

// The load of the dump at `from`, resumable through `progressFile`.
std::string load(const std::string& from, const std::string& progressFile, const RestoreOptions& options,
                 const std::optional<CloudTarget>& cloud);

std::string importTable(const std::string& file, const std::string& schema, const std::string& table,
                        const std::string& dialect, bool skipHeader, const std::vector<std::string>& columns,
                        bool replaceDuplicates, int threads);

}  // namespace ShellScript
}  // namespace quarn
