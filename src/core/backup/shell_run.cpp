#include "core/backup/shell_run.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/backup/mysql_shell.h"
#include "core/backup/shell_errors.h"
#include "core/backup/shell_script.h"
#include "core/model/connection.h"
#include "core/model/uuid.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace quarn {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string trimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// Removes the script file when the run ends, however it ends.
struct FileRemover {
    fs::path path;
    ~FileRemover() {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

}  // namespace

// ---- LineCollector ----------------------------------------------------------------------------------

LineCollector::LineCollector(int logFd, ProgressHandler onProgress)
    : logFd_(logFd), onProgress_(std::move(onProgress)) {}

void LineCollector::feed(std::string_view chunk) {
    if (chunk.empty()) return;
    std::lock_guard guard(lock_);
    if (logFd_ >= 0) {
        if (auto ec = platform::writeAll(logFd_, chunk); ec && !logError_) logError_ = ec.message();
    }
    // Only the new bytes are searched for terminators, so a long line arriving in many chunks costs
    // linear time.
    std::size_t start = 0;
    std::size_t scanFrom = buffer_.size();
    buffer_.append(chunk);
    for (;;) {
        std::size_t pos = scanFrom;
        const std::size_t size = buffer_.size();
        while (pos < size && buffer_[pos] != '\n' && buffer_[pos] != '\r') ++pos;
        if (pos == size) break;
        handle(std::string_view(buffer_).substr(start, pos - start));
        start = pos + 1;
        scanFrom = start;
    }
    while (buffer_.size() - start > maxLine) {
        handle(std::string_view(buffer_).substr(start, maxLine));
        start += maxLine;
    }
    buffer_.erase(0, start);
}

void LineCollector::flush() {
    std::lock_guard guard(lock_);
    if (buffer_.empty()) return;
    std::string rest;
    rest.swap(buffer_);
    handle(rest);
}

void LineCollector::handle(std::string_view raw) {
    // Valid text (nearly always) is used in place; only invalid text is copied to be repaired.
    std::string repaired;
    std::string_view line = raw;
    if (!platform::isValidUTF8(raw)) {
        repaired = platform::repairUTF8(raw);
        line = repaired;
    }
    if (line.find(ShellScript::okMarker) != std::string_view::npos) {
        sawOK_ = true;
        return;
    }
    if (auto at = line.find(ShellScript::errorMarker); at != std::string_view::npos) {
        explicitError_ = trimBlanks(line.substr(at + ShellScript::errorMarker.size()));
        return;
    }
    if (line.find("ERROR") != std::string_view::npos || line.starts_with("Error")) {
        lastErrorLines_.push_back(trimBlanks(line));
        if (lastErrorLines_.size() > 5) lastErrorLines_.pop_front();
    }
    if (parser_.consume(line) && onProgress_) {
        ShellProgress copy = parser_.state();
        onProgress_(copy);
    }
}

void LineCollector::stopLogging() {
    std::lock_guard guard(lock_);
    logFd_ = -1;
}

bool LineCollector::sawOK() const {
    std::lock_guard guard(lock_);
    return sawOK_;
}

std::optional<std::string> LineCollector::explicitError() const {
    std::lock_guard guard(lock_);
    return explicitError_;
}

std::vector<std::string> LineCollector::lastErrorLines() const {
    std::lock_guard guard(lock_);
    return {lastErrorLines_.begin(), lastErrorLines_.end()};
}

std::optional<std::string> LineCollector::logError() const {
    std::lock_guard guard(lock_);
    return logError_;
}

// ---- ShellRun ---------------------------------------------------------------------------------------

ShellRun::ShellRun(std::chrono::milliseconds terminateGrace) : terminateGrace_(terminateGrace) {}

ShellRun::~ShellRun() = default;

std::vector<std::string> ShellRun::arguments(const ConnectionProfile& profile, const std::string& host,
                                             std::int64_t port, bool withPassword,
                                             const fs::path& scriptFile) {
    std::vector<std::string> args = {"--uri",           profile.shellURI(host, port), "--js",
                                     "--quiet-start=2", "--save-passwords=never",     "--log-level=4"};
    using TLS = ConnectionProfile::TLSMode;
    switch (profile.tls) {
        case TLS::disabled:
            args.emplace_back("--ssl-mode=DISABLED");
            break;
        case TLS::preferred:
            args.emplace_back("--ssl-mode=PREFERRED");
            break;
        case TLS::verifyIdentity:
            // Through an SSH forward the certificate can't name the local end: verify the chain only.
            args.emplace_back(profile.ssh.enabled && !profile.ssh.host.empty()
                                  ? "--ssl-mode=VERIFY_CA"
                                  : "--ssl-mode=VERIFY_IDENTITY");
            break;
    }
    args.emplace_back(withPassword ? "--passwords-from-stdin" : "--no-password");
    args.emplace_back("--file");
    args.push_back(scriptFile.string());
    return args;
}

ShellRun::Result ShellRun::run(const std::string& script, const ConnectionProfile& profile,
                               const std::optional<std::string>& password, const std::string& logName,
                               const std::map<std::string, std::string>& environment,
                               const ProgressHandler& onProgress,
                               const std::optional<std::string>& sshSecret) {
    // 1-2: the executable and the working folders.
    const fs::path executable = MySQLShell::locate();
    QuarnPaths::ensure();

    // 3: the script, private to the owner; removed when the run ends from here on.
    const fs::path scriptFile = QuarnPaths::scripts() / (UUID::random().uuidString() + ".js");
    platform::writeFileAtomically(scriptFile, script, 0600);
    FileRemover removeScript{scriptFile};
    platform::setFileMode(scriptFile, 0600);

    // 4: the log, replaced for every run.
    const fs::path logFile = QuarnPaths::logs() / (logName + ".log");
    platform::FileDescriptor log = platform::createForWriting(logFile, 0600);
    if (!log) throw std::system_error(errno, std::generic_category(), "couldn't open " + logFile.string());

    // 5-6: where to connect (the SSH forward's local end when there is one) and the command line.
    const Endpoint target = endpoint(profile, sshSecret);
    const bool withPassword = password && !password->empty();

    platform::Process::Options o;
    o.program = executable;
    o.arguments = arguments(profile, target.host, target.port, withPassword, scriptFile);
    platform::Environment env = platform::currentEnvironment();
    env["MYSQLSH_TERM_COLOR_MODE"] = "nocolor";
    for (const auto& [k, v] : environment) env[k] = v;
    o.environment = std::move(env);
    o.input = platform::Process::Stdio::pipe;
    o.output = platform::Process::Stdio::pipe;
    o.errorToOutput = true;
    // MySQL Shell ends with the tool even after kill -9; run() waits for it on this same thread.
    o.endWithParent = true;
    auto collector = std::make_shared<LineCollector>(log.get(), onProgress);
    o.onOutput = [collector](std::string_view chunk) { collector->feed(chunk); };

    // 7: a cancelled runner starts nothing.
    {
        std::lock_guard guard(lock_);
        if (cancelled_) throw QuarnError::cancelled();
        interruptedAt_.reset();
    }

    // 8-10: launch, hand over the password, close standard input.
    std::shared_ptr<platform::Process> child = platform::Process::spawn(std::move(o));
    bool cancelledMeanwhile;
    {
        std::lock_guard guard(lock_);
        process_ = child;
        cancelledMeanwhile = cancelled_;
    }
    if (cancelledMeanwhile) {
        // cancel() came before the child was visible to it; interrupt now.
        child->interrupt();
        std::lock_guard guard(lock_);
        interruptedAt_ = std::chrono::steady_clock::now();
    }
    if (withPassword) child->writeInput(*password + "\n");  // fails harmlessly when the child has gone
    child->closeInput();

    // 11: wait for the end, terminating a cancelled child that outlives its grace period.
    bool terminated = false;
    platform::ExitStatus status;
    for (;;) {
        if (auto st = child->waitFor(100ms)) {
            status = *st;
            break;
        }
        std::lock_guard guard(lock_);
        if (!terminated && interruptedAt_ &&
            std::chrono::steady_clock::now() - *interruptedAt_ >= terminateGrace_) {
            child->terminate();
            terminated = true;
        }
    }
    collector->flush();
    collector->stopLogging();

    // 12: a cancelled run ends as cancelled, whatever the child reported.
    {
        std::lock_guard guard(lock_);
        if (cancelled_) throw QuarnError::cancelled();
    }

    // 13: the outcome.
    Result result;
    result.exitCode = status.signal != 0 ? status.signal : status.code;
    result.logURL = logFile;
    if (status.signal == 0 && status.code == 0 && collector->sawOK()) {
        result.succeeded = true;
    } else {
        result.errorMessage = ShellErrors::best(collector->explicitError(), collector->lastErrorLines());
    }
    return result;
}

void ShellRun::cancel() {
    std::shared_ptr<platform::Process> child;
    bool already;
    {
        std::lock_guard guard(lock_);
        already = cancelled_;
        cancelled_ = true;
        child = process_;
    }
    if (already || !child || !child->isRunning()) return;
    child->interrupt();
    std::lock_guard guard(lock_);
    interruptedAt_ = std::chrono::steady_clock::now();
}

}  // namespace quarn
