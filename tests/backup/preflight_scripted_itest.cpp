// The restore checks against a scripted MySQL 8 server (tests/support/mysql_script_peer.py): the
// happy path gives exactly the two "ok" checks, and every statement sent is one the script expects.
#include <gtest/gtest.h>

#include "core/backup/restore_preflight.h"
#include "core/storage/quarn_paths.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "support/scripted_peer.h"

namespace quarn {

// Runs one scripted conversation per case and compares the returned list of checks as a whole,
// order included. Each case pairs restore options with the statements they should cause; the loop
// starts a new peer for it and points a connection profile at that peer's port. PrintTo gives
// GoogleTest a readable form of a check for failure messages, and stays outside the unnamed
// namespace so that argument-dependent lookup finds it.
void PrintTo(const PreflightCheck& c, std::ostream* os) {
    *os << "{" << c.title << " | " << c.detail << " | " << static_cast<int>(c.level) << " | "
        << c.fix.value_or("-") << "}";
}

namespace {

namespace wire = test::wire;

TEST(PreflightScripted, HappyPathOnAMySQL8Server) {
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3 for the scripted server";
    test::TempDir home;
    QuarnPaths::setRoot(home / "data");
    // Without a MySQL Shell to find, the checks would gain a blocker, so the variable names the
    // one in the source tree.
    test::ScopedEnv shell("QUARN_MYSQLSH", (test::sourceDir() / "tests/support/mysqlsh/mysqlsh").string());

    struct Case {
        const char* name;
        RestoreOptions options;
        test::PeerScript script;
    } cases[] = {
        {"dump schemas absent",
         {},
         test::PeerScript()
             .login()
             .connectionID("9")
             .answer({"@@version"}, {{"8.0.36"}})
             .answer({"@@local_infile"}, {{"1"}})
             .answer({"SCHEMA_NAME"}, {})
             .recv()
             .close()},
        {"binary log switchable, target schema free",
         [] {
             // These options change the conversation: skipBinlog brings one more statement,
             // answered with a bare OK packet, and a target schema turns the lookup of the dump's
             // schema names into a count, here 0.
             RestoreOptions o;
             o.skipBinlog = true;
             o.targetSchema = "shop_restored";
             return o;
         }(),
         test::PeerScript()
             .login()
             .connectionID("9")
             .answer({"@@version"}, {{"8.0.36"}})
             .answer({"@@local_infile"}, {{"1"}})
             .recv()
             .send(wire::packet(1, wire::ok()))
             .answer({"ROW_COUNT()"}, {{"0"}})  // the session's own question after a statement without rows
             .answer({"COUNT(*)"}, {{"0"}})
             .recv()
             .close()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = test::startMySQLPeer({c.script});
        ConnectionProfile p;
        p.id = UUID::random();
        p.name = "Scripted";
        p.host = "127.0.0.1";
        p.port = peer->port();
        p.user = "u";
        p.tls = ConnectionProfile::TLSMode::disabled;
        DumpInfo dump;
        dump.complete = true;
        // This differs from the server's 8.0.36 in the last number only, and the expected list has
        // no version warning for it.
        dump.serverVersion = "8.0.32";
        dump.schemas = {"shop", "hr"};
        const auto checks = Preflight::restore(dump, p, c.options);
        EXPECT_EQ(checks,
                  (std::vector<PreflightCheck>{
                      {"Connected to MySQL 8.0.36", "Scripted", PreflightCheck::Level::ok, std::nullopt},
                      {"local_infile is ON", "Parallel data loading is allowed.", PreflightCheck::Level::ok,
                       std::nullopt}}));
    }
}

}  // namespace
}  // namespace quarn
