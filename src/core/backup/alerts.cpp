/*
 * Reports finished backups through a local notification and a webhook, as the stored settings ask.
 * backupFinished applies shouldAlert and passes the run to send, which words the heading and text,
 * shows the notification and then posts JSON in the form the receiving service expects.
 * postWebhook checks the address before anything leaves the machine and throws on failure; send
 * turns that into a returned message, so a failed delivery doesn't disturb the backup. The
 * settings are read from and written to one JSON file.
 */
#include "core/backup/alerts.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/backup/notifications.h"
#include "core/model/json_codec.h"
#include "core/storage/json_file.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/byte_count.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace quarn {

// The keys must stay the same as those in from_json, or saved settings won't be found on the next
// load.
void to_json(nlohmann::json& j, const AlertSettings& s) {
    j = nlohmann::json{{"webhookURL", s.webhookURL},
                       {"macNotification", s.macNotification},
                       {"onSuccess", s.onSuccess},
                       {"manualRuns", s.manualRuns}};
}

void from_json(const nlohmann::json& j, AlertSettings& s) {
    // A default-constructed object supplies the fallbacks, so the defaults are stated only in the
    // struct.
    AlertSettings d;
    s.webhookURL = orDefault<std::string>(j, "webhookURL", d.webhookURL);
    s.macNotification = orDefault<bool>(j, "macNotification", d.macNotification);
    s.onSuccess = orDefault<bool>(j, "onSuccess", d.onSuccess);
    s.manualRuns = orDefault<bool>(j, "manualRuns", d.manualRuns);
}

std::filesystem::path AlertSettings::url() { return QuarnPaths::root() / "alerts.json"; }

// An absent, unreadable or malformed file gives the default settings, not an error.
AlertSettings AlertSettings::load() {
    try {
        auto bytes = readStoreBytes(url());
        if (!bytes) return {};
        return nlohmann::json::parse(*bytes).get<AlertSettings>();
    } catch (...) {
        return {};
    }
}

void AlertSettings::save() const {
    QuarnPaths::ensure();
    platform::writeFileAtomically(platform::resolvedForWriting(url()),
                                  encodeStoreJSON(nlohmann::json(*this)));
}

namespace Alerts {
namespace {

constexpr const char* kRefused = "Webhook URL must start with https://";
constexpr const char* kSlackHost = "hooks.slack.com";
// Host and path together, so another page on the same host isn't taken for a webhook.
constexpr const char* kDiscordHooks[] = {"discord.com/api/webhooks", "discordapp.com/api/webhooks"};
constexpr size_t kNotificationLength = 240;

// Strips spaces and tabs only; line breaks stay. A string of nothing but blanks becomes empty,
// which send reads as no webhook.
std::string trimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The first `count` grapheme clusters of `text`.
std::string firstCharacters(const std::string& text, size_t count) {
    // Text within the count comes back unchanged. Longer text is cut at a cluster boundary, so an
    // emoji built from several code points isn't split.
    const auto prefix = platform::graphemePrefix(text, count);
    if (prefix.total <= count) return text;
    return platform::repairUTF8(std::string_view(text).substr(0, prefix.bytes));
}

std::string statusName(RunRecord::Status s) { return std::string(rawValue(s)); }

struct ParsedURL {
    std::string scheme;
    std::string host;
};

std::optional<ParsedURL> parseURL(const std::string& address) {
    auto parts = platform::http::parseURL(address);
    if (!parts) return std::nullopt;
    // The parser lower-cases the scheme; the rule compares it as written.
    return ParsedURL{address.substr(0, address.find(':')), parts->host};
}

}  // namespace

// The manual-run switch comes first, so even a failed manual run is silent while it is off. After
// that, failures alert regardless of onSuccess, and a status that is neither failed nor succeeded
// doesn't alert.
bool shouldAlert(const RunRecord& record, bool scheduled, const AlertSettings& settings) {
    if (!scheduled && !settings.manualRuns) return false;
    if (record.status == RunRecord::Status::failed) return true;
    return record.status == RunRecord::Status::succeeded && settings.onSuccess;
}

void backupFinished(const RunRecord& record, const BackupJob& job, bool scheduled,
                    const AlertSettings& settings) {
    // The delivery error is dropped on purpose here; a caller that wants it uses send directly.
    if (shouldAlert(record, scheduled, settings)) (void)send(record, job.name, settings);
}

// Every status other than succeeded gets the failure heading.
std::string title(const RunRecord& record, const std::string& jobName) {
    return (record.status == RunRecord::Status::succeeded ? "✅ Backup finished: " : "🔴 Backup failed: ") +
           jobName;
}

std::string body(const RunRecord& record) {
    std::string out = record.path;
    if (record.bytes) out += "\n" + platform::formatByteCount(*record.bytes);
    if (record.message) out += "\n" + *record.message;
    return out;
}

// Returns nothing on success and also when no webhook is set; otherwise the text of what went
// wrong. It doesn't apply shouldAlert, so calling it directly sends whatever the run's status.
std::optional<std::string> send(const RunRecord& record, const std::string& jobName,
                                const AlertSettings& settings) {
    try {
        std::string heading = title(record, jobName);
        std::string text = body(record);
        // Comes before the webhook, so a refused address or a network failure doesn't cost the
        // local notification. It prefers the run's message to its path.
        if (settings.macNotification) notifyMac(heading, record.message ? *record.message : record.path);
        std::string address = trimBlanks(settings.webhookURL);
        if (address.empty()) return std::nullopt;
        try {
            postWebhook(address, payload(flavor(address), heading, text, record, jobName));
            return std::nullopt;
        } catch (const std::exception& e) {
            return "Webhook: " + std::string(e.what());
        }
    } catch (const std::exception& e) {
        return "Webhook: " + std::string(e.what());
    } catch (...) {
        return std::string("Webhook: unknown error");
    }
}

// Looks for the known text anywhere in the address, Slack first. This only picks the payload's
// form; whether the address may be used is decided in postWebhook.
Flavor flavor(const std::string& address) {
    if (address.find(kSlackHost) != std::string::npos) return Flavor::slack;
    for (const char* hooks : kDiscordHooks)
        if (address.find(hooks) != std::string::npos) return Flavor::discord;
    return Flavor::generic;
}

nlohmann::json payload(Flavor flavor, const std::string& title, const std::string& body,
                       const RunRecord& record, const std::string& jobName) {
    switch (flavor) {
        case Flavor::slack:
            // Slack marks bold with single asterisks and reads "text"; Discord uses double ones
            // and reads "content".
            return {{"text", "*" + title + "*\n" + body}};
        case Flavor::discord:
            return {{"content", "**" + title + "**\n" + body}};
        case Flavor::generic:
            break;
    }
    nlohmann::json j{
        {"event", record.status == RunRecord::Status::succeeded ? "backup.succeeded" : "backup.failed"},
        {"job", jobName},
        {"status", statusName(record.status)},
        {"title", title},
        {"text", body},
        {"path", record.path},
        {"startedAt", formatISO8601(record.startedAt)},
        {"host", hostName()},
        {"scheduled", record.scheduled},
    };
    // Values the run doesn't have are left out of the object, not sent as null.
    if (record.finishedAt) j["finishedAt"] = formatISO8601(*record.finishedAt);
    if (record.bytes) j["bytes"] = *record.bytes;
    if (record.message) j["message"] = *record.message;
    return j;
}

void postWebhook(const std::string& address, const nlohmann::json& payload) {
    auto url = parseURL(address);
    if (!url) throw QuarnError::preflight(kRefused);
    bool loopback = url->host == "127.0.0.1" || url->host == "localhost";
    if (!(url->scheme == "https" || (loopback && url->scheme == "http")))
        throw QuarnError::preflight(kRefused);

    // A path or message may hold bytes that aren't valid UTF-8; replacing them keeps dump from
    // throwing and losing the alert.
    std::string data = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    platform::http::Request request;
    request.method = "POST";
    request.url = address;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = data;
    request.connectTimeout = std::chrono::seconds(15);
    request.timeout = std::chrono::seconds(15);
    platform::http::Response response = platform::http::send(request);
    if (response.status >= 200 && response.status <= 299) return;
    // The cut is made in bytes and can split a character, so the piece is repaired before it goes
    // into the error text.
    std::string start = response.body.substr(0, 200);
    const std::string text = platform::repairUTF8(start);
    throw QuarnError::preflight("HTTP " + std::to_string(response.status) + ": " + text);
}

void notifyMac(const std::string& title, const std::string& body) {
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the callback, which may still run after the wait below has given up; a local
    // object would be gone by then.
    auto signal = std::make_shared<Signal>();
    MacNotifier::post(title, firstCharacters(body, kNotificationLength), [signal] {
        std::lock_guard lock(signal->mutex);
        signal->done = true;
        signal->cv.notify_all();
    });
    // Locked only after post returns, so a callback run inside post can take the mutex.
    std::unique_lock lock(signal->mutex);
    // Waits at most five seconds. The predicate covers a callback that finished before the wait
    // began, as well as spurious wake-ups.
    signal->cv.wait_for(lock, std::chrono::seconds(5), [&] { return signal->done; });
}

std::string hostName() { return platform::hostName(); }

}  // namespace Alerts
}  // namespace quarn
