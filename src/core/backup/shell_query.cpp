/*
 * Runs one statement through MySQL Shell in Python mode and turns what it prints into query
 * results. run checks the read-only rule, has script build the Python program and execute run it
 * in a child process, then takes the last marker line of the output and gives its JSON to parse.
 * While the child runs, the reader thread picks the server connection id out of the output and
 * stores it in a RunningProcess, so that a cancel can stop the child and also kill the statement
 * on the server.
 */
#include "core/backup/shell_query.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/backup/mysql_shell.h"
#include "core/backup/shell_run.h"
#include "core/backup/shell_script.h"
#include "core/model/uuid.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/sql/redaction.h"
#include "core/sql/sql.h"
#include "core/sql/statement_recorder.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace quarn {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// ---- RunningProcess ----------------------------------------------------------------------------------

RunningProcess::RunningProcess(std::shared_ptr<platform::Process> process) : process_(std::move(process)) {}

void RunningProcess::stop() {
    {
        std::lock_guard guard(lock_);
        // Set before the child is looked at, so the run counts as stopped even if the child has
        // just ended by itself.
        stopped_ = true;
    }
    if (!process_ || !process_->isRunning()) return;
    process_->interrupt();
    // The child gets its grace period to stop on the interrupt, then a terminate.
    std::thread([child = process_] {
        // The thread owns a share of the child and does not touch this object, which may be gone
        // before the grace period ends. stop itself returns without waiting.
        if (!child->waitFor(grace)) child->terminate();
    }).detach();
}

bool RunningProcess::stopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

std::optional<std::int64_t> RunningProcess::thread() const {
    std::lock_guard guard(lock_);
    return thread_;
}

void RunningProcess::setThread(std::int64_t id) {
    std::lock_guard guard(lock_);
    // The first id stays; later calls change nothing.
    if (!thread_) thread_ = id;
}

namespace ShellQuery {

namespace {

// Deletes the script when execute is left, by return or by exception, since the file holds the
// text of the statement.
struct ScriptFile {
    fs::path path;
    ~ScriptFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

bool needsShell(std::string_view statement) { return SQL::leadingKeyword(statement) == "CALL"; }

std::string script(const std::string& sql, const std::string& database) {
    // Both texts enter the Python source as JSON string literals, which carry their own quotes and
    // escapes, so a quote or line break in the statement does not end the Python string.
    const std::string schema = ShellScript::json(database);
    const std::string statement = ShellScript::json(sql);
    // The connection id is printed and flushed before the statement starts, because a cancel needs
    // it while the statement is still running. The results are collected and printed as one line
    // at the end, so an exception halfway leaves only the error line. Line breaks in an error
    // become spaces, as markerLine reads a single line. NULL stays null, bytes 0A FF become
    // "0x0AFF", and other values become text.
    return "import json, sys\n"
           "out = []\n"
           "try:\n"
           "    print(\"QUARN_CONN \" + str(session.run_sql(\"SELECT CONNECTION_ID()\").fetch_one()[0]))\n"
           "    sys.stdout.flush()\n"
           "    if " +
           schema +
           ":\n"
           "        session.run_sql(\"USE `\" + " +
           schema +
           ".replace(\"`\", \"``\") + \"`\")\n"
           "    res = session.run_sql(" +
           statement +
           ")\n"
           "    while True:\n"
           "        if res.has_data():\n"
           "            cols = res.get_column_names()\n"
           "            rows = []\n"
           "            for r in res.fetch_all():\n"
           "                row = []\n"
           "                for i in range(len(cols)):\n"
           "                    v = r[i]\n"
           "                    if v is None: row.append(None)\n"
           "                    elif isinstance(v, (bytes, bytearray)): row.append(\"0x\" + "
           "v.hex().upper())\n"
           "                    else: row.append(str(v))\n"
           "                rows.append(row)\n"
           "            out.append({\"columns\": cols, \"rows\": rows})\n"
           "        else:\n"
           "            out.append({\"columns\": [], \"rows\": [], \"affected\": "
           "res.get_affected_items_count()})\n"
           "        if not res.next_result(): break\n"
           "    print(\"QUARN_JSON \" + json.dumps(out))\n"
           "except Exception as e:\n"
           "    print(\"QUARN_ERROR \" + str(e).replace(\"\\n\", \" \"))";
}

std::vector<std::string> arguments(const ConnectionProfile& profile, const std::string& host,
                                   std::int64_t port, bool withPassword, const fs::path& scriptFile) {
    // The runner's command line in Python mode, without its log level.
    std::vector<std::string> args;
    for (auto& a : ShellRun::arguments(profile, host, port, withPassword, scriptFile)) {
        // Whole arguments are compared, so these two texts must stay the same as those the runner
        // produces.
        if (a == "--log-level=4") continue;
        args.push_back(a == "--js" ? "--py" : std::move(a));
    }
    return args;
}

std::optional<std::int64_t> connectionID(std::string_view output) {
    // The script prints the id first, so the start of the output is enough. The limit also keeps
    // the repeated calls cheap as the buffer grows.
    const std::string head = platform::repairUTF8(output.substr(0, 4096));
    const auto at = head.find(connMarker);
    if (at == std::string::npos) return std::nullopt;
    const char* begin = head.data() + at + connMarker.size();
    const char* end = begin;
    while (end < head.data() + head.size() && *end >= '0' && *end <= '9') ++end;
    if (end == begin) return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // Digits that do not fit into 64 bits count as no id.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string execute(const std::string& text, const fs::path& binary, const ConnectionProfile& profile,
                    std::stop_token cancel) {
    QuarnPaths::ensure();
    // mkstemp makes the file 0600 before its first byte is written.
    ScriptFile file{QuarnPaths::scripts() / (UUID::random().uuidString() + ".py")};
    platform::writeFileAtomically(file.path, text, 0600);

    const Endpoint target = endpoint(profile, std::nullopt);
    const auto password = Keychain::password(profile.id);
    // An empty stored password counts as none. The same flag shapes the arguments and decides
    // whether a password line is written, so the two agree.
    const bool withPassword = password && !password->empty();

    // The output so far and the running child, shared with the reader thread.
    struct Output {
        std::mutex lock;
        std::string buffer;
        std::shared_ptr<RunningProcess> running;
    };
    auto output = std::make_shared<Output>();

    platform::Process::Options o;
    o.program = binary;
    o.arguments = arguments(profile, target.host, target.port, withPassword, file.path);
    platform::Environment env = platform::currentEnvironment();
    // markerLine expects a marker at the very start of its line, where a colour code would hide
    // it.
    env["MYSQLSH_TERM_COLOR_MODE"] = "nocolor";
    o.environment = std::move(env);
    o.input = platform::Process::Stdio::pipe;
    o.output = platform::Process::Stdio::pipe;
    // What the shell reports on standard error lands in the same buffer, so run can show it when
    // no marker was printed.
    o.errorToOutput = true;
    o.onOutput = [output](std::string_view chunk) {
        std::lock_guard guard(output->lock);
        output->buffer.append(chunk);
        // The buffer is searched only until the id is known.
        if (output->running && !output->running->thread())
            if (auto id = connectionID(output->buffer)) output->running->setThread(*id);
    };
    std::shared_ptr<platform::Process> child = platform::Process::spawn(std::move(o));
    auto running = std::make_shared<RunningProcess>(child);
    {
        // The handler takes the same lock, so whichever of the two comes second sees both the
        // child and the output so far.
        std::lock_guard guard(output->lock);
        output->running = running;
        // The id may have arrived before the child was known here.
        if (auto id = connectionID(output->buffer)) running->setThread(*id);
    }
    // The password goes through standard input, not the command line, where other processes could
    // read it. Closing the input then lets the shell see its end.
    if (withPassword) child->writeInput(*password + "\n");
    child->closeInput();

    {
        // Registered only while waiting for the child. If the cancel came earlier, the callback
        // runs right here in the constructor; its destructor waits for a callback that is still
        // running on another thread.
        std::stop_callback onCancel(cancel, [running, profile] {
            running->stop();
            if (auto id = running->thread()) {
                // Ending the client does not by itself end a statement on the server. The kill
                // runs on its own thread, with copies of the id and profile, so the cancelling
                // thread is not held up; an exception leaving that thread would end the program.
                std::thread([id = *id, profile] {
                    try {
                        MySQLClient::kill(id, profile, std::nullopt, std::nullopt);
                    } catch (...) {
                    }
                }).detach();
            }
        });
        child->wait();
    }
    std::lock_guard guard(output->lock);
    output->running.reset();  // the reader's handler holds `output`: break the cycle
    // A cancelled run throws even when the child managed to finish, and its output is dropped.
    if (cancel.stop_requested() || running->stopped()) throw QuarnError::interrupted();
    return platform::repairUTF8(output->buffer);
}

std::vector<QueryResult> parse(std::string_view json, const std::string& sql, double elapsed) {
    // Malformed JSON or a missing "columns" or "rows" throws out of parse.
    const auto doc = nlohmann::json::parse(json);
    std::vector<Payload> payloads;
    for (const auto& item : doc.get_ref<const nlohmann::json::array_t&>()) {
        Payload p;
        p.columns = item.at("columns").get<std::vector<std::string>>();
        for (const auto& row : item.at("rows").get_ref<const nlohmann::json::array_t&>()) {
            QueryResult::Cells cells;
            // A null cell stays distinct from an empty text. The script has already turned the
            // other values into strings, so a different JSON type here throws.
            for (const auto& cell : row.get_ref<const nlohmann::json::array_t&>())
                cells.push_back(cell.is_null() ? std::nullopt
                                               : std::optional<std::string>(cell.get<std::string>()));
            p.rows.push_back(std::move(cells));
        }
        if (auto a = item.find("affected"); a != item.end() && !a->is_null())
            p.affected = a->get<std::int64_t>();
        payloads.push_back(std::move(p));
    }
    // Needs all payloads read first, as one result's fate depends on the others.
    const bool anyColumns =
        std::any_of(payloads.begin(), payloads.end(), [](const Payload& p) { return !p.columns.empty(); });
    std::vector<QueryResult> out;
    for (auto& p : payloads) {
        // A CALL ends with a status result that has no columns. Beside a real result set it is
        // kept only if it changed rows: two rows of data plus a status with 0 affected give one
        // result, with 3 affected they give two. When no payload has columns, all are kept, so
        // such a call still reports something.
        if (anyColumns && p.columns.empty() && !(p.affected && *p.affected > 0)) continue;
        QueryResult r;
        r.sql = sql;
        for (auto& name : p.columns) r.columns.push_back({name, "", "", "", false});
        r.rows = std::move(p.rows);
        if (p.columns.empty()) r.affectedRows = p.affected;
        // The time of the whole call, repeated on each of its results.
        r.elapsed = elapsed;
        r.truncated = false;
        out.push_back(std::move(r));
    }
    return out;
}

// Walks back from the end, so the last marker wins over earlier output. For "a\nQUARN_JSON []\n"
// the first pass sees the empty text after the final line break, and the second finds the marker
// line. The result is a view into `output`, which must outlive it; it is empty when there is no
// marker.
std::string_view markerLine(std::string_view output) {
    std::size_t end = output.size();
    while (end > 0) {
        std::size_t begin = output.rfind('\n', end - 1);
        begin = begin == std::string_view::npos ? 0 : begin + 1;
        std::string_view line = output.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(errorMarker) || line.starts_with(jsonMarker)) return line;
        end = begin == 0 ? 0 : begin - 1;
    }
    return {};
}

std::vector<QueryResult> run(const std::string& sql, const ConnectionProfile& profile,
                             const std::string& database, std::stop_token cancel) {
    // Every entry of a call goes to the journal of writes: what a procedure does is not known here.
    const StatementRecorder log{profile, sql, true};
    if (profile.readOnly) {
        // Checked before the shell is looked for, so a blocked statement starts no process but is
        // still logged.
        if (auto reason = SQL::readOnlyViolation(sql)) {
            log(database, std::nullopt, std::nullopt, "Blocked: " + *reason);
            throw QuarnError::readOnly(*reason);
        }
    }
    fs::path binary;
    try {
        binary = MySQLShell::locate();
    } catch (...) {
        // Whatever kept the shell from being found, the caller gets this one message.
        throw QuarnError::preflight(std::string(notInstalled));
    }
    const std::string output = execute(script(sql, database), binary, profile, cancel);

    const std::string_view marker = markerLine(output);
    if (marker.empty()) {
        // Without a marker the script did not get to report, for example because the shell could
        // not connect, so the whole output becomes the message. The 1 below is a fixed status, not
        // the child's.
        const std::string text = SQL::redactingEchoedSecrets(trimmed(output), sql);
        log(database, std::nullopt, std::nullopt, text);
        throw QuarnError::shellFailed(1, text.empty() ? std::string(returnedNothing) : text);
    }
    if (marker.starts_with(errorMarker)) {
        // The server may quote the statement back: its secrets stay masked here as in the log.
        const std::string message = SQL::redactingEchoedSecrets(marker.substr(errorMarker.size()), sql);
        log(database, std::nullopt, std::nullopt, message);
        throw QuarnError::preflight(message);
    }
    // Counted from the creation of the log entry, so it includes starting the shell and
    // connecting, but not the parsing below.
    const double elapsed = std::chrono::duration<double>(Steady::now() - log.start).count();
    auto results = parse(marker.substr(jsonMarker.size()), sql, elapsed);
    // The log gets one number for the call, the rows of its results added together.
    std::int64_t rows = 0;
    for (const auto& r : results) rows += static_cast<std::int64_t>(r.rows.size());
    log(database, rows, std::nullopt, std::nullopt);
    return results;
}

}  // namespace ShellQuery
}  // namespace quarn
