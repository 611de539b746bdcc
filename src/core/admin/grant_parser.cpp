/*
 * Builds an AccountGrants from SHOW GRANTS text in two stages. GrantParser::parse cuts one line
 * into grapheme clusters, finds its TO and ON, and classifies what lies between them; merge then
 * folds lines about the same scope or role into one entry and sorts the result. When merge is
 * given an account, it asks grantee first and skips lines granted to somebody else. Positions
 * returned by keyword are cluster indices, not byte offsets, so they must be used with join on the
 * same Chars. Account names typed without quotes and privilege rows are read separately at the
 * end.
 */
#include "core/admin/grant_parser.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

#include "core/admin/admin_text.h"

namespace quarn {
namespace GrantParser {
namespace {

using Chars = std::vector<std::string_view>;

bool isQuote(std::string_view c) { return c == "`" || c == "'" || c == "\""; }

std::string upperCluster(std::string_view c) {
    if (c.size() == 1) {
        char ch = c[0];
        return std::string(1, ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
    }
    return admin_text::uppercased(c);
}

// A `from` past the end gives an empty string and `to` is clamped, so callers may step past a
// keyword without checking the length.
std::string join(const Chars& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
    return out;
}

// Only the text side is upper-cased, so `prefix` must be given in ASCII capitals.
bool startsWithUpper(const Chars& chars, std::string_view prefix) {
    if (chars.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upperCluster(chars[i]) != std::string_view(&prefix[i], 1)) return false;
    return true;
}

std::string trimH(std::string_view text) { return std::string(admin_text::trimmingSpacesAndTabs(text)); }

}  // namespace

// Returns the cluster index of the first match. In "SELECT ON `a`.* TO `u`@`%`" ON is found at 7,
// after six letters and a space. A word at the very start or end is not found, because white space
// is required on both sides.
std::optional<std::size_t> keyword(std::string_view word, const Chars& chars) {
    std::string kw = admin_text::uppercased(word);
    std::size_t k = kw.size();  // keywords are ASCII
    std::string_view quote;
    long depth = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        std::string_view c = chars[i];
        if (!quote.empty()) {
            // A doubled quote closes the quoted part and reopens it at once, so the rest of the
            // name stays hidden from the search.
            if (c == quote) quote = {};
        } else if (isQuote(c)) {
            quote = c;
        } else if (c == "(") {
            ++depth;
        } else if (c == ")") {
            --depth;
        } else if (depth == 0 && i > 0 && admin_text::isWhiteSpace(chars[i - 1]) && i + k < chars.size() &&
                   admin_text::isWhiteSpace(chars[i + k])) {
            bool match = true;
            for (std::size_t j = 0; j < k && match; ++j)
                match = upperCluster(chars[i + j]) == std::string_view(&kw[j], 1);
            if (match) return i;
        }
    }
    return std::nullopt;
}

// Quotes and parentheses stay in the pieces, so a later unquote or column-list step can still see
// them: "SELECT (`a`, `b`), INSERT" split at "," gives "SELECT (`a`, `b`)" and "INSERT".
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> out;
    std::string piece;
    std::string_view quote;
    long depth = 0;
    auto end = [&] {
        std::string t = trimH(piece);
        if (!t.empty()) out.push_back(std::move(t));
        piece.clear();
    };
    for (std::string_view c : admin_text::graphemes(text)) {
        if (!quote.empty()) {
            if (c == quote) quote = {};
            piece += c;
        } else if (isQuote(c)) {
            quote = c;
            piece += c;
        } else if (c == "(" || c == ")") {
            depth += c == "(" ? 1 : -1;
            piece += c;
        } else if (depth == 0 && c == separator) {
            end();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator after it and must be closed here.
    end();
    return out;
}

// Text that doesn't begin and end with the same quote comes back trimmed but otherwise unchanged,
// which lets callers pass bare names too.
std::string unquote(std::string_view text) {
    std::string_view trimmed = admin_text::trimmingSpacesAndTabs(text);
    Chars chars = admin_text::graphemes(trimmed);
    if (chars.size() < 2 || !isQuote(chars.front()) || chars.back() != chars.front())
        return std::string(trimmed);
    std::string_view q = chars.front();
    std::string out;
    if (q == "`") {
        for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
            out += chars[i];
            // The bound keeps the closing backtick from being taken as half of a pair. For `a``b`
            // the first inner backtick is kept and the second skipped, giving a`b.
            if (chars[i] == "`" && i + 2 < chars.size() && chars[i + 1] == "`") ++i;
        }
        return out;
    }
    // Unlike backtick names, these strings also use backslash escapes: backslash-n becomes a line
    // feed, while an escaped quote or backslash stands for itself.
    bool escape = false;
    for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
        std::string_view c = chars[i];
        if (escape) {
            out += c == "n" ? std::string_view("\n") : c;
            escape = false;
        } else if (c == "\\") {
            escape = true;
        } else if (c == q && i + 2 < chars.size() && chars[i + 1] == q) {
            out += c;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// Runs of white space collapse to one space and the ends are dropped, so " create   view" becomes
// "CREATE VIEW". Privilege names from grants and from the server's privilege list both pass
// through here, which makes them comparable as plain strings.
std::string normalize(std::string_view text) {
    std::string out, word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
    };
    for (std::string_view c : admin_text::graphemes(text)) {
        if (admin_text::isWhiteSpace(c))
            flush();
        else
            word += c;
    }
    flush();
    return admin_text::uppercased(out);
}

// Accepts exactly two names joined by a dot; dots inside quotes don't count, so `a.b`.`c` is table
// c in database a.b. Anything else gives no scope, and parse then reports the line as unsupported.
std::optional<GrantScope> scope(std::string_view text) {
    std::string rest(text);
    std::optional<std::string> kind;
    for (std::string_view prefix : {std::string_view("PROCEDURE "), std::string_view("FUNCTION ")}) {
        Chars chars = admin_text::graphemes(rest);
        if (startsWithUpper(chars, prefix)) {
            // The prefix's trailing space is needed to match a whole word but is left out of the
            // kind.
            kind = std::string(prefix.substr(0, prefix.size() - 1));
            rest = trimH(join(chars, prefix.size(), chars.size()));
        }
    }
    Chars chars = admin_text::graphemes(rest);
    if (startsWithUpper(chars, "TABLE ")) rest = trimH(join(chars, 6, chars.size()));
    auto pieces = split(rest, ".");
    if (pieces.size() != 2) return std::nullopt;
    std::string a = trimH(pieces[0]), b = trimH(pieces[1]);
    // Routines are settled before the wildcard tests, since both parts are names here.
    if (kind) return GrantScope::routine(*kind, unquote(a), unquote(b));
    // Wildcards are tested before unquoting, so a quoted `*` is still treated as a name.
    if (a == "*" && b == "*") return GrantScope::global();
    if (a == "*") return std::nullopt;
    if (b == "*") return GrantScope::database(unquote(a));
    return GrantScope::table(unquote(a), unquote(b));
}

namespace {

// The line trimmed, one trailing ";" dropped, and its body after "GRANT ".
std::optional<Chars> body(std::string_view line, std::string& storage) {
    // The returned clusters are views into `storage`, which is why the caller owns it and must
    // keep it alive and unchanged while using them.
    storage = std::string(admin_text::trimmingWhiteSpace(line));
    if (!storage.empty() && storage.back() == ';') storage.pop_back();
    Chars chars = admin_text::graphemes(storage);
    // Five letters and a space make up the six clusters dropped below; a longer word such as
    // GRANTS is rejected by the space test.
    if (!startsWithUpper(chars, "GRANT") || chars.size() < 6 || chars[5] != " ") return std::nullopt;
    return Chars(chars.begin() + 6, chars.end());
}

}  // namespace

// Finds TO first, since a line without it grants nothing to anyone. ON before TO means privileges
// on a scope; no ON, or one after TO, means the part before TO is a list of roles.
Line parse(std::string_view line) {
    std::string storage;
    auto b = body(line, storage);
    if (!b) return {Line::Unsupported{}};
    const Chars& chars = *b;
    auto to = keyword("TO", chars);
    if (!to) return {Line::Unsupported{}};
    // Skips the two letters of TO. The option texts are looked for only in this tail, so the
    // privilege or role list before TO can't set the flags.
    std::string afterTO = admin_text::uppercased(join(chars, *to + 2, chars.size()));
    auto on = keyword("ON", chars);
    if (!on || *on >= *to) {
        bool admin = afterTO.find("WITH ADMIN OPTION") != std::string::npos;
        std::vector<RoleGrant> roles;
        for (const auto& piece : split(join(chars, 0, *to), ",")) {
            auto parts = split(trimH(piece), "@");
            if (parts.empty()) continue;
            // A role written without a host gets "%", so `r` and `r`@`%` end up as the same key
            // when merged.
            AccountName name{unquote(parts[0]), parts.size() > 1 ? unquote(parts[1]) : "%"};
            roles.push_back({std::move(name), admin});
        }
        if (roles.empty()) return {Line::Unsupported{}};
        return {Line::Roles{std::move(roles)}};
    }
    auto target = scope(trimH(join(chars, *on + 2, *to)));
    if (!target) return {Line::Unsupported{}};
    ScopeGrant grant{*target, {}, false, afterTO.find("WITH GRANT OPTION") != std::string::npos, {}};
    for (const auto& raw : split(join(chars, 0, *on), ",")) {
        std::string item = trimH(raw);
        std::size_t open = item.find('(');
        // In "SELECT (id)" the size is 11 and the parenthesis is at 7, so the name is SELECT and
        // the two characters from 8 are the column list. split drops empty pieces, so item.back()
        // has a character to read.
        if (open != std::string::npos && item.back() == ')') {
            std::string name = normalize(std::string_view(item).substr(0, open));
            auto& columns = grant.columnPrivileges[name];
            for (const auto& column :
                 split(std::string_view(item).substr(open + 1, item.size() - open - 2), ","))
                columns.push_back(unquote(column));
            continue;
        }
        std::string name = normalize(item);
        // ALL becomes a flag instead of a list of names. USAGE adds no name, yet its scope is
        // still returned, so a grant option on the same line is kept. PROXY makes the whole line
        // unsupported.
        if (name == "ALL" || name == "ALL PRIVILEGES")
            grant.all = true;
        else if (name == "PROXY")
            return {Line::Unsupported{}};
        else if (name != "USAGE" && !name.empty())
            grant.privileges.insert(name);
    }
    return {Line::Scope{std::move(grant)}};
}

std::optional<Grantee> grantee(std::string_view line) {
    std::string storage;
    auto b = body(line, storage);
    if (!b) return std::nullopt;
    auto to = keyword("TO", *b);
    if (!to) return std::nullopt;
    // The name runs from after TO to the first white space outside quotes.
    std::string name;
    std::string_view quote;
    std::size_t i = *to + 2;
    while (i < b->size() && admin_text::isWhiteSpace((*b)[i])) ++i;
    for (; i < b->size(); ++i) {
        std::string_view c = (*b)[i];
        // White space inside quotes belongs to the name; outside them it ends the name, before
        // clauses such as WITH GRANT OPTION.
        if (quote.empty() && admin_text::isWhiteSpace(c)) break;
        if (!quote.empty()) {
            if (c == quote) quote = {};
        } else if (isQuote(c)) {
            quote = c;
        }
        name += c;
    }
    auto parts = split(name, "@");
    if (parts.empty()) return std::nullopt;
    // The host stays empty when the line has none, where parse would fill in "%" for a role; merge
    // relies on telling the two apart.
    Grantee g{unquote(parts[0]), std::nullopt};
    if (parts.size() > 1) g.host = unquote(parts[1]);
    return g;
}

}  // namespace GrantParser

namespace {

using ScopeKey = std::pair<std::size_t, std::vector<std::string>>;

// The variant index keeps different kinds of scope apart even when their names agree. Names stay
// separate elements instead of being joined, so no character in a name can make two scopes look
// alike.
ScopeKey keyOf(const GrantScope& s) {
    struct V {
        std::vector<std::string> operator()(const GrantScope::Global&) const { return {}; }
        std::vector<std::string> operator()(const GrantScope::Database& d) const { return {d.name}; }
        std::vector<std::string> operator()(const GrantScope::Table& t) const {
            return {t.database, t.table};
        }
        std::vector<std::string> operator()(const GrantScope::Routine& r) const {
            return {r.kind, r.database, r.name};
        }
    };
    return {s.value.index(), std::visit(V{}, s.value)};
}

// Grants are held in vectors while the maps store positions in them, because positions stay valid
// as the vectors grow and pointers would not.
AccountGrants merge(const std::vector<std::string>& lines, const AccountName* account) {
    std::vector<ScopeGrant> scopes;
    std::map<ScopeKey, std::size_t> scopeIndex;
    std::vector<RoleGrant> roles;
    std::unordered_map<AccountName, std::size_t, AccountNameHash> roleIndex;
    AccountGrants out;
    for (const auto& line : lines) {
        if (account) {
            auto g = GrantParser::grantee(line);
            // A grantee without a host matches only an account whose host is empty or "%". If no
            // grantee can be read, the line is kept and goes on to parse.
            if (g &&
                (g->user != account->user ||
                 (g->host ? *g->host != account->host : !(account->host.empty() || account->host == "%"))))
                continue;
        }
        auto parsed = GrantParser::parse(line);
        if (auto* s = std::get_if<GrantParser::Line::Scope>(&parsed.value)) {
            const ScopeGrant& g = s->grant;
            auto [it, fresh] = scopeIndex.try_emplace(keyOf(g.scope), scopes.size());
            if (fresh) scopes.push_back({g.scope, {}, false, false, {}});
            ScopeGrant& held = scopes[it->second];
            // Rights from several lines add up: names are united, and a flag set by one line stays
            // set.
            held.privileges.insert(g.privileges.begin(), g.privileges.end());
            held.all = held.all || g.all;
            held.grantOption = held.grantOption || g.grantOption;
            for (const auto& [name, columns] : g.columnPrivileges) {
                auto found = held.columnPrivileges.find(name);
                if (found == held.columnPrivileges.end()) {
                    held.columnPrivileges.emplace(name, columns);
                    continue;
                }
                // The first column list keeps the server's order; a second one for the same
                // privilege turns it into a sorted union, so b, a and c, a give a, b, c. Sorting
                // comes first because std::unique drops only neighbouring duplicates.
                std::vector<std::string> both = found->second;
                both.insert(both.end(), columns.begin(), columns.end());
                std::sort(both.begin(), both.end());
                both.erase(std::unique(both.begin(), both.end()), both.end());
                found->second = std::move(both);
            }
        } else if (auto* r = std::get_if<GrantParser::Line::Roles>(&parsed.value)) {
            for (const auto& role : r->roles) {
                auto [it, fresh] = roleIndex.try_emplace(role.role, roles.size());
                if (fresh) roles.push_back({role.role, false});
                roles[it->second].adminOption = roles[it->second].adminOption || role.adminOption;
            }
        } else {
            out.unsupported.push_back(line);
        }
    }
    // Sort keys computed once per grant; ties (texts differing only in case) keep line order.
    std::vector<std::pair<std::size_t, std::string>> scopeKeys;
    for (const auto& g : scopes)
        scopeKeys.emplace_back(g.scope.value.index(), admin_text::lowercased(g.scope.sql()));
    std::vector<std::size_t> order(scopes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scopeKeys[a] < scopeKeys[b]; });
    // `order` holds each position once, so moving the entries out never reads one that is already
    // moved from.
    for (auto i : order) out.scopes.push_back(std::move(scopes[i]));
    std::vector<std::string> roleKeys;
    for (const auto& r : roles) roleKeys.push_back(admin_text::lowercased(r.role.user));
    order.resize(roles.size());
    std::iota(order.begin(), order.end(), 0);
    // User names compare in lower case, but hosts by their exact text.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (roleKeys[a] != roleKeys[b]) return roleKeys[a] < roleKeys[b];
        return roles[a].role.host < roles[b].role.host;
    });
    for (auto i : order) out.roles.push_back(std::move(roles[i]));
    return out;
}

}  // namespace

AccountGrants AccountGrants::parse(const std::vector<std::string>& lines) { return merge(lines, nullptr); }
AccountGrants AccountGrants::parse(const std::vector<std::string>& lines, const AccountName& account) {
    return merge(lines, &account);
}

// Splits at the last @, so "a@b@host" is user a@b on host. Without an @ the host becomes "%",
// while a trailing @ leaves it empty. Only empty text gives no name.
std::optional<AccountName> AccountName::parseUnquoted(std::string_view text) {
    std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) {
        if (text.empty()) return std::nullopt;
        return AccountName{std::string(text), "%"};
    }
    return AccountName{std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

// Rows without a name are skipped, and missing or null cells further along become empty strings.
std::vector<PrivilegeInfo> PrivilegeCatalog::parse(
    const std::vector<std::vector<std::optional<std::string>>>& rows) {
    std::vector<PrivilegeInfo> out;
    for (const auto& row : rows) {
        if (row.empty() || !row[0]) continue;
        std::string name = GrantParser::normalize(*row[0]);
        // These three are not ordinary privileges to pick: parse turns them into a flag, nothing
        // at all, or an unsupported line.
        if (name == "GRANT OPTION" || name == "USAGE" || name == "PROXY") continue;
        auto cell = [&](std::size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); };
        out.push_back({std::move(name), cell(1), cell(2)});
    }
    return out;
}

}  // namespace quarn
