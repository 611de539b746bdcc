#pragma once
// User notifications through the freedesktop notification service on the session D-Bus
// (org.freedesktop.Notifications). Each call opens its own private bus connection, so it is safe
// from any thread and follows the DBUS_SESSION_BUS_ADDRESS of the moment.
#include <chrono>
#include <string>

namespace quarn::platform::Notifier {

// True when the session bus is reachable and a notification service owns its name there or can be
// activated for it; without one, notifications count as not authorised.
bool authorized();

// Hands one notification (the server's default sound, no actions) to the service and waits at most
// `timeout` for its answer. True when the service accepted it. Invalid UTF-8 is replaced, not refused.
bool deliver(const std::string& title, const std::string& body,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quarn::platform::Notifier
