// The AI client against a local server speaking each dialect's recorded streams; keys in the
// harness's Secret Service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/ai/ai_client.h"
#include "platform/http.h"
#include "platform/socket_probe.h"
#include "support/harness.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using test::LocalServer;
using test::Reply;
using test::SeenRequest;
namespace http = platform::http;

std::string transcript(const std::string& name) {
    std::ifstream in(test::sourceDir() / "tests/fixtures/ai" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Reply sse(const std::string& body, size_t chunk = 7, bool keepOpen = false) {
    Reply s = Reply::stream(LocalServer::pieces(body, chunk), keepOpen);
    s.headers = {{"Content-Type", "text/event-stream"}};
    return s;
}

struct Collected {
    std::vector<std::string> pieces;
    std::exception_ptr error;
    std::string text() const {
        std::string t;
        for (const auto& p : pieces) t += p;
        return t;
    }
};

Collected collect(const AIConfig& config, const std::vector<AIMessage>& messages = {{AIRole::user, "hi"}}) {
    Collected c;
    auto stream = AIClient::stream(config, "SYS", messages);
    try {
        while (auto piece = stream->next()) c.pieces.push_back(*piece);
    } catch (...) {
        c.error = std::current_exception();
    }
    return c;
}

std::optional<AIError> aiError(const Collected& c) {
    if (!c.error) return std::nullopt;
    try {
        std::rethrow_exception(c.error);
    } catch (const AIError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an AIError: " << e.what();
    }
    return std::nullopt;
}

int closedPort() { return static_cast<int>(platform::freeLoopbackPort().value_or(0)); }

class AIClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_SECRET_SERVICE");
        AIKeys::setKey("sk-ant-test", AIProvider::anthropic);
        AIKeys::setKey("gem-test", AIProvider::gemini);
        AIKeys::setKey("custom-test", AIProvider::custom);
    }
    void TearDown() override {
        for (auto p : {AIProvider::anthropic, AIProvider::gemini, AIProvider::custom}) AIKeys::setKey("", p);
    }
    static AIConfig at(AIProvider p, const LocalServer& server, const std::string& path = "",
                       std::optional<std::string> model = std::nullopt) {
        return AIConfig::make(p, std::move(model), server.url() + path, true);
    }
};

TEST_F(AIClientTest, TranscriptsPerDialect) {
    struct {
        const char* name;
        AIProvider provider;
        const char* path;
        std::string transcript;
        std::string text;
        std::string target;
        std::pair<const char*, const char*> keyHeader;
    } cases[] = {
        {"anthropic",
         AIProvider::anthropic,
         "",
         "anthropic_text.sse",
         "Here is the query, café ✓:\n```sql\nSELECT id FROM orders LIMIT 10\n```",
         "/v1/messages",
         {"x-api-key", "sk-ant-test"}},
        {"gemini, CRLF and a last line without newline",
         AIProvider::gemini,
         "",
         "gemini_text.sse",
         "SELECT nom FROM clients ✓ LIMIT 5",
         "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse",
         {"x-goog-api-key", "gem-test"}},
        {"openai-compatible",
         AIProvider::custom,
         "/v1",
         "openai_text.sse",
         "```sql\nSELECT naïve FROM t\n```",
         "/v1/chat/completions",
         {"authorization", "Bearer custom-test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(chunk);
            std::string body = transcript(c.transcript);
            LocalServer server([&](const SeenRequest&) { return sse(body, chunk); });
            auto got = collect(at(c.provider, server, c.path));
            EXPECT_FALSE(got.error) << (aiError(got) ? aiError(got)->what() : "");
            EXPECT_EQ(got.text(), c.text);
            auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].method, "POST");
            EXPECT_EQ(requests[0].target, c.target);
            EXPECT_EQ(requests[0].header(c.keyHeader.first), c.keyHeader.second);
            Json sent = Json::parse(requests[0].body);
            EXPECT_TRUE(sent.contains(c.provider == AIProvider::gemini ? "contents" : "messages"));
        }
    }
}

TEST_F(AIClientTest, EndingsOfASuccessfulStream) {
    struct {
        const char* name;
        AIProvider provider;
        std::string body;
        bool keepOpen;
        std::vector<std::string> pieces;
        std::optional<AIError::Kind> error;
        std::string message;
    } cases[] = {
        {"error object after two pieces",
         AIProvider::custom,
         transcript("openai_error_after_two.sse"),
         false,
         {"one ", "two"},
         AIError::Kind::http,
         "AI request failed (200): Rate limit reached"},
        {"refusal without explanation",
         AIProvider::anthropic,
         transcript("anthropic_refusal.sse"),
         false,
         {},
         AIError::Kind::refused,
         "The model declined this request. "},
        {"only [DONE]",
         AIProvider::custom,
         transcript("openai_done_only.sse"),
         false,
         {},
         AIError::Kind::empty,
         "The model returned no text."},
        {"[DONE] while the server keeps the connection",
         AIProvider::custom,
         transcript("openai_text.sse"),
         true,
         {"", "```sql\nSELECT ", "naïve FROM t\n```"},
         std::nullopt,
         ""},
        {"message_stop while the server keeps the connection",
         AIProvider::anthropic,
         transcript("anthropic_text.sse"),
         true,
         {"Here is the query, café ✓:\n```sql\nSELECT id ", "FROM orders LIMIT 10\n```"},
         std::nullopt,
         ""},
        {"content filter",
         AIProvider::custom,
         transcript("openai_content_filter.sse"),
         false,
         {"Partial"},
         AIError::Kind::refused,
         "The model declined this request. The provider's content filter stopped the reply."},
        {"token limit",
         AIProvider::custom,
         transcript("openai_length.sse"),
         false,
         {"SELECT a,"},
         AIError::Kind::truncated,
         "The reply was cut off at the model's token limit."},
        {"anthropic token limit",
         AIProvider::anthropic,
         transcript("anthropic_max_tokens.sse"),
         false,
         {"SELECT a, b, c"},
         AIError::Kind::truncated,
         "The reply was cut off at the model's token limit."},
        {"gemini safety stop",
         AIProvider::gemini,
         transcript("gemini_safety.sse"),
         false,
         {"I can"},
         AIError::Kind::refused,
         "The model declined this request. The provider's safety filter stopped the reply (SAFETY)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalServer server([&](const SeenRequest&) { return sse(c.body, 4096, c.keepOpen); });
        auto start = std::chrono::steady_clock::now();
        auto got = collect(at(c.provider, server, c.provider == AIProvider::custom ? "/v1" : ""));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "ended by the marker, not a time-out";
        EXPECT_EQ(got.pieces, c.pieces);
        auto e = aiError(got);
        EXPECT_EQ(e ? std::optional(e->kind()) : std::nullopt, c.error);
        if (e) {
            EXPECT_EQ(e->what(), c.message);
            if (e->kind() == AIError::Kind::http) {
                EXPECT_EQ(e->status(), 200);
            }
        }
    }
}

TEST_F(AIClientTest, ErrorBodyReadOnlyTo2001Characters) {
    // 5000 characters on one line are announced, 2100 are sent and the connection stays open: the
    // client must stop after 2001 and not wait for the rest.
    std::string body;
    for (int i = 0; i < 5000; ++i) body += i % 2 ? "é" : "x";
    LocalServer server([&](const SeenRequest&) {
        std::string sent;
        for (int i = 0; i < 2100; ++i) sent += i % 2 ? "é" : "x";
        Reply s = Reply::stream(LocalServer::pieces(sent, 333), true);
        s.status = 401;
        s.contentLength = body.size();
        return s;
    });
    auto start = std::chrono::steady_clock::now();
    auto got = collect(at(AIProvider::anthropic, server));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    auto e = aiError(got);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), AIError::Kind::http);
    EXPECT_EQ(e->status(), 401);
    std::string expected;
    for (int i = 0; i < 2001; ++i) expected += i % 2 ? "é" : "x";
    EXPECT_EQ(e->text(), expected);
    EXPECT_EQ(e->what(), "AI request failed (401): " + expected.substr(0, 600)) << "400 characters shown";
}

TEST_F(AIClientTest, ErrorBodyLinesJoined) {
    LocalServer server([&](const SeenRequest&) {
        Reply s = Reply::stream({"<html>\r\n<b>down</b>\n", "bye"});
        s.status = 500;
        return s;
    });
    auto e = aiError(collect(at(AIProvider::custom, server, "/v1")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 500);
    EXPECT_EQ(e->text(), "<html><b>down</b>bye");
}

// A gateway's Latin-1 error page reaches the error as text, its bad bytes replaced.
TEST_F(AIClientTest, ErrorBodyThatIsNotUTF8IsRepaired) {
    LocalServer server([&](const SeenRequest&) {
        return Reply(502,
                     "<h1>Passerelle d\xe9"
                     "faillante</h1>\n");
    });
    for (const bool listing : {false, true}) {
        std::optional<AIError> e;
        if (listing) {
            try {
                AIClient::listModels(at(AIProvider::custom, server, "/v1"));
            } catch (const AIError& error) {
                e = error;
            }
        } else {
            e = aiError(collect(at(AIProvider::custom, server, "/v1")));
        }
        ASSERT_TRUE(e) << listing;
        EXPECT_EQ(e->status(), 502);
        EXPECT_EQ(e->text(), listing ? "<h1>Passerelle d\uFFFDfaillante</h1>\n"
                                     : "<h1>Passerelle d\uFFFDfaillante</h1>");
    }
}

// A peer that answers with something other than HTTP (here an SSH banner) gives status 0 and what it
// sent, not a complaint about the address.
TEST_F(AIClientTest, ReplyThatIsNotHTTPHasStatusZero) {
    test::LoopbackListener listener;
    std::thread peer([&] {
        for (int i = 0; i < 2; ++i) {
            platform::FileDescriptor c = listener.accept();
            char buffer[4096];
            (void)::recv(c.get(), buffer, sizeof buffer, 0);
            const std::string banner = "SSH-2.0-OpenSSH_9.2p1\r\n";
            (void)::send(c.get(), banner.data(), banner.size(), MSG_NOSIGNAL);
        }
    });
    const AIConfig config = AIConfig::make(AIProvider::custom, std::nullopt,
                                           "http://127.0.0.1:" + std::to_string(listener.port) + "/v1", true);
    auto streamed = aiError(collect(config));
    std::optional<AIError> listed;
    try {
        AIClient::listModels(config);
    } catch (const AIError& error) {
        listed = error;
    }
    peer.join();
    for (const auto& e : {streamed, listed}) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), AIError::Kind::http);
        EXPECT_EQ(e->status(), 0);
        EXPECT_THAT(e->text(), ::testing::StartsWith("SSH-2.0-OpenSSH_9.2p1"));
    }
}

TEST_F(AIClientTest, MissingKeyEndsBeforeAnyRequest) {
    // deepseek's key is stored by no test, so parallel runs can't supply one.
    LocalServer server([&](const SeenRequest&) { return sse("data: [DONE]\n"); });
    auto e = aiError(collect(AIConfig::make(AIProvider::deepseek, std::nullopt, server.url() + "/v1", true)));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), AIError::Kind::missingKey);
    EXPECT_STREQ(e->what(), "Add your DeepSeek API key in Settings → AI.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AIClientTest, RedirectIsNotFollowed) {
    LocalServer elsewhere([&](const SeenRequest&) { return sse(transcript("openai_text.sse")); });
    LocalServer server([&](const SeenRequest&) {
        Reply s = Reply::stream({});
        s.status = 307;
        s.headers = {{"Location", elsewhere.url() + "/v1/chat/completions"}};
        return s;
    });
    auto e = aiError(collect(at(AIProvider::custom, server, "/v1")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), AIError::Kind::http);
    EXPECT_EQ(e->status(), 307);
    EXPECT_TRUE(elsewhere.requests().empty()) << "the key must not reach another address";
}

TEST_F(AIClientTest, LocalServerModelsAndDown) {
    LocalServer server([&](const SeenRequest& r) {
        if (r.method == "GET")
            return sse(
                R"({"data":[{"id":"qwen2.5-coder:7b"},{"id":"gpt-4.1-mini"},{"id":"qwen2.5-coder:1.5b"}]})");
        return sse(transcript("openai_text.sse"));
    });
    auto config = at(AIProvider::ollama, server, "/v1");
    EXPECT_EQ(AIClient::listModels(config),
              (std::vector<std::string>{"gpt-4.1-mini", "qwen2.5-coder:1.5b", "qwen2.5-coder:7b"}));
    auto resolved = AIClient::resolveLocal(config);
    EXPECT_EQ(resolved.model, "qwen2.5-coder:1.5b");
    EXPECT_EQ(resolved.baseURL, config.baseURL);

    auto got = collect(config);
    EXPECT_FALSE(got.error);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].target, "/v1/models");
    EXPECT_EQ(Json::parse(requests[3].body)["model"], "qwen2.5-coder:1.5b");
    EXPECT_FALSE(requests[3].hasHeader("authorization")) << "ollama needs no key";

    auto down = AIConfig::make(AIProvider::lmstudio, std::nullopt,
                               "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1", true);
    auto e = aiError(collect(down));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), AIError::Kind::localServerDown);
    EXPECT_STREQ(e->what(),
                 "LM Studio (local, free)'s local server isn't running. Start it, then try again.");

    LocalServer empty([&](const SeenRequest&) { return sse(R"({"data":[]})"); });
    e = aiError(collect(at(AIProvider::ollama, empty, "/v1")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), AIError::Kind::noLocalModels);

    LocalServer failing([&](const SeenRequest&) {
        auto s = sse("nope");
        s.status = 500;
        return s;
    });
    e = aiError(collect(at(AIProvider::ollama, failing, "/v1")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), AIError::Kind::localServerDown);
    try {
        AIClient::listModels(at(AIProvider::ollama, failing, "/v1"));
        ADD_FAILURE();
    } catch (const AIError& err) {
        EXPECT_EQ(err.kind(), AIError::Kind::http);
        EXPECT_EQ(err.text(), "nope");
    }
}

TEST_F(AIClientTest, ResolveLocalLeavesCloudProvidersAlone) {
    auto c =
        AIConfig::make(AIProvider::anthropic, "x", "http://127.0.0.1:" + std::to_string(closedPort()), true);
    EXPECT_EQ(AIClient::resolveLocal(c), c);
}

TEST_F(AIClientTest, CancelledModelListingIsACancellation) {
    LocalServer server([&](const SeenRequest&) { return sse("", 7, true); });
    std::stop_source stop;
    std::thread canceller([&] {
        server.waitForRequests(1, 10s);
        stop.request_stop();
    });
    try {
        AIClient::resolveLocal(at(AIProvider::ollama, server, "/v1"), stop.get_token());
        ADD_FAILURE() << "no error";
    } catch (const http::HTTPError& e) {
        EXPECT_EQ(e.kind(), http::HTTPError::Kind::cancelled);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a cancellation: " << e.what();
    }
    canceller.join();
}

TEST_F(AIClientTest, CancelMidStreamClosesTheSocketAtOnce) {
    std::string two =
        "data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"two\"}}]}\n\n";
    LocalServer server([&](const SeenRequest&) { return sse(two, 4096, true); });
    auto stream = AIClient::stream(at(AIProvider::custom, server, "/v1"), "SYS", {{AIRole::user, "hi"}});
    EXPECT_EQ(stream->next(), "one");
    EXPECT_EQ(stream->next(), "two");
    auto cancelledAt = LocalServer::Clock::now();
    stream->cancel();
    auto closedAt = server.waitForClose(0, 10s);
    ASSERT_TRUE(closedAt) << "the server never saw the connection close";
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*closedAt - cancelledAt);
    std::cout << "closed " << took.count() << " ms after the cancel\n";
    EXPECT_LT(took, 100ms);
    EXPECT_THROW(stream->next(), http::HTTPError);
}

TEST_F(AIClientTest, IdleTimeOutEndsASilentStream) {
    LocalServer server([&](const SeenRequest&) { return sse("data: {}\n", 4096, true); });
    http::Request r;
    r.url = server.url() + "/";
    r.timeout = 0ms;
    r.idleTimeout = 1s;
    auto start = std::chrono::steady_clock::now();
    try {
        http::send(r, [](long, std::string_view) { return true; });
        ADD_FAILURE() << "no time-out";
    } catch (const http::HTTPError& e) {
        EXPECT_EQ(e.kind(), http::HTTPError::Kind::timeout);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(AIClientMatch, BestLocalModel) {
    using V = std::vector<std::string>;
    struct {
        const char* name;
        std::string wanted;
        V installed;
        std::optional<std::string> chosen;
    } cases[] = {
        {"base name, first tag",
         "qwen2.5-coder",
         {"gpt-4.1-mini", "qwen2.5-coder:1.5b", "qwen2.5-coder:7b"},
         "qwen2.5-coder:1.5b"},
        {"exact",
         "qwen2.5-coder:7b",
         {"gpt-4.1-mini", "qwen2.5-coder:1.5b", "qwen2.5-coder:7b"},
         "qwen2.5-coder:7b"},
        {"a coder model", "local-model", {"deepseek-chat", "qwen2.5-coder:7b"}, "qwen2.5-coder:7b"},
        {"coder ignoring case", "local-model", {"a", "Star-CODER"}, "Star-CODER"},
        {"first installed", "local-model", {"deepseek-chat", "gpt-4.1-mini"}, "deepseek-chat"},
        {"nothing installed", "local-model", {}, std::nullopt},
        {"only a colon is its own base", ":", {"x", ":", "y"}, ":"},
        {"only a colon, prefix", ":", {"a", "::b"}, "::b"},
        {"leading colon dropped", ":llama:3b", {"x", "llama:8b"}, "llama:8b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIClient::bestLocalMatch(c.wanted, c.installed), c.chosen) << c.name;
}

}  // namespace
}  // namespace quarn
