/*
 * Translates between C++ strings and libsecret's blocking calls. find, store and erase address an
 * item by service and account, accounts searches by service alone, and they share one static
 * schema. Failures arrive as a GError owned by ErrorPtr; statusOf turns it into a status code,
 * except in accounts, which has no status to return.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace quarn::platform::SecretStore {

namespace {

// Items are matched by their attributes alone, so the schema name does not narrow lookups.
const SecretSchema* schema() {
    // The entry with the null name ends the attribute list. The list also types the variadic
    // arguments of the calls below: an attribute passed there must be named here and be followed
    // by a C string, with a nullptr after the last pair.
    static const SecretSchema s = {"app.quarn.Password",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Error codes are numbered per domain, so domain and code are compared together. Refused access
// has three forms here; other errors, a timeout for instance, count as not available.
std::int32_t statusOf(const GError* e) {
    if (!e) return 0;
    if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return statusAuthFailed;
    if (e->domain == G_DBUS_ERROR && e->code == G_DBUS_ERROR_ACCESS_DENIED) return statusAuthFailed;
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_PERMISSION_DENIED) return statusAuthFailed;
    return statusNotAvailable;
}

}  // namespace

Lookup find(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    GError* raw = nullptr;
    // A missing item is not an error: value and raw both stay null, and the result has status 0
    // with no bytes.
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    Lookup out;
    if (error) {
        out.status = statusOf(error.get());
        return out;
    }
    if (value) {
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        // The explicit length keeps null bytes inside a secret, and an empty secret gives an empty
        // string, which differs from nothing found. The copy must come before the unref, which can
        // free data.
        out.bytes = std::string(data ? data : "", data ? length : 0);
        secret_value_unref(value);
    }
    return out;
}

std::int32_t store(std::string_view service, std::string_view account, std::string_view bytes) {
    std::string s(service), a(account);
    std::string label = s + " (" + a + ")";
    // The value holds its own copy of the bytes and is released once the blocking store has
    // returned, whether or not that succeeded.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    GError* raw = nullptr;
    gboolean ok =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                          &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    secret_value_unref(value);
    ErrorPtr error(raw);
    if (error) return statusOf(error.get());
    // A refusal without an error set still has to be a failure, so that 0 means stored.
    return ok ? 0 : statusNotAvailable;
}

std::int32_t erase(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    GError* raw = nullptr;
    // The boolean result is false both on failure and when nothing matched, so the status comes
    // from the error alone.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    return statusOf(error.get());
}

std::vector<std::string> accounts(std::string_view service) {
    std::string s(service);
    GError* raw = nullptr;
    // Without SECRET_SEARCH_ALL at most one item would come back. Secrets are neither unlocked nor
    // loaded, as the attributes suffice.
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, "service",
                                               s.c_str(), nullptr);
    ErrorPtr error(raw);
    std::vector<std::string> out;
    for (GList* l = items; l; l = l->next) {
        GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        if (!attrs) continue;
        // The table owns the string, so it is copied into out before the table is released. Items
        // without an account are skipped.
        if (auto* account = static_cast<const char*>(g_hash_table_lookup(attrs, "account")))
            out.emplace_back(account);
        g_hash_table_unref(attrs);
    }
    g_list_free_full(items, g_object_unref);
    return out;
}

}  // namespace quarn::platform::SecretStore
