/*
 * Checks the HTTP client against local servers: what goes out on the wire, what comes back, and
 * which HTTPError kind each failure gives. LocalServer answers through a callback and records the
 * requests it saw, so the tests can compare both ends of an exchange. Status codes such as 404 or
 * 302 are ordinary responses, while bad addresses, refused connections, time-outs, cancellation
 * and TLS failures throw. The TLS test uses openssl as its peer instead.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/socket_probe.h"
#include "support/harness.h"
#include "support/http_server.h"

namespace quarn::platform::http {
namespace {

using namespace std::chrono_literals;
using quarn::test::LocalServer;
using quarn::test::Reply;
using quarn::test::SeenRequest;

TEST(HTTP, SendsMethodHeadersAndBodyAndReadsTheReply) {
    LocalServer server([](const SeenRequest& r) {
        return Reply{201, "got " + r.method + " " + r.body, {{"X-Reply", "yes"}}};
    });
    Request req;
    req.method = "POST";
    req.url = server.url() + "/hook?x=1";
    req.headers = {{"Content-Type", "application/json"}, {"X-Token", "abc"}};
    req.body = "{\"a\":1}";
    Response res = send(req);
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.body, "got POST {\"a\":1}");
    bool found = false;
    // The server sent "X-Reply", so this also requires header names to arrive in lower case, while
    // values stay as they are.
    for (auto& [n, v] : res.headers) found |= (n == "x-reply" && v == "yes");
    EXPECT_TRUE(found);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/hook?x=1");
    EXPECT_EQ(seen[0].header("x-token"), "abc");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // The client must not ask the server for a "100 Continue" before it sends the body.
    EXPECT_EQ(seen[0].header("expect"), "");
}

TEST(HTTP, MethodsAndStatusesPassThrough) {
    struct Case {
        const char* name;
        const char* method;
        int status;
        const char* expectedBody;
    } cases[] = {
        {"get", "GET", 200, "body"},
        {"head has no body", "HEAD", 200, ""},
        {"delete 204", "DELETE", 204, ""},
        {"404 is a response", "GET", 404, "body"},
        {"redirect is not followed", "GET", 302, "body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalServer server([&](const SeenRequest&) {
            // The Location header points at port 1, where nothing is expected to listen, so a
            // client that followed the redirect would fail instead of returning 302.
            return Reply{
                c.status, c.status == 204 ? "" : "body", {{"Location", "http://127.0.0.1:1/elsewhere"}}};
        });
        Request req;
        req.method = c.method;
        req.url = server.url() + "/k";
        Response res = send(req);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.expectedBody);
        // Exactly one request also rules out a silent retry.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].method, c.method);
    }
}

TEST(HTTP, PathIsSentAsGiven) {
    LocalServer server([](const SeenRequest&) { return Reply{}; });
    Request req;
    // A client that tidied the path would send /bucket/a/c//d%2Fe, which may name something else
    // on the server. The dots, the double slash and the escape all have to survive.
    req.url = server.url() + "/bucket/a/./b/../c//d%2Fe";
    send(req);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/bucket/a/./b/../c//d%2Fe");
}

TEST(HTTP, RejectedAddresses) {
    // The list mixes schemes other than HTTP with text that isn't a usable address, the last one
    // lacking a host. Each must fail as invalidURL, not as a failed connection.
    const char* bad[] = {
        "ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "not a url", "", "http://"};
    for (const char* url : bad) {
        SCOPED_TRACE(url);
        Request req;
        req.url = url;
        try {
            send(req);
            ADD_FAILURE() << "accepted";
        } catch (const HTTPError& e) {
            EXPECT_EQ(e.kind(), HTTPError::Kind::invalidURL) << e.what();
        }
    }
}

TEST(HTTP, HeaderInjectionIsRefused) {
    LocalServer server([](const SeenRequest&) { return Reply{}; });
    Request req;
    req.url = server.url() + "/";
    // The line break would end the X-A header and start a second one, X-B. The request is refused
    // before anything reaches the server, as the empty request list shows.
    req.headers = {{"X-A", "1\r\nX-B: 2"}};
    EXPECT_THROW(send(req), HTTPError);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HTTP, RefusedConnectionNamesTheHost) {
    int port;
    {
        // The server is started only to learn a port and is gone when the block ends, which leaves
        // a port where a connection should be refused.
        LocalServer s([](const SeenRequest&) { return Reply{}; });
        port = s.port();
    }
    Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    try {
        send(req);
        FAIL() << "connected";
    } catch (const HTTPError& e) {
        EXPECT_EQ(e.kind(), HTTPError::Kind::connect);
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
            << e.what();
    }
}

TEST(HTTP, TimeOutAndCancel) {
    // The server holds every request until the test ends, and says when one has arrived.
    struct Gate {
        // One mutex and one condition variable serve both directions: the server reports arrivals,
        // and the test opens the gate. That is why the notifications go to all waiters, each of
        // which checks its own condition.
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        bool open = false;
        // Counts the request first and then blocks, so an arrival is visible while its reply is
        // still held back.
        Reply hold() {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            return Reply{};
        }
        bool waitForArrivals(int count) {
            std::unique_lock lock(mutex);
            // The ten-second limit turns a request that never arrives into a failed check instead
            // of a hang.
            return changed.wait_for(lock, 10s, [&] { return arrived >= count; });
        }
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
    } gate;
    LocalServer server([&](const SeenRequest&) { return gate.hold(); });
    // Opens the gate on every way out, including the early return inside FAIL(). It is declared
    // after the server and so destroyed before it, which frees held requests before the server
    // shuts down.
    struct ReleaseAtEnd {
        Gate& gate;
        ~ReleaseAtEnd() { gate.release(); }
    } releaseAtEnd{gate};
    {
        Request req;
        req.url = server.url() + "/slow";
        req.timeout = 200ms;
        try {
            send(req);
            FAIL() << "no time-out";
        } catch (const HTTPError& e) {
            EXPECT_EQ(e.kind(), HTTPError::Kind::timeout) << e.what();
        }
    }
    {
        std::stop_source stop;
        Request req;
        req.url = server.url() + "/slow";
        req.cancel = stop.get_token();
        // The count to wait for is 2 because the timed-out request above was the first arrival.
        // The thread is joined at the end of the block, while stop and gate are still alive.
        std::jthread canceller([&] {
            // Cancelled while the server holds it, not before it was sent.
            EXPECT_TRUE(gate.waitForArrivals(2));
            stop.request_stop();
        });
        auto start = std::chrono::steady_clock::now();
        try {
            send(req);
            FAIL() << "not cancelled";
        } catch (const HTTPError& e) {
            EXPECT_EQ(e.kind(), HTTPError::Kind::cancelled) << e.what();
        }
        // The gate is still closed, so a quick return can only come from the cancellation and not
        // from a reply.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
    }
}

TEST(HTTP, StreamedBodyArrivesInPiecesAndCanBeStopped) {
    std::string big(200000, 'x');
    LocalServer server([&](const SeenRequest&) { return Reply{200, big}; });
    Request req;
    req.url = server.url() + "/stream";
    std::string got;
    long seenStatus = 0;
    // With a callback the body goes there piece by piece and res.body stays empty. Returning true
    // asks for more.
    Response res = send(req, [&](long status, std::string_view chunk) {
        seenStatus = status;
        got.append(chunk);
        return true;
    });
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(seenStatus, 200);
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(got, big);

    size_t pieces = 0;
    // The first call makes pieces 1, and 1 < 1 is false, so the transfer stops after one piece.
    // Stopping this way is not an error: send() still returns the status.
    Response stopped = send(req, [&](long, std::string_view) { return ++pieces < 1; });
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(pieces, 1u);
}

}  // namespace
}  // namespace quarn::platform::http

namespace quarn::platform::http {
namespace {

// Gives 0 when no free port was found.
int freePort() { return static_cast<int>(freeLoopbackPort().value_or(0)); }

// A TLS peer whose certificate no system authority signed is refused unless its certificate is trusted.
TEST(HTTP, TLSPeersAreVerified) {
    if (!std::filesystem::exists("/usr/bin/openssl")) GTEST_SKIP() << "openssl not installed";
    quarn::test::TempDir dir;
    std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    // Returns the process without waiting, so the same helper can make the certificate, which is
    // waited for, and start the server, which keeps running.
    auto run = [](std::vector<std::string> args) {
        Process::Options o;
        o.program = "/usr/bin/openssl";
        o.arguments = std::move(args);
        o.output = Process::Stdio::null;
        o.error = Process::Stdio::null;
        return Process::spawn(std::move(o));
    };
    ASSERT_TRUE(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                     "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert})
                    ->wait()
                    .succeeded());
    int port = freePort();
    auto server = run({"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key,
                       "-www", "-quiet"});
    Request req;
    req.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    req.timeout = std::chrono::seconds(5);
    bool refused = false;
    // The server needs a moment to start listening. Until then a connection error means "try
    // again", for up to 50 tries 100 ms apart, and any other error has to be the TLS refusal.
    for (int i = 0; i < 50 && !refused; ++i) {
        try {
            send(req);
            FAIL() << "an untrusted certificate was accepted";
        } catch (const HTTPError& e) {
            if (e.kind() == HTTPError::Kind::connect) {
                std::this_thread::sleep_for(100ms);
                continue;
            }
            EXPECT_EQ(e.kind(), HTTPError::Kind::tls) << e.what();
            refused = true;
        }
    }
    ASSERT_TRUE(refused) << "the TLS test peer did not start";
    // The same request now succeeds with the certificate as its own authority, which shows that
    // trust was the reason for the refusal.
    req.caFile = cert;
    EXPECT_EQ(send(req).status, 200);
    server->terminate();
    // Waiting after terminate() makes sure the server has exited before the temporary folder with
    // its key is removed.
    server->wait();
}

}  // namespace
}  // namespace quarn::platform::http
