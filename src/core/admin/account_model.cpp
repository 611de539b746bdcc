/*
 * Turns account names, grant targets, TLS requirements and password lifetimes into the SQL
 * fragments, labels and sort orders of account administration, and builds the editable draft of an
 * account. A draft starts from details and grants already read, or from a blank account for a new
 * user or role, and its grants are then looked up and edited by target. Several enums are turned
 * into text by using the enumerator as a table index, so enum and table must change together.
 */
#include "core/admin/account_model.h"

#include <algorithm>

#include "core/admin/admin_text.h"
#include "core/sql/sql.h"

namespace quarn {

std::string AccountName::sql() const { return SQL::literal(user) + "@" + SQL::literal(host); }

bool AccountName::operator<(const AccountName& other) const {
    // Users that differ only in letter case tie here although == tells them apart, so a keyed
    // container needs AccountNameLess instead.
    std::string a = admin_text::lowercased(user), b = admin_text::lowercased(other.user);
    if (a != b) return a < b;
    return host < other.host;
}

bool AccountNameLess::operator()(const AccountName& a, const AccountName& b) const {
    if (a < b) return true;
    if (b < a) return false;
    // Reached only when lower-cased users and hosts are equal: "Bob"@"h" and "bob"@"h" tie above,
    // and the exact comparison puts "Bob" first.
    return a.user < b.user;
}

std::size_t AccountNameHash::operator()(const AccountName& n) const noexcept {
    std::size_t h = std::hash<std::string>{}(n.user);
    // Hashes both parts with their case kept, in line with ==. The user's hash is mixed in
    // unevenly, so swapping user and host normally gives another value.
    return h ^ (std::hash<std::string>{}(n.host) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

namespace {
// In the order of PrivilegeLevel: text() indexes by enumerator and privilegeLevel() casts the
// index back.
constexpr std::string_view levelTexts[] = {"global", "database", "table", "routine"};

std::string capitalised(std::string_view text) {
    std::string out;
    bool start = true;
    // Goes by grapheme cluster, so a letter and its combining accent change case together. White
    // space starts a new word: "PROCEDURE" becomes "Procedure".
    for (auto cluster : admin_text::graphemes(text)) {
        if (admin_text::isWhiteSpace(cluster)) {
            out += cluster;
            start = true;
            continue;
        }
        out += start ? admin_text::uppercased(cluster) : admin_text::lowercased(cluster);
        start = false;
    }
    return out;
}

// The kind goes into the SQL as a bare keyword, so it is chosen from two fixed words rather than
// copied from the input.
std::string routineKind(std::string_view kind) { return kind == "FUNCTION" ? "FUNCTION" : "PROCEDURE"; }
}  // namespace

std::string_view text(PrivilegeLevel level) { return levelTexts[static_cast<int>(level)]; }

std::optional<PrivilegeLevel> privilegeLevel(std::string_view t) {
    for (int i = 0; i < 4; ++i)
        if (levelTexts[i] == t) return static_cast<PrivilegeLevel>(i);
    return std::nullopt;
}

std::string escapedDatabasePattern(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // The backslash is escaped too, or one already in the name would act as an escape in the
        // pattern. "my_db" becomes "my\_db".
        if (c == '\\' || c == '_' || c == '%') out += '\\';
        out += c;
    }
    return out;
}

GrantScope GrantScope::namedDatabase(std::string_view name) { return database(escapedDatabasePattern(name)); }

std::string GrantScope::sql() const {
    struct V {
        std::string operator()(const Global&) const { return "*.*"; }
        std::string operator()(const Database& d) const { return SQL::ident(d.name) + ".*"; }
        std::string operator()(const Table& t) const {
            return SQL::ident(t.database) + "." + SQL::ident(t.table);
        }
        std::string operator()(const Routine& r) const {
            return routineKind(r.kind) + " " + SQL::ident(r.database) + "." + SQL::ident(r.name);
        }
    };
    return std::visit(V{}, value);
}

std::string GrantScope::label() const {
    struct V {
        std::string operator()(const Global&) const { return "Everything (all databases)"; }
        std::string operator()(const Database& d) const {
            if (d.name.find('%') != std::string::npos) return "Databases matching " + d.name;
            std::string out;
            for (std::size_t i = 0; i < d.name.size(); ++i) {
                // Undoes the escape for display, so "my\_db" reads "my_db". The length test keeps
                // a trailing backslash from reading past the end.
                if (d.name[i] == '\\' && i + 1 < d.name.size() && d.name[i + 1] == '_') {
                    out += '_';
                    ++i;
                } else {
                    out += d.name[i];
                }
            }
            return out;
        }
        std::string operator()(const Table& t) const { return t.database + "." + t.table; }
        std::string operator()(const Routine& r) const {
            return capitalised(r.kind) + " " + r.database + "." + r.name;
        }
    };
    return std::visit(V{}, value);
}

bool GrantScope::operator<(const GrantScope& other) const {
    // The variant lists its alternatives from global to routine, so the index sorts wide targets
    // before narrow ones.
    if (value.index() != other.value.index()) return value.index() < other.value.index();
    return admin_text::lowercased(sql()) < admin_text::lowercased(other.sql());
}

namespace {
struct SSLRow {
    SSLRequirement value;
    std::string_view stored;
    std::string_view label;
};
// One row per SSLRequirement, in enumerator order, because storedText() and label() index it
// directly.
constexpr SSLRow sslRows[] = {
    {SSLRequirement::none, "", "Not required"},
    {SSLRequirement::ssl, "ANY", "TLS required"},
    {SSLRequirement::x509, "X509", "Client certificate (X509)"},
    {SSLRequirement::specified, "SPECIFIED", "Specific cipher / issuer"},
};
}  // namespace

std::string_view storedText(SSLRequirement r) { return sslRows[static_cast<int>(r)].stored; }
std::string_view label(SSLRequirement r) { return sslRows[static_cast<int>(r)].label; }
std::optional<SSLRequirement> sslRequirement(std::string_view stored) {
    for (const auto& row : sslRows)
        if (row.stored == stored) return row.value;
    return std::nullopt;
}

std::string PasswordExpiry::sql() const {
    if (std::holds_alternative<ServerDefault>(value)) return "PASSWORD EXPIRE DEFAULT";
    if (std::holds_alternative<Never>(value)) return "PASSWORD EXPIRE NEVER";
    return "PASSWORD EXPIRE INTERVAL " +
           std::to_string(std::max<std::int64_t>(1, std::get<Days>(value).count)) + " DAY";
}

AccountDraft::AccountDraft(AccountDetails d, const AccountGrants& g, AccountNameSet defaults, bool newAccount)
    : details(std::move(d)),
      grants(g.scopes),
      roles(g.roles),
      defaultRoles(std::move(defaults)),
      isNew(newAccount) {
    // Reads the member, since the parameter was moved from above. No lifetime means the server
    // default, 0 means never, and 90 gives an interval of 90 days.
    if (!details.passwordLifetime)
        expiry = PasswordExpiry::serverDefault();
    else if (*details.passwordLifetime == 0)
        expiry = PasswordExpiry::never();
    else
        expiry = PasswordExpiry::days(*details.passwordLifetime);
}

AccountDraft AccountDraft::newUser(const UserAdminCapabilities& caps, bool role) {
    AccountDetails d(AccountName{"", "%"});
    d.plugin = caps.defaultPlugin;
    d.isRole = role;
    // A role starts locked because it is there to be granted, not to log in; a user starts
    // unlocked.
    d.locked = role;
    return AccountDraft(std::move(d), AccountGrants{}, {}, true);
}

std::optional<ScopeGrant> AccountDraft::grant(const GrantScope& scope) const {
    for (const auto& g : grants)
        if (g.scope == scope) return g;
    return std::nullopt;
}

void AccountDraft::update(const GrantScope& scope, const std::function<void(ScopeGrant&)>& change) {
    for (auto& g : grants)
        if (g.scope == scope) {
            change(g);
            return;
        }
    ScopeGrant g{scope, {}, false, false, {}};
    // The change runs before the entry joins the list, so if it throws the list stays as it was.
    change(g);
    grants.push_back(std::move(g));
    // Targets that differ only in letter case compare as equal, and the stable sort keeps those in
    // the order they were added.
    std::stable_sort(grants.begin(), grants.end(),
                     [](const ScopeGrant& a, const ScopeGrant& b) { return a.scope < b.scope; });
}

}  // namespace quarn
