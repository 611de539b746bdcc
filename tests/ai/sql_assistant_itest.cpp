// The validate-and-repair loop against the local streaming server, with the project's validator on
// the harness's MariaDB.
#include <gtest/gtest.h>

#include "core/ai/sql_assistant.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/sql.h"
#include "support/harness.h"
#include "support/http_server.h"
#include "support/mariadb.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using test::LocalServer;
using test::Reply;
using test::SeenRequest;

// An OpenAI-compatible stream of `text` in three pieces.
Reply reply(const std::string& text) {
    std::string body;
    // The division rounds down and the last piece takes the remainder: 10 characters become 3, 3
    // and 4. The cut is by bytes, which is enough for the ASCII replies used here.
    size_t third = text.size() / 3;
    for (std::string piece : {text.substr(0, third), text.substr(third, third), text.substr(2 * third)})
        body += "data: " + Json{{"choices", {{{"delta", {{"content", piece}}}}}}}.dump() + "\n\n";
    body += "data: [DONE]\n\n";
    return Reply::stream(LocalServer::pieces(body, 11));
}

// Stands in for the AI provider: a local server that answers the nth request with the nth scripted
// reply. Tests pass config() to the assistant and afterwards read from requests() what was sent.
class ScriptedModel {
  public:
    explicit ScriptedModel(std::vector<std::string> replies)
        : replies_(std::move(replies)), server_([this](const SeenRequest&) {
              // Requests are handled by the server, possibly on other threads, so moving next_ on
              // and choosing the reply happen under one lock.
              std::lock_guard lock(m_);
              // The last reply repeats once the script runs out: with two replies, requests 1, 2
              // and 3 get indexes 0, 1 and 1. A loop that asks too often therefore shows up in the
              // request count. The script must hold at least one reply.
              return reply(replies_.at(std::min(next_++, replies_.size() - 1)));
          }) {}
    AIConfig config() const { return AIConfig::make(AIProvider::custom, "m", server_.url() + "/v1", true); }
    std::vector<SeenRequest> requests() const { return server_.requests(); }

  private:
    std::mutex m_;
    std::vector<std::string> replies_;
    size_t next_ = 0;
    // Declared last because its handler uses the members above: it is built after them and
    // destroyed before them.
    LocalServer server_;
};

// Keeps a key for the custom provider in the secret store while a test runs, as the configurations
// from ScriptedModel name that provider. The empty key in TearDown deletes it again.
class SQLAssistantLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_SECRET_SERVICE");
        AIKeys::setKey("custom-test", AIProvider::custom);
    }
    void TearDown() override { AIKeys::setKey("", AIProvider::custom); }
};

// The sentence before the fence makes the whole reply differ from the SQL inside it, so a test can
// tell which of the two it was given.
std::string block(const std::string& sql) { return "Try:\n```sql\n" + sql + "\n```\n"; }

TEST_F(SQLAssistantLoopTest, OutcomesOfTheLoop) {
    // One scripted conversation: the model's replies and the validator's answers go in, and the
    // Outcome and number of validations come out.
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        int maxRepairs;
        std::vector<std::optional<std::string>> verdicts;  // the validator's answers in turn
        SQLAssistant::Outcome outcome;
        size_t validations;
    };
    // An Outcome lists reply, SQL, attempts, validated and last error. validated has three states:
    // true, false for a rejected query, and nullopt when the final reply was not validated. In
    // "rejection then a reply without SQL" it is nullopt while the error of the first attempt is
    // kept. In "repairs run out" one repair allows two attempts, so "no b" replaces "no a" and the
    // second query is returned as rejected.
    std::vector<Case> cases = {
        {"no repairs, rejected",
         {block("SELECT bad")},
         0,
         {"Unknown column 'bad'"},
         {block("SELECT bad"), "SELECT bad", 1, false, "Unknown column 'bad'"},
         1},
        {"rejection then a reply without SQL",
         {block("SELECT bad"), "I can't."},
         1,
         {"Unknown column 'bad'"},
         {"I can't.", std::nullopt, 2, std::nullopt, "Unknown column 'bad'"},
         1},
        {"an UPDATE is never validated",
         {block("UPDATE t SET a = 1 WHERE id = 1")},
         3,
         {},
         {block("UPDATE t SET a = 1 WHERE id = 1"), "UPDATE t SET a = 1 WHERE id = 1", 1, std::nullopt,
          std::nullopt},
         0},
        {"two statements are not validated",
         {block("SELECT 1;\nSELECT 2;")},
         3,
         {},
         {block("SELECT 1;\nSELECT 2;"), "SELECT 1;\nSELECT 2;", 1, std::nullopt, std::nullopt},
         0},
        {"repairs run out",
         {block("SELECT a"), block("SELECT b")},
         1,
         {"no a", "no b"},
         {block("SELECT b"), "SELECT b", 2, false, "no b"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model(c.replies);
        size_t validations = 0;
        // verdicts.at throws if the loop validates more often than the row has answers, so an
        // extra validation can't go unnoticed.
        auto outcome = SQLAssistant::generateValidated(
            model.config(), "SYS", SQLAssistant::Generate{"people"}, c.maxRepairs,
            [&](const std::string&) { return c.verdicts.at(validations++); }, nullptr);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(validations, c.validations);
        // Each attempt costs exactly one request, the first generation included.
        EXPECT_EQ(model.requests().size(), static_cast<size_t>(c.outcome.attempts));
    }
}

// Adds a real database to the loop fixture: a schema of its own with two people, and a function
// whose execution leaves a row in calls. Tests use it to see both the server's own error messages
// and whether a query was run.
class SQLAssistantServerTest : public SQLAssistantLoopTest {
  protected:
    void SetUp() override {
        SQLAssistantLoopTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // setup would carry on.
        if (IsSkipped()) return;
        QUARN_REQUIRE_MARIADB();
        client_ = MySQLClient::connect(db_.profile(db_.adminUser), db_.adminPassword, std::nullopt);
        // A random suffix keeps runs that share a server from using, or dropping, each other's
        // schema.
        schema_ = "quarn_ai_" + UUID::random().lowercased().substr(0, 8);
        client_->query("CREATE DATABASE " + SQL::ident(schema_), 0);
        client_->query("USE " + SQL::ident(schema_), 0);
        client_->setCurrentDatabase(schema_);
        client_->query("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40))", 0);
        client_->query("INSERT INTO people VALUES (1, 'Ada'), (2, 'Grace')", 0);
        client_->query("CREATE TABLE calls (n INT)", 0);
        // noisy() writes to calls when it is executed, so a count of 0 shows that no query calling
        // it was run.
        client_->query(
            "CREATE FUNCTION noisy() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO calls VALUES (1); "
            "RETURN 1; END",
            0);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when there may be no connection yet.
        if (client_) client_->query("DROP DATABASE IF EXISTS " + SQL::ident(schema_), 0);
        SQLAssistantLoopTest::TearDown();
    }
    std::int64_t calls() { return std::stoll(*client_->strings("SELECT COUNT(*) FROM calls").at(0).at(0)); }

    // Declared before client_, so the fixture gives up its connection before db_ is destroyed.
    test::MariaDB db_;
    std::shared_ptr<MySQLClient> client_;
    std::string schema_;
};

TEST_F(SQLAssistantServerTest, RepairLoopOfThreeRequests) {
    // The first query names a wrong column, the second a wrong table and the third is right. Two
    // repairs allow three attempts, so success comes on the last one.
    ScriptedModel model({block("SELECT nme FROM people LIMIT 10"), block("SELECT name FROM persons LIMIT 10"),
                         block("SELECT name FROM people ORDER BY id LIMIT 10")});
    std::vector<std::pair<std::string, int>> seen;
    auto outcome = SQLAssistant::generateValidated(
        model.config(), "SYS", SQLAssistant::Generate{"names of people"}, 2,
        SQLAssistant::sessionValidator(*client_),
        [&](std::string_view replySoFar, std::string_view piece, int attempt) {
            EXPECT_TRUE(replySoFar.ends_with(piece));
            // The views are copied because the texts are compared after the loop has ended.
            seen.emplace_back(std::string(replySoFar), attempt);
        });
    EXPECT_EQ(outcome.attempts, 3);
    EXPECT_EQ(outcome.validated, true);
    EXPECT_EQ(outcome.lastError, std::nullopt);
    EXPECT_EQ(outcome.sql, "SELECT name FROM people ORDER BY id LIMIT 10");

    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The third request carries the whole conversation: system at 0, the prompt at 1, then reply
    // and repair request in turn, with the first pair at 2 and 3 and the second at 4 and 5.
    Json third = Json::parse(requests[2].body)["messages"];
    ASSERT_EQ(third.size(), 6u) << "the system entry and five messages";
    EXPECT_EQ(third[1]["content"], "Write a MySQL query for: names of people");
    EXPECT_EQ(third[2]["role"], "assistant");
    // The assistant's turn goes back as the full reply, prose and fence included, not only the SQL
    // taken from it.
    EXPECT_EQ(third[2]["content"], block("SELECT nme FROM people LIMIT 10"));
    std::string firstRepair = third[3]["content"];
    EXPECT_TRUE(firstRepair.starts_with("MySQL rejected that query:\n")) << firstRepair;
    EXPECT_NE(firstRepair.find("nme"), std::string::npos) << "the server's own message goes back";
    EXPECT_TRUE(firstRepair.ends_with("\nReturn a corrected query in one ```sql block."));
    std::string secondRepair = third[5]["content"];
    EXPECT_NE(secondRepair.find("persons"), std::string::npos) << secondRepair;

    // onText: growing texts per attempt, starting again with each attempt.
    ASSERT_FALSE(seen.empty());
    int attempt = 0;
    std::string last;
    for (const auto& [text, n] : seen) {
        // attempt starts at 0, so the first entry also counts as a new attempt. The number may
        // then only rise by one, and within an attempt each text must begin with the one before
        // it.
        if (n != attempt) {
            EXPECT_EQ(n, attempt + 1);
            attempt = n;
        } else {
            EXPECT_TRUE(text.starts_with(last));
        }
        last = text;
    }
    EXPECT_EQ(attempt, 3);
    EXPECT_EQ(last, block("SELECT name FROM people ORDER BY id LIMIT 10"));
}

TEST_F(SQLAssistantServerTest, ValidatorNeverRunsTheQuery) {
    auto validate = SQLAssistant::sessionValidator(*client_);
    struct {
        const char* name;
        std::string sql;
        bool accepted;
    } cases[] = {
        {"plain select", "SELECT name FROM people WHERE id = 1", true},
        {"unknown column", "SELECT nme FROM people", false},
        {"into outfile", "SELECT * FROM people INTO OUTFILE '/tmp/quarn-ai-never'", false},
        {"for update: prepared, so nothing is locked", "SELECT * FROM people FOR UPDATE", true},
        {"with then delete", "WITH x AS (SELECT 1) DELETE FROM people", false},
        {"executable comment calling a function", "SELECT 1 /*!100000 , (SELECT noisy()) */", true},
        {"executable comment with a write", "SELECT 1 /*!100000 ; DELETE FROM people */", false},
        {"side-effecting function", "SELECT noisy()", true},
        {"side effect in a subquery", "SELECT (SELECT noisy()) AS x", true},
        {"quotes and backslashes", "SELECT 'it''s \\\\ ok', \"dq\" FROM people", true},
        {"sleep is not run", "SELECT SLEEP(30)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        auto verdict = validate(c.sql);
        EXPECT_EQ(!verdict.has_value(), c.accepted) << verdict.value_or("accepted");
        // Running SLEEP(30) would take 30 seconds, so the limit of 10 separates checking a query
        // from executing it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    EXPECT_EQ(calls(), 0) << "a validated query must not have run";
    // Both rows must still be there after the two DELETE cases.
    EXPECT_EQ(client_->strings("SELECT COUNT(*) FROM people").at(0).at(0), "2");
    EXPECT_FALSE(std::filesystem::exists("/tmp/quarn-ai-never"));
}

TEST_F(SQLAssistantServerTest, CancelStopsTheLoop) {
    std::string two = "data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n\n";
    // The stream sends one event and no [DONE], so the reply is still unfinished when the callback
    // below requests the stop.
    LocalServer server([&](const SeenRequest&) { return Reply::stream({two}, true); });
    std::stop_source stop;
    auto config = AIConfig::make(AIProvider::custom, "m", server.url() + "/v1", true);
    try {
        SQLAssistant::generateValidated(
            config, "SYS", SQLAssistant::Generate{"x"}, 2, [](const std::string&) { return std::nullopt; },
            [&](std::string_view, std::string_view, int) { stop.request_stop(); }, stop.get_token());
        ADD_FAILURE() << "no cancellation";
    } catch (const platform::http::HTTPError& e) {
        EXPECT_EQ(e.kind(), platform::http::HTTPError::Kind::cancelled);
    }
    // Throwing is not enough: the connection to the server has to be closed as well.
    EXPECT_TRUE(server.waitForClose(0, 10s));

    try {
        // With no callback and an empty stop token, only the limit of 200 ms can end this call. It
        // is reported as an AIError, whereas the cancellation above arrives as an HTTPError.
        SQLAssistant::generateValidated(
            config, "SYS", SQLAssistant::Generate{"x"}, 2, [](const std::string&) { return std::nullopt; },
            nullptr, {}, 200ms);
        ADD_FAILURE() << "no time-out";
    } catch (const AIError& e) {
        EXPECT_EQ(e.kind(), AIError::Kind::timedOut);
    }
}

}  // namespace
}  // namespace quarn
