/*
 * Builds what the model is told and turns its answer into a checked query. schemaContext produces
 * a schema text that system can embed, and prompt words the task. generateValidated sends both
 * through AIClient, collects the streamed reply, takes the SQL out with extractSQL and, if
 * isValidatable agrees, passes it to the validator. A rejection is added to the conversation and
 * the model is asked again until the query passes or the repairs run out. A caller's cancel and
 * the overall time limit meet in one stop source that ends the current stream.
 */
#include "core/ai/sql_assistant.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/mysql/mysql_client.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "platform/http.h"
#include "platform/text_cut.h"
#include "platform/text_join.h"
#include "platform/unicode_text.h"

namespace quarn::SQLAssistant {
namespace {

std::int64_t characters(std::string_view text) {
    return static_cast<std::int64_t>(platform::characterCount(text));
}

// Gives one line per table, such as "TABLE orders(id int PK NOT NULL, user_id int)
// FK(user_id→users.id) ~120 rows". A composite key lists its columns with commas on both sides of
// the arrow. A missing or zero row estimate is left out.
std::string tableLine(const TableInfo& t) {
    std::string line = t.isView ? "VIEW " : "TABLE ";
    line += t.name + "(";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const auto& c = t.columns[i];
        if (i) line += ", ";
        line += c.name + " " + c.type;
        if (c.key == "PRI") line += " PK";
        if (!c.nullable) line += " NOT NULL";
    }
    line += ")";
    auto joined = [](const std::vector<std::string>& names) {
        std::string out;
        for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + names[i];
        return out;
    };
    for (const auto& fk : t.foreignKeys)
        line += " FK(" + joined(fk.columns) + "→" + fk.refTable + "." + joined(fk.refColumns) + ")";
    if (t.estimatedRows && *t.estimatedRows >= 1) line += " ~" + std::to_string(*t.estimatedRows) + " rows";
    return line;
}

// Compiled once, on first use; null if the pattern doesn't compile. It needs a closing fence and
// captures lazily, so the match ends at the first closing fence and group 1 is the text between.
const platform::Regex* fencePattern() {
    static const std::optional<platform::Regex> pattern =
        platform::Regex::compile("(?i)```(?:sql|mysql)?\\s*\\n([\\s\\S]*?)```");
    return pattern ? &*pattern : nullptr;
}

[[noreturn]] void cancelled() {
    throw platform::http::HTTPError(platform::http::HTTPError::Kind::cancelled,
                                    "The AI request was cancelled.");
}

}  // namespace

// Lists tables related to focus first, so that they get the budget before the rest. The limit
// counts characters of table lines and their newlines, not bytes.
std::string schemaContext(const SchemaCatalog& catalog, std::string_view focus, std::int64_t limit) {
    std::vector<TableInfo> tables = catalog.tablesIn();
    std::string focusText(focus);
    std::set<std::string> words;
    for (const auto& token : SQLLexer::tokens(focusText, false)) {
        if (token.kind == SQLToken::Kind::word || token.kind == SQLToken::Kind::quotedIdent)
            words.insert(platform::lowercased(token.kind == SQLToken::Kind::word ? std::string(token.text)
                                                                                 : token.identifier()));
    }
    // Only words of more than three characters may match as a prefix. "order" brings up the table
    // orders, while "for" doesn't bring up forms. An exact name matches at any length.
    std::vector<std::string> longWords;
    for (const auto& w : words)
        if (characters(w) > 3) longWords.push_back(w);
    auto matches = [&](const TableInfo& t) {
        std::string name = platform::lowercased(t.name);
        if (words.count(name)) return true;
        return std::any_of(longWords.begin(), longWords.end(),
                           [&](const std::string& w) { return name.starts_with(w); });
    };
    // The pointers lead into tables, which must not change while order is in use.
    std::vector<std::pair<bool, const TableInfo*>> order;
    order.reserve(tables.size());
    for (const auto& t : tables) order.emplace_back(matches(t), &t);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first;
        return a.second->name < b.second->name;
    });
    std::string result;
    std::int64_t resultCharacters = 0;
    std::vector<std::string> omitted;
    for (const auto& [focused, table] : order) {
        std::string line = tableLine(*table);
        std::int64_t n = characters(line);
        // A table that doesn't fit is passed over, not the end of the list. With a limit of 100,
        // lines of 60, 50 and 30 characters keep the first (61 with its newline), omit the second
        // (111) and keep the third (91).
        if (resultCharacters + n > limit) {
            omitted.push_back(table->name);
            continue;
        }
        result += line + "\n";
        resultCharacters += n + 1;
    }
    // The names of omitted tables are added outside the budget, so the result can be longer than
    // limit.
    if (!omitted.empty()) {
        result += "Other tables (columns omitted): ";
        result += platform::joined(omitted, ", ");
        result += "\n";
    }
    return result;
}

std::string system(std::string_view serverVersion, std::string_view schema, std::string_view database) {
    std::string out = "You are a senior MySQL engineer inside Quarn, a MySQL client. Target server: MySQL ";
    out += serverVersion.empty() ? "8.x" : std::string(serverVersion);
    out += ". Current database: ";
    out += database.empty() ? "(none)" : std::string(database);
    out +=
        ".\n\nWrite correct, efficient MySQL for this exact schema. Use only tables and columns that exist "
        "below; "
        "if the request needs something missing, say so briefly instead of inventing it. Prefer explicit "
        "JOINs on "
        "the listed foreign keys, add a LIMIT to exploratory SELECTs, and never write statements that modify "
        "data "
        "or schema unless explicitly asked. Put SQL in a single ```sql fenced block. Keep any explanation "
        "short "
        "and plain.\n\nSchema:\n";
    out += schema;
    return out;
}

// The visitor needs an overload for each alternative of Task; adding one without it stops the
// build.
std::string prompt(const Task& task) {
    struct Visitor {
        std::string operator()(const Generate& t) const { return "Write a MySQL query for: " + t.request; }
        std::string operator()(const Explain& t) const {
            return "Explain what this query does, step by step, in a few short bullet points. Mention any "
                   "performance concerns.\n```sql\n" +
                   t.sql + "\n```";
        }
        std::string operator()(const Fix& t) const {
            return "This query failed. Fix it and briefly say what was wrong.\nError: " + t.error +
                   "\n```sql\n" + t.sql + "\n```";
        }
        std::string operator()(const Optimize& t) const {
            return "Suggest how to make this query faster (rewrites and indexes), then give the improved "
                   "query.\n```sql\n" +
                   t.sql + "\n```";
        }
        std::string operator()(const Slow& t) const {
            return "Here is a query and MySQL's execution plan. Explain in a few short bullets why it is "
                   "slow (or why "
                   "it's fine), then give concrete fixes: CREATE INDEX statements and/or a rewritten "
                   "query.\n```sql\n" +
                   t.sql + "\n```\nPlan:\n" + t.plan;
        }
    };
    return std::visit(Visitor{}, task);
}

// Takes the first matching block only. Nothing comes back when there is no closed fence or the
// block is blank, and generateValidated then returns the reply without a check.
std::optional<std::string> extractSQL(std::string_view reply) {
    const platform::Regex* pattern = fencePattern();
    if (!pattern) return std::nullopt;
    auto match = pattern->find(reply);
    if (!match || match->groups.size() < 2 || !match->groups[1]) return std::nullopt;
    std::string sql = platform::trimmingWhiteSpace(*match->groups[1]);
    if (sql.empty()) return std::nullopt;
    return sql;
}

// True for a single statement that starts with SELECT, WITH or TABLE and carries no risk. The
// keyword alone isn't enough, since in MySQL a WITH can also lead an UPDATE or DELETE.
bool isValidatable(std::string_view sql) {
    if (SQL::split(sql).size() != 1) return false;
    std::string keyword = SQL::leadingKeyword(sql);
    if (keyword != "SELECT" && keyword != "WITH" && keyword != "TABLE") return false;
    return std::holds_alternative<SQL::RiskNone>(SQL::risk(sql));
}

// In the result, validated is unset when the last reply had nothing to check, true when its query
// passed and false when it was rejected. With maxRepairs 2 there are at most three replies; a
// negative value returns an empty outcome with no request sent.
Outcome generateValidated(const AIConfig& config, const std::string& system, const Task& task, int maxRepairs,
                          const Validate& validate, const OnText& onText, std::stop_token cancel,
                          std::chrono::milliseconds overallLimit) {
    Outcome outcome;
    if (maxRepairs < 0) return outcome;

    // One stop for the caller's cancel and the overall limit; each reply's stream follows it.
    std::stop_source stop;
    // Runs at once if cancel was already requested, so the first check in the loop sees it.
    std::stop_callback forward(cancel, [&] { stop.request_stop(); });
    std::atomic<bool> timedOut{false};
    // Declared after stop and timedOut, which it uses: on every way out the thread is stopped and
    // joined before they are destroyed. Its own stop token wakes the wait, so a finished call
    // doesn't sit out the limit.
    std::jthread watchdog(
        [&, deadline = std::chrono::steady_clock::now() + overallLimit](std::stop_token ended) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate is always false, so the wait ends only at the deadline or when the
            // thread is told to stop; the second test tells the two apart.
            if (!cv.wait_until(lock, ended, deadline, [] { return false; }) && !ended.stop_requested()) {
                // Set before the stop is requested, so whoever sees the stop because of the
                // deadline also sees the reason.
                timedOut = true;
                stop.request_stop();
            }
        });
    auto failStopped = [&] {
        if (timedOut) throw AIError::timedOut();
        cancelled();
    };

    std::vector<AIMessage> messages{{AIRole::user, prompt(task)}};
    for (int attempt = 1;; ++attempt) {
        // Catches a stop that came during validation, before another request is started.
        if (stop.stop_requested()) failStopped();
        std::string reply;
        {
            auto stream = AIClient::stream(config, system, messages);
            // Declared after the stream, so it is unregistered before the stream is destroyed and
            // can't call cancel on a dead object.
            std::stop_callback stopStream(stop.get_token(), [&] { stream->cancel(); });
            try {
                while (auto piece = stream->next()) {
                    if (stop.stop_requested()) failStopped();
                    reply += *piece;
                    if (onText) onText(reply, *piece, attempt);
                }
            } catch (const platform::http::HTTPError& e) {
                // Cancelling the stream surfaces here as an HTTP cancellation. failStopped turns
                // it into the timeout error or the caller's cancellation; other errors pass
                // through unchanged.
                if (stop.stop_requested() && e.kind() == platform::http::HTTPError::Kind::cancelled)
                    failStopped();
                throw;
            }
        }
        outcome.reply = reply;
        outcome.attempts = attempt;
        auto sql = extractSQL(reply);
        outcome.sql = sql;
        // Clears the verdict on the previous attempt, so a repair reply without checkable SQL
        // isn't reported as rejected. lastError still holds the earlier rejection in that case.
        outcome.validated.reset();
        if (!sql || !isValidatable(*sql)) return outcome;
        auto rejection = validate(*sql);
        if (!rejection) {
            outcome.validated = true;
            outcome.lastError.reset();
            return outcome;
        }
        outcome.validated = false;
        outcome.lastError = *rejection;
        // Both turns are needed: the model sees its own query and then the server's message, and
        // the roles keep alternating.
        messages.emplace_back(AIRole::assistant, reply);
        messages.emplace_back(AIRole::user, "MySQL rejected that query:\n" + *rejection +
                                                "\nReturn a corrected query in one ```sql block.");
        if (attempt > maxRepairs) return outcome;
    }
}

// The returned function holds a reference, so the session must outlive it.
Validate sessionValidator(MySQLClient& session) {
    return [&session](const std::string& sql) -> std::optional<std::string> {
        if (auto refusal = SQL::readOnlyViolation(sql)) return *refusal;
        // Preparing resolves every name and type without running anything.
        try {
            // PREPARE takes the statement as a string, so the query is quoted as a literal, not
            // pasted in.
            session.query("PREPARE quarn_ai_check FROM " + SQL::literal(sql), 0);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        // The verdict is already known, so a failure to drop the statement is ignored. The fixed
        // name can be reused, since MySQL replaces a prepared statement of the same name.
        try {
            session.query("DEALLOCATE PREPARE quarn_ai_check", 0);
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
}

}  // namespace quarn::SQLAssistant
