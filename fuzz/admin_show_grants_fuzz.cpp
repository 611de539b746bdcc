// SHOW GRANTS text of any shape: every line reads as a scope grant, roles or an unsupported line
// without crashing; the merged grants keep their promises (scopes sorted and unique, roles never
// empty, unsupported lines kept unchanged), the grantee reader and SHOW PRIVILEGES rows never fail,
// and a scope read back always writes SQL whose names are quoted.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/admin/grant_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    std::size_t unsupported = 0;
    for (const auto& line : lines) {
        auto parsed = quarn::GrantParser::parse(line);
        if (auto* r = std::get_if<quarn::GrantParser::Line::Roles>(&parsed.value)) {
            if (r->roles.empty()) std::abort();
        } else if (auto* s = std::get_if<quarn::GrantParser::Line::Scope>(&parsed.value)) {
            for (const auto& p : s->grant.privileges)
                if (p.empty()) std::abort();
            const std::string sql = s->grant.scope.sql();
            if (s->grant.scope.level() != quarn::PrivilegeLevel::global && sql.find('`') == std::string::npos)
                std::abort();
            (void)s->grant.scope.label();
        } else {
            ++unsupported;
        }
        (void)quarn::GrantParser::grantee(line);
        (void)quarn::AccountName::parseUnquoted(line);
    }
    auto merged = quarn::AccountGrants::parse(lines);
    if (merged.unsupported.size() != unsupported) std::abort();
    for (std::size_t i = 0; i + 1 < merged.scopes.size(); ++i) {
        if (merged.scopes[i + 1].scope < merged.scopes[i].scope) std::abort();
        if (merged.scopes[i + 1].scope == merged.scopes[i].scope) std::abort();
    }
    for (std::size_t i = 0; i + 1 < merged.roles.size(); ++i)
        if (merged.roles[i + 1].role < merged.roles[i].role) std::abort();
    (void)quarn::AccountGrants::parse(lines, quarn::AccountName{"u", "%"});

    std::vector<std::vector<std::optional<std::string>>> rows;
    for (const auto& line : lines) {
        std::vector<std::optional<std::string>> row;
        std::size_t start = 0;
        while (row.size() < 4) {
            std::size_t tab = line.find('\t', start);
            std::string cell = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            row.push_back(cell == "NULL" ? std::nullopt : std::optional<std::string>(cell));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    (void)quarn::PrivilegeCatalog::parse(rows);
    return 0;
}
