#pragma once
// What must be done to a target schema so that it has the tables, views, routines, triggers and
// events of a source schema: two snapshots compared into an ordered list of changes, each with its
// detail lines and statements, and a chosen list of changes turned into one script that runs on the
// target as written (foreign-key drops first and their re-creation last, views after the views
// they read, triggers in their firing order). Nothing the snapshots could not read, or whose kind
// the other side's account may not list, is dropped or created; such an object gets a change
// without statements whose detail line says why. Pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_codec.h"
#include "core/schema/schema_snapshot.h"
#include "core/schema/table_retarget.h"

namespace quarn {

struct SchemaChange {
    enum class Kind { table, view, procedure, function, trigger, event };
    enum class Action { create, alter, drop };

    Kind kind = Kind::table;
    std::string name;  // routines without the kind prefix
    Action action = Action::create;
    std::vector<std::string> details;
    std::vector<std::string>
        statements;  // in running order, no terminating semicolons; empty: nothing to run

    // kind + ":" + name
    std::string id() const;
    // A drop that runs, or a change that removes a column ("− column" detail line).
    bool isDestructive() const;

    bool operator==(const SchemaChange&) const = default;
};

QUARN_ENUM_TABLE(SchemaChange::Kind, {{SchemaChange::Kind::table, "table"},
                                      {SchemaChange::Kind::view, "view"},
                                      {SchemaChange::Kind::procedure, "procedure"},
                                      {SchemaChange::Kind::function, "function"},
                                      {SchemaChange::Kind::trigger, "trigger"},
                                      {SchemaChange::Kind::event, "event"}})
QUARN_ENUM_TABLE(SchemaChange::Action, {{SchemaChange::Action::create, "create"},
                                        {SchemaChange::Action::alter, "alter"},
                                        {SchemaChange::Action::drop, "drop"}})

std::string label(SchemaChange::Kind kind);

namespace SchemaCompare {

// The changes that turn the target into the source: drops of views and routines, table drops,
// table creates and alters, then views, procedures, functions, triggers and events.
std::vector<SchemaChange> diff(const SchemaSnapshot& source, const SchemaSnapshot& target);
// USE, foreign-key checks off, the changes' statements (foreign-key drops of every table first),
// checks on, then the foreign keys added; empty for no changes.
std::vector<std::string> script(const std::vector<SchemaChange>& changes, std::string_view target);
// Lower-cased, white space runs made one space, trimmed: the form bodies are compared in.
std::string squash(std::string_view text);

}  // namespace SchemaCompare

}  // namespace quarn

template <>
struct std::hash<quarn::SchemaChange> {
    std::size_t operator()(const quarn::SchemaChange& c) const noexcept;
};
