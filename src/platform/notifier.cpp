/*
 * Sends desktop notifications through blocking D-Bus calls. Both entry points open a connection,
 * use it and close it before they return, so no state is kept between calls. authorized asks the
 * bus daemon about the service name without showing anything, while deliver goes straight to
 * Notify and reports whether a valid reply came back. GLib errors are freed and reduced to a null
 * or false result.
 */
#include "platform/notifier.h"

#include <gio/gio.h>

#include <memory>

namespace quarn::platform::Notifier {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Limits one query to the bus daemon. serviceAvailable makes up to two in a row, so together they
// can take 10 s.
constexpr int kBusTimeoutMs = 5000;

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A private connection: the shared one of g_bus_get would keep the address of its first use.
Connection openSessionBus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return nullptr;
    }
    // An address gives a bare stream, so both flags are needed: one runs the client side of
    // authentication, the other says Hello to the bus, without which it routes no calls for us.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return Connection(bus);
}

// Returns null on an error, a timeout or a reply that is not of replyType. The call consumes a
// floating args, so callers pass g_variant_new directly and don't unref it.
Variant callBus(GDBusConnection* bus, const char* method, GVariant* args, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    return Variant(reply);
}

bool serviceAvailable(GDBusConnection* bus) {
    // A running service owns its name, which settles it. Otherwise, or when this query fails, the
    // activatable names decide, since the bus can start such a service on demand.
    if (auto owned = callBus(bus, "NameHasOwner", g_variant_new("(s)", kService), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(owned.get(), "(b)", &has);
        if (has) return true;
    }
    if (auto names = callBus(bus, "ListActivatableNames", nullptr, "(as)")) {
        GVariantIter* iter = nullptr;
        g_variant_get(names.get(), "(as)", &iter);
        const gchar* name = nullptr;
        bool found = false;
        // "&s" lends a pointer into the reply, so name is not freed and is valid only while names
        // lives.
        while (g_variant_iter_loop(iter, "&s", &name))
            if (g_strcmp0(name, kService) == 0) found = true;
        g_variant_iter_free(iter);
        return found;
    }
    return false;
}

// D-Bus strings must be UTF-8. A bad byte becomes U+FFFD, so the three bytes 'a', 0xFF, 'b' come
// out as five.
std::string validUTF8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace

bool authorized() {
    Connection bus = openSessionBus();
    if (!bus) return false;
    bool ok = serviceAvailable(bus.get());
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return ok;
}

bool deliver(const std::string& title, const std::string& body, std::chrono::milliseconds timeout) {
    Connection bus = openSessionBus();
    if (!bus) return false;
    std::string summary = validUTF8(title);
    std::string text = validUTF8(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The 0 replaces no earlier notification and the -1 leaves the expiry to the server.
    // g_variant_new consumes both builders, so they need no clearing.
    GVariant* args = g_variant_new("(susssasa{sv}i)", "Quarn", 0u, "", summary.c_str(), text.c_str(),
                                   &actions, &hints, -1);
    GError* error = nullptr;
    auto ms = timeout.count();
    // GDBus reads -1 as its own default timeout, so zero and negative values become 1 ms; values
    // beyond int are capped. The default of 10 s gives 10000.
    int timeoutMs = ms <= 0 ? 1 : ms > G_MAXINT ? G_MAXINT : static_cast<int>(ms);
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), kService, kPath, kService, "Notify", args,
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs,
                                                  nullptr, &error);
    g_clear_error(&error);
    bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return ok;
}

}  // namespace quarn::platform::Notifier
