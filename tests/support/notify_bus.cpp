/*
 * Starts a D-Bus daemon and then a Python notification service on it, and parses the log that
 * service writes. The service needs the daemon's socket, so the constructor waits for the socket
 * before starting it, then waits for its "ready" output. Configuration, socket, logs and process
 * output all live in dir_, and pids_ keeps the start order for the destructor.
 */
#include "support/notify_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quarn::test {
namespace {

pid_t spawnProgram(const std::vector<std::string>& argv, const std::filesystem::path& out) {
    std::vector<char*> args;
    // These pointers borrow from argv, which outlives the spawn call; the list must end with a
    // null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open, so standard error follows standard output into the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
    return pid;
}

bool waitFor(const std::function<bool()>& ready) {
    // Up to 200 tries 25 ms apart, about five seconds in all.
    for (int i = 0; i < 200; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A file that does not exist yet reads as an empty string, so this can be polled.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

PrivateNotifyBus::PrivateNotifyBus(bool hang) {
    auto socket = dir_ / "bus";
    {
        // The inner scope closes the stream, so the configuration is on file before the daemon
        // reads it.
        std::ofstream conf(dir_ / "bus.conf");
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path="
             << socket.string()
             << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n";
    }
    // With --nofork the daemon keeps the spawned pid, which the destructor signals and waits for.
    pids_.push_back(spawnProgram(
        {"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nosyslog"},
        dir_ / "dbus.log"));
    if (!waitFor([&] { return std::filesystem::exists(socket); }))
        throw std::runtime_error("the private bus did not come up");
    address_ = "unix:path=" + socket.string();
    log_ = dir_ / "notifications.jsonl";
    std::ofstream(log_).close();
    // -u turns off Python's output buffering, so "ready" reaches the file at once.
    std::vector<std::string> argv{"/usr/bin/python3",
                                  "-u",
                                  (sourceDir() / "tests/support/notify_service.py").string(),
                                  "--bus",
                                  address_,
                                  "--log",
                                  log_.string()};
    if (hang) argv.push_back("--hang");
    auto out = dir_ / "service.out";
    pids_.push_back(spawnProgram(argv, out));
    if (!waitFor([&] { return slurp(out).find("ready") != std::string::npos; }))
        throw std::runtime_error("the notification service did not take its name: " + slurp(out));
}

PrivateNotifyBus::~PrivateNotifyBus() {
    // Stops the service before its bus. Waiting for each process reaps it and ensures it has ended
    // before dir_ is removed.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        int status = 0;
        ::waitpid(*it, &status, 0);
    }
}

std::vector<ReceivedNotification> readNotifyLog(const std::filesystem::path& log) {
    std::vector<ReceivedNotification> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A malformed line throws, while a missing summary or body becomes an empty string.
        auto j = nlohmann::json::parse(line);
        out.push_back({j.value("summary", ""), j.value("body", "")});
    }
    return out;
}

}  // namespace quarn::test
