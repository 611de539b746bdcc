#pragma once
// Which privileges exist, at which level each can be granted, how they group and order for
// display, and the ready-made bundles the grant editor offers. Fixed data built once on first use
// (thread-safe) and pure functions over upper-case privilege names, compared exactly.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/admin/account_model.h"

namespace quarn {

struct PrivilegeInfo {
    std::string name;
    std::string context;
    std::string comment;
    bool isDynamic() const;
    bool operator==(const PrivilegeInfo&) const = default;
};

enum class PrivilegeGroup { data, structure, administration, dynamic };
std::string_view text(PrivilegeGroup group);
std::optional<PrivilegeGroup> privilegeGroup(std::string_view text);

namespace PrivilegeCatalog {

const std::vector<std::string>& data();
const std::vector<std::string>& structure();
const std::vector<std::string>& administration();
const std::set<std::string>& staticGlobal();
const std::set<std::string>& databaseLevel();
const std::set<std::string>& tableLevel();
const std::set<std::string>& routineLevel();
const std::vector<PrivilegeInfo>& fallback();

bool applies(std::string_view privilege, PrivilegeLevel level);
PrivilegeGroup group(std::string_view privilege);
std::vector<std::pair<PrivilegeGroup, std::vector<std::string>>> ordered(
    const std::vector<std::string>& names, PrivilegeLevel level);

// The rows of SHOW PRIVILEGES (Privilege, Context, Comment) as records; see grant_parser.cpp.
std::vector<PrivilegeInfo> parse(const std::vector<std::vector<std::optional<std::string>>>& showPrivileges);

}  // namespace PrivilegeCatalog

struct GrantPreset {
    std::string name;
    std::string detail;
    std::set<std::string> privileges;
    bool all = false;

    // The preset's privileges that apply at `level` and, when `known` is not empty, that the
    // server has.
    std::set<std::string> privilegesFor(PrivilegeLevel level, const std::set<std::string>& known) const;
    bool operator==(const GrantPreset&) const = default;

    static const GrantPreset& readOnly();
    static const GrantPreset& readWrite();
    static const GrantPreset& developer();
    static const GrantPreset& full();
    static const GrantPreset& backup();
    static const GrantPreset& monitoring();
    static const std::vector<GrantPreset>& database();
    static const std::vector<GrantPreset>& global();
};

}  // namespace quarn
