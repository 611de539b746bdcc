#pragma once
// Backup alerts: the user's alert settings ("alerts.json" in the data folder), the alert rule, the
// notification texts and the webhook post in Slack, Discord or generic shape. Alerts never fail a
// run: a webhook failure comes back as text. Stateless; safe from any thread.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/model/backup_job.h"
#include "core/model/run_record.h"

namespace quarn {

struct AlertSettings {
    std::string webhookURL;
    bool macNotification = true;
    bool onSuccess = false;
    bool manualRuns = false;

    bool operator==(const AlertSettings&) const = default;

    static std::filesystem::path url();
    // The defaults when the file is missing, unreadable or doesn't decode.
    static AlertSettings load();
    // Creates the data folder's working folders and replaces the file atomically; throws.
    void save() const;
};

// Every key optional (defaults above); a key holding the wrong type fails the decode.
void to_json(nlohmann::json& j, const AlertSettings& s);
void from_json(const nlohmann::json& j, AlertSettings& s);

namespace Alerts {

enum class Flavor { slack, discord, generic };

// The alert rule: scheduled runs, or manual ones when asked for; failures always, successes when
// asked for; running and cancelled records never.
bool shouldAlert(const RunRecord& record, bool scheduled, const AlertSettings& settings);

// Applies the rule and sends the alert; the webhook outcome is dropped.
void backupFinished(const RunRecord& record, const BackupJob& job, bool scheduled,
                    const AlertSettings& settings);

// Posts the notification (when enabled) and the webhook (when set). Absent when all went well or
// there is no webhook, else "Webhook: " + the failure. Never throws.
std::optional<std::string> send(const RunRecord& record, const std::string& jobName,
                                const AlertSettings& settings);

std::string title(const RunRecord& record, const std::string& jobName);
// Path, then the byte count in file style, then the message, one per line.
std::string body(const RunRecord& record);

Flavor flavor(const std::string& address);
nlohmann::json payload(Flavor flavor, const std::string& title, const std::string& body,
                       const RunRecord& record, const std::string& jobName);

// One POST of the payload as compact JSON, 15 s time-out. Only https, or plain http to 127.0.0.1
// and localhost, is ever requested; redirects are not followed. Throws QuarnError::preflight for
// a refused address or a non-2xx answer, and the transport's error as it comes.
void postWebhook(const std::string& address, const nlohmann::json& payload);

// One user notification; the body is cut to 240 user-perceived characters. Waits at most 5 s for
// the service so that a short-lived process does not drop it. Never fails.
void notifyMac(const std::string& title, const std::string& body);

// The machine's host name, as the generic payload reports it.
std::string hostName();

}  // namespace Alerts
}  // namespace quarn
