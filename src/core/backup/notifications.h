#pragma once
// MacNotifier: posts one user notification through the platform's notification service, and serves
// the "--quarn-notify" launch argument with which another process has this program post an alert.
// Stateless; safe from any thread.
#include <functional>
#include <string>
#include <vector>

namespace quarn::MacNotifier {

inline constexpr const char* flag = "--quarn-notify";

// Returns at once. Asks for authorisation, then delivers title and body with the default sound;
// `completion` (if any) runs on a worker thread once the service has answered, refused or failed.
void post(const std::string& title, const std::string& body, std::function<void()> completion = {});

// `arguments` are the process's command-line arguments. True when they hold the flag followed by a
// title and a body and that notification has been handed over; blocks at most 5.5 seconds.
bool handleLaunchArguments(const std::vector<std::string>& arguments);

}  // namespace quarn::MacNotifier
