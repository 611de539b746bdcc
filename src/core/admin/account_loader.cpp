/*
 * Turns rows of the mysql system tables and the answers of SHOW statements into the account model,
 * and works out which account a client is logged in as. load reads mysql.user and the role edges
 * first, builds the accounts from both, lays MariaDB's own JSON record over them, and then adds
 * the optional parts one by one. loadDraft joins the parsed grants of one account with column
 * grants and default roles. sessions repeats the server's choice of account for each open
 * connection, through sessionAccount, hostMatches and patternRank. Optional reads catch their
 * errors where they run; a failed grants call passes its error on, through loadDraft too.
 */
#include "core/admin/account_loader.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/admin/admin_text.h"
#include "core/admin/grant_parser.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/redaction.h"
#include "core/sql/sql.h"
#include "core/storage/quarn_error.h"

namespace quarn::UserAdmin {
namespace {

// Passed to query for the statements that answer with one row per account (mysql.user and
// mysql.global_priv); the other reads pass rowLimit.
constexpr std::int64_t userRowLimit = 100000;
constexpr std::int64_t rowLimit = 50000;

// The whole text must be one number: "+30" gives 30, while "30 days", "++3", NULL, an empty text
// and a value beyond 64 bits give nothing. from_chars accepts no leading "+", so one is stripped
// first.
std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view t = *text;
    if (t.front() == '+') t.remove_prefix(1);
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || ptr != t.data() + t.size() || t.empty() || t.front() == '+') return std::nullopt;
    return v;
}

// Maps column names to cell positions for a SELECT * result, whose columns differ between servers.
// The names are copied once in lower case; a row handed to get must come from the same result,
// because the position of the name is used as the position of the cell.
struct Columns {
    std::vector<std::string> names;
    explicit Columns(const QueryResult& r) {
        for (const auto& c : r.columns) names.push_back(admin_text::lowercased(c.name));
    }
    // A column the server doesn't have, a row too short to reach it and an SQL NULL all read as
    // nothing, so a caller gives one default for the three cases.
    std::optional<std::string> get(const QueryResult::Cells& row, std::string_view wanted) const {
        std::string w = admin_text::lowercased(wanted);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == w) return i < row.size() ? row[i] : std::nullopt;
        return std::nullopt;
    }
};

// {"metadata":{"comment":"nightly export"}} gives "nightly export". Parsing runs with exceptions
// off, so malformed JSON yields a value that is no object and ends as an empty comment, as does a
// missing key or a comment that isn't a string.
std::string commentOf(const std::optional<std::string>& attributes) {
    if (!attributes) return "";
    auto j = nlohmann::json::parse(*attributes, nullptr, false);
    if (!j.is_object()) return "";
    auto m = j.find("metadata");
    if (m == j.end() || !m->is_object()) return "";
    auto c = m->find("comment");
    return c != m->end() && c->is_string() ? c->get<std::string>() : "";
}

// Missing columns don't stop the read: the flags are set by "Y" alone, absent limits become 0 and
// an absent or unrecognised ssl_type becomes none. password_lifetime stays empty instead of 0, so
// a stored 0 remains distinct from no value.
AccountDetails readRow(const Columns& cols, const QueryResult::Cells& row) {
    AccountDetails d(AccountName{cols.get(row, "User").value_or(""), cols.get(row, "Host").value_or("")});
    d.plugin = cols.get(row, "plugin").value_or("");
    d.locked = cols.get(row, "account_locked") == std::optional<std::string>("Y");
    d.passwordExpired = cols.get(row, "password_expired") == std::optional<std::string>("Y");
    d.passwordLifetime = integer(cols.get(row, "password_lifetime"));
    d.passwordLastChanged = cols.get(row, "password_last_changed");
    d.maxQueries = integer(cols.get(row, "max_questions")).value_or(0);
    d.maxUpdates = integer(cols.get(row, "max_updates")).value_or(0);
    d.maxConnections = integer(cols.get(row, "max_connections")).value_or(0);
    d.maxUserConnections = integer(cols.get(row, "max_user_connections")).value_or(0);
    d.ssl = sslRequirement(admin_text::uppercased(cols.get(row, "ssl_type").value_or("")))
                .value_or(SSLRequirement::none);
    d.sslCipher = cols.get(row, "ssl_cipher").value_or("");
    d.x509Issuer = cols.get(row, "x509_issuer").value_or("");
    d.x509Subject = cols.get(row, "x509_subject").value_or("");
    std::string secret =
        cols.get(row, "authentication_string").value_or(cols.get(row, "Password").value_or(""));
    // Only the presence of a secret is recorded; the hash itself doesn't go into the details.
    d.hasPassword = !secret.empty();
    d.comment = commentOf(cols.get(row, "User_attributes"));
    return d;
}

// The tests go from explicit to inferred, and the last one uses fields readRow has set, so d must
// be filled before the call. MySQL creates a role as a locked account with an expired, empty
// password; a role granted to nobody stands in no edge and is found by that state alone.
bool isRoleRow(const Columns& cols, const QueryResult::Cells& row, const AccountDetails& d,
               const std::unordered_set<AccountName, AccountNameHash>& roleNames) {
    if (cols.get(row, "is_role") == std::optional<std::string>("Y")) return true;
    if (roleNames.contains(d.name)) return true;
    return d.locked && d.passwordExpired && !d.hasPassword && !d.name.isSystem();
}

// MariaDB keeps lock, expiry and the plugin chain in mysql.global_priv, not in its mysql.user view.
void applyGlobalPriv(MySQLClient& session, std::vector<AccountDetails>& accounts) {
    QueryResult r;
    try {
        r = session.query(
            "SELECT User, Host, Priv, FROM_UNIXTIME(JSON_VALUE(Priv, '$.password_last_changed')) FROM "
            "mysql.global_priv",
            userRowLimit);
    } catch (const std::exception&) {
        // Without a readable global_priv the accounts keep what mysql.user said.
        return;
    }
    // Holds positions in accounts, so the vector must not be reordered or shrunk while the map is
    // in use.
    std::unordered_map<AccountName, std::size_t, AccountNameHash> index;
    for (std::size_t i = 0; i < accounts.size(); ++i) index.emplace(accounts[i].name, i);
    for (const auto& row : r.rows) {
        if (row.size() < 4 || !row[2]) continue;
        auto it = index.find(AccountName{row[0].value_or(""), row[1].value_or("")});
        if (it == index.end()) continue;
        // Malformed JSON comes back as a discarded value instead of an exception, so one bad row
        // is skipped and the remaining accounts are still updated.
        auto j = nlohmann::json::parse(*row[2], nullptr, false);
        if (!j.is_object()) continue;
        AccountDetails& d = accounts[it->second];
        d.locked = j.value("account_locked", false);
        // A stored 0 marks the password as expired and leaves no change time to show. Another
        // integer clears the mark and takes row[3], the text FROM_UNIXTIME made of the same
        // number. Without the key both fields keep their mysql.user values.
        if (auto c = j.find("password_last_changed"); c != j.end() && c->is_number_integer()) {
            d.passwordExpired = c->get<std::int64_t>() == 0;
            d.passwordLastChanged = d.passwordExpired ? std::nullopt : row[3];
        }
        // Unlike the change time, a missing or negative lifetime clears the value read from
        // mysql.user.
        if (auto l = j.find("password_lifetime");
            l != j.end() && l->is_number_integer() && l->get<std::int64_t>() >= 0)
            d.passwordLifetime = l->get<std::int64_t>();
        else
            d.passwordLifetime = std::nullopt;
        // auth_or lists the chain in order; its empty entry stands for the top-level plugin.
        if (auto chain = j.find("auth_or"); chain != j.end() && chain->is_array()) {
            // mysql.user shows only the top-level link, so "ed25519 OR unix_socket" would read as a
            // passwordless unix_socket account: any link's secret is the account's password.
            std::string text;
            // With "ed25519" and its secret at the top level and auth_or
            // [{"plugin":"unix_socket"}, {}], the first link has no secret and the empty one falls
            // back to the top level: the text becomes "unix_socket OR ed25519" and hasPassword is
            // true.
            bool secret = false;
            for (const auto& link : *chain) {
                std::string p = link.is_object() && link.contains("plugin") && link["plugin"].is_string()
                                    ? link["plugin"].get<std::string>()
                                    : j.value("plugin", std::string());
                text += (text.empty() ? "" : " OR ") + p;
                const auto& holder = link.is_object() && link.contains("plugin") ? link : j;
                if (auto a = holder.find("authentication_string");
                    a != holder.end() && a->is_string() && !a->get<std::string>().empty())
                    secret = true;
            }
            d.plugin = text;
            d.hasPassword = secret;
        }
    }
}

// SHOW GRANTS and SHOW CREATE USER name a MariaDB role (host '') by its name alone.
std::string grantee(const AccountName& a) { return a.host.empty() ? SQL::literal(a.user) : a.sql(); }

}  // namespace

UserAdminSnapshot load(MySQLClient& session, const UserAdminCapabilities& caps) {
    QueryResult users;
    try {
        users = session.query("SELECT * FROM mysql.user", userRowLimit);
    } catch (const std::exception& e) {
        throw QuarnError::preflight("Listing users needs SELECT on mysql.user. (" + std::string(e.what()) +
                                    ")");
    }
    // Used twice: to recognise roles among the accounts and to list the holders of each role.
    std::vector<RoleEdge> edges;
    if (caps.roles) {
        try {
            for (const auto& row :
                 session
                     .query("SELECT FROM_USER, FROM_HOST, TO_USER, TO_HOST FROM mysql.role_edges", rowLimit)
                     .rows) {
                auto cell = [&](std::size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); };
                edges.push_back({AccountName{cell(0), cell(1)}, AccountName{cell(2), cell(3)}});
            }
        } catch (const std::exception&) {
            // Roles can still be told by the other tests of isRoleRow; the memberships stay empty.
            edges.clear();
        }
    }
    UserAdminSnapshot snap;
    // The edges must be read by now, since accounts recognises roles by them. applyGlobalPriv
    // afterwards replaces lock, expiry, lifetime and plugin data but leaves isRole as decided
    // here.
    snap.accounts = accounts(users, edges);
    if (caps.isMariaDB) applyGlobalPriv(session, snap.accounts);
    std::stable_sort(snap.accounts.begin(), snap.accounts.end(),
                     [](const AccountDetails& a, const AccountDetails& b) { return a.name < b.name; });

    try {
        // CURRENT_USER() is the account the server matched, which can differ from the user and
        // host the client logged in with. currentUser stays unset when this read fails.
        auto r = session.query("SELECT CURRENT_USER()", rowLimit);
        if (!r.rows.empty() && !r.rows[0].empty() && r.rows[0][0])
            snap.currentUser = AccountName::parseUnquoted(*r.rows[0][0]);
    } catch (const std::exception&) {
    }
    // Set first and replaced only when both the query and the parse succeed: an exception from
    // either leaves the assignment undone.
    snap.privileges = PrivilegeCatalog::fallback();
    try {
        snap.privileges = PrivilegeCatalog::parse(session.query("SHOW PRIVILEGES", rowLimit).rows);
    } catch (const std::exception&) {
    }
    // The default plugin stays when the query fails and also when it returns no names, so the list
    // isn't left empty.
    snap.plugins = {caps.defaultPlugin};
    try {
        std::vector<std::string> plugins;
        for (const auto& row :
             session
                 .query("SELECT PLUGIN_NAME FROM information_schema.PLUGINS WHERE PLUGIN_TYPE = "
                        "'AUTHENTICATION' AND PLUGIN_STATUS = 'ACTIVE' ORDER BY PLUGIN_NAME",
                        rowLimit)
                 .rows)
            if (!row.empty() && row[0]) plugins.push_back(*row[0]);
        if (!plugins.empty()) snap.plugins = std::move(plugins);
    } catch (const std::exception&) {
    }
    snap.members = members(edges);
    return snap;
}

// The first side of every edge goes into a set before the rows are read, which makes the role test
// one lookup per row. The result keeps the order of the rows; load does the sorting.
std::vector<AccountDetails> accounts(const QueryResult& users, const std::vector<RoleEdge>& edges) {
    Columns cols(users);
    std::unordered_set<AccountName, AccountNameHash> roleNames;
    for (const auto& e : edges) roleNames.insert(e.first);
    std::vector<AccountDetails> out;
    for (const auto& row : users.rows) {
        AccountDetails d = readRow(cols, row);
        d.isRole = isRoleRow(cols, row, d, roleNames);
        out.push_back(std::move(d));
    }
    return out;
}

// A role nobody holds has no entry, so a lookup must allow for a missing key. A holder named by
// two edges of the same role is listed twice.
std::map<AccountName, std::vector<AccountName>, AccountNameLess> members(const std::vector<RoleEdge>& edges) {
    std::map<AccountName, std::vector<AccountName>, AccountNameLess> out;
    for (const auto& [role, member] : edges) out[role].push_back(member);
    for (auto& [role, list] : out) std::stable_sort(list.begin(), list.end());
    return out;
}

std::pair<AccountGrants, std::vector<std::string>> grants(MySQLClient& session, const AccountName& account) {
    std::vector<std::string> lines;
    for (const auto& row : session.query("SHOW GRANTS FOR " + grantee(account), rowLimit).rows)
        if (!row.empty() && row[0]) lines.push_back(*row[0]);
    // Parsing comes before masking, so the parser works on the server's own text. The unsupported
    // lines kept in the parsed result are masked separately from the list returned beside it; a
    // new field that keeps raw text would need the same step.
    AccountGrants parsed = AccountGrants::parse(lines, account);
    for (auto& line : parsed.unsupported) line = SQL::redactingSecrets(line);
    for (auto& line : lines) line = SQL::redactingSecrets(line);
    return {std::move(parsed), std::move(lines)};
}

// Without role support no query is sent. A failed read returns the same empty set as an account
// without default roles, so the caller can't tell the two apart.
AccountNameSet defaultRoles(MySQLClient& session, const AccountName& account,
                            const UserAdminCapabilities& caps) {
    AccountNameSet out;
    if (!caps.roles) return out;
    try {
        auto r = session.query(
            "SELECT DEFAULT_ROLE_USER, DEFAULT_ROLE_HOST FROM mysql.default_roles WHERE USER = " +
                SQL::literal(account.user) + " AND HOST = " + SQL::literal(account.host),
            rowLimit);
        for (const auto& row : r.rows) {
            auto cell = [&](std::size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); };
            out.insert(AccountName{cell(0), cell(1)});
        }
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

// Takes the first cell of the first row. An error, such as a server that doesn't know the
// statement, gives nothing, just as an empty answer does.
std::optional<std::string> showCreate(MySQLClient& session, const AccountName& account) {
    try {
        auto r = session.query("SHOW CREATE USER " + grantee(account), rowLimit);
        if (r.rows.empty() || r.rows[0].empty() || !r.rows[0][0]) return std::nullopt;
        return SQL::redactingSecrets(*r.rows[0][0]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// The client host of a PROCESSLIST row: "host:port" for TCP clients, without the port; a bracketed
// or bare IPv6 address keeps its colons.
std::string clientHostOf(std::string_view processlistHost) {
    std::string host(processlistHost);
    if (auto colon = host.rfind(':'); colon != std::string::npos) {
        std::string_view port = std::string_view(host).substr(colon + 1);
        bool digits = !port.empty() &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        bool ipv6 = host.find(':') != colon && host.front() != '[';
        if (digits && !ipv6) host.erase(colon);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
    std::uint32_t out = 0;
    int parts = 0;
    while (parts < 4) {
        unsigned v = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || ptr == text.data() || v > 255) return std::nullopt;
        out = (out << 8) | v;
        text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
        if (++parts < 4) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return out;
}

// "%"/"_" wildcards, "\" escapes, letter case ignored. Iterative with one backtrack point for the
// last "%": linear in practice.
// How specific a host or user pattern is, as the server ranks accounts: a name without wildcards
// is 128, one with wildcards the position after its last wildcard before the first "%", the empty
// text 0. Higher ranks are tried first.
int patternRank(std::string_view pattern) {
    // "localhost" gives 128, "10.0.0.%" gives 8, "%" gives 1 and "" gives 0. An escaped wildcard
    // counts as an ordinary character, so "a\_b" gives 128. The scan stops at the first "%", and
    // the cap of 127 keeps a long pattern with wildcards below every literal name.
    int chars = 0;
    std::size_t wild = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            ++i;
        } else if (pattern[i] == '%' || pattern[i] == '_') {
            wild = i + 1;
            if (pattern[i] == '%') break;
        }
        chars = 128;
    }
    return wild ? static_cast<int>(std::min<std::size_t>(wild, 127)) : chars;
}

// SHOW GRANTS leaves out a column grant that a table-wide grant covers (UPDATE (email) under ALL
// PRIVILEGES), yet a REVOKE of the table-wide one takes it too: read them where the server keeps
// them, so a plan can grant them again. Nothing is added when the table can't be read.
void addHiddenColumnGrants(MySQLClient& session, const AccountName& account, AccountGrants& grants) {
    QueryResult r;
    try {
        r = session.query(
            "SELECT Db, Table_name, Column_name, Column_priv FROM mysql.columns_priv WHERE User = " +
                SQL::literal(account.user) + " AND Host = " + SQL::literal(account.host),
            rowLimit);
    } catch (const std::exception&) {
        return;
    }
    bool added = false;
    for (const auto& row : r.rows) {
        if (row.size() < 4 || !row[0] || !row[1] || !row[2] || !row[3]) continue;
        GrantScope scope = GrantScope::table(*row[0], *row[1]);
        // Searched again for each row, because a scope appended for an earlier row may have moved
        // the vector's elements.
        auto g = std::find_if(grants.scopes.begin(), grants.scopes.end(),
                              [&](const ScopeGrant& s) { return s.scope == scope; });
        for (const auto& privilege : GrantParser::split(*row[3], ",")) {
            std::string name = GrantParser::normalize(privilege);
            if (name.empty()) continue;
            // The scope is created only once a usable privilege name turns up, so a row with an
            // empty list adds no empty grant. push_back can invalidate g, which is therefore set
            // again before it is used.
            if (g == grants.scopes.end()) {
                grants.scopes.push_back({scope, {}, false, false, {}});
                g = std::prev(grants.scopes.end());
                added = true;
            }
            auto& columns = g->columnPrivileges[name];
            // SHOW GRANTS may have listed this column already; the check keeps it from appearing
            // twice.
            if (std::find(columns.begin(), columns.end(), *row[2]) == columns.end())
                columns.push_back(*row[2]);
        }
    }
    // Sorting waits until the loop is over and happens only after an append, since columns added
    // to an existing scope don't change the order.
    if (added)
        std::stable_sort(grants.scopes.begin(), grants.scopes.end(),
                         [](const ScopeGrant& a, const ScopeGrant& b) { return a.scope < b.scope; });
}

}  // namespace

// The pattern is the account's host and clientHost is the raw PROCESSLIST text; swapping the two
// would treat wildcards and the port as belonging to the wrong side.
bool hostMatches(std::string_view pattern, std::string_view clientHost) {
    const std::string host = clientHostOf(clientHost);
    // An address with a net mask ("10.0.0.0/255.255.255.0") holds the IPv4 clients of that network.
    if (auto slash = pattern.find('/'); slash != std::string_view::npos) {
        auto net = ipv4(pattern.substr(0, slash)), mask = ipv4(pattern.substr(slash + 1)), ip = ipv4(host);
        if (net && mask) return ip && (*ip & *mask) == *net;
    }
    return SQL::likeMatches(pattern, host, true);
}

// Keeps the best match in a single pass, so the accounts may come in any order. The pointer refers
// into the argument, and the account is copied on return.
std::optional<AccountName> sessionAccount(const std::vector<AccountName>& accounts, std::string_view user,
                                          std::string_view clientHost) {
    // Named accounts before anonymous ones of the same host rank; among equal ranks the host that is
    // greater as bytes first ("localhost" before "127.0.0.1").
    const AccountName* best = nullptr;
    // Host rank is compared before the user, so an anonymous account can win over a named one: for
    // user app from localhost, ''@'localhost' ranks 128 and beats 'app'@'%' with 1. The named
    // account goes first only when the ranks are equal.
    auto before = [](const AccountName& a, const AccountName& b) {
        auto ka = std::make_tuple(patternRank(a.host), !a.user.empty());
        auto kb = std::make_tuple(patternRank(b.host), !b.user.empty());
        if (ka != kb) return ka > kb;
        return a.host > b.host;
    };
    for (const auto& a : accounts) {
        if (!a.user.empty() && a.user != user) continue;  // user names compare exactly
        if (!hostMatches(a.host, clientHost)) continue;
        if (!best || before(a, *best)) best = &a;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::vector<std::int64_t> sessions(MySQLClient& session, const AccountName& account) {
    std::vector<std::int64_t> out;
    try {
        // The accounts a login could be taken for: those of its user name, and the anonymous ones.
        std::unordered_map<std::string, std::vector<AccountName>> byUser;
        QueryResult users = session.query(
            "SELECT * FROM mysql.user" +
                (account.user.empty() ? std::string()
                                      : " WHERE User = " + SQL::literal(account.user) + " OR User = ''"),
            userRowLimit);
        Columns cols(users);
        for (const auto& row : users.rows) {
            // A role can't log in, so it must not compete for a session.
            if (cols.get(row, "is_role") == std::optional<std::string>("Y")) continue;
            AccountName name{cols.get(row, "User").value_or(""), cols.get(row, "Host").value_or("")};
            // The server compares names by its collation, which may accept more than an exact
            // match, so the name is checked again. For an anonymous account every user is kept,
            // because a named account may take the session away from it.
            if (account.user.empty() || name.user.empty() || name.user == account.user)
                byUser[name.user].push_back(std::move(name));
        }
        std::unordered_map<std::string, std::vector<AccountName>> candidates;
        // Builds the list for a user name on first use, so many sessions of one user share it. The
        // returned reference stays valid while further names are added, as unordered_map doesn't
        // move its elements.
        auto candidatesFor = [&](const std::string& user) -> const std::vector<AccountName>& {
            auto [it, fresh] = candidates.try_emplace(user);
            if (fresh) {
                // For an empty user name both lists would be the same one, so the second is left
                // out. The [] lookups may insert empty lists, which doesn't invalidate the pointer
                // already taken.
                for (const auto* list : {&byUser[""], user.empty() ? nullptr : &byUser[user]})
                    if (list) it->second.insert(it->second.end(), list->begin(), list->end());
            }
            return it->second;
        };
        // An anonymous account can hold sessions under any user name, so its query has no user
        // filter.
        std::string filter =
            account.user.empty() ? std::string() : " AND USER = " + SQL::literal(account.user);
        auto r = session.query(
            "SELECT ID, USER, HOST FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID()" + filter,
            rowLimit);
        for (const auto& row : r.rows) {
            if (row.size() < 3) continue;
            auto id = integer(row[0]);
            // Server threads have no client host; they belong to no account.
            if (!id || !row[1] || !row[2] || row[2]->empty()) continue;
            // No match gives an empty optional, which doesn't equal an account, so such a session
            // is left out.
            if (sessionAccount(candidatesFor(*row[1]), *row[1], *row[2]) == account) out.push_back(*id);
        }
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

// The column grants go into the parsed grants only; the returned lines remain the masked SHOW
// GRANTS text. They must be added before the draft is built from them. An error in the column
// grants or default roles is absorbed and leaves that part out, while one from SHOW GRANTS reaches
// the caller and no draft is made.
std::pair<AccountDraft, std::vector<std::string>> loadDraft(const AccountDetails& details,
                                                            MySQLClient& session,
                                                            const UserAdminCapabilities& caps) {
    auto [parsed, lines] = grants(session, details.name);
    addHiddenColumnGrants(session, details.name, parsed);
    auto defaults = defaultRoles(session, details.name, caps);
    return {AccountDraft(details, parsed, std::move(defaults), false), std::move(lines)};
}

}  // namespace quarn::UserAdmin
