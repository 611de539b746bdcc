/*
 * Points a source design at an existing target table and lists in words how two designs differ.
 * retarget copies the source and replaces only the schema, the literal mode and the original
 * names, so that alterSQL, called on the result with the target, turns the target into the source.
 * describe pairs elements by their current names and ignores original names.
 */
#include "core/schema/table_retarget.h"

#include <unordered_map>

#include "platform/text_join.h"
#include "platform/unicode_text.h"

namespace quarn::SchemaCompare {
namespace {

const std::string arrow = " \u2192 ";  // RIGHTWARDS ARROW
const std::string minus = "\u2212 ";   // MINUS SIGN

template <class Element>
const Element* exactlyNamed(const std::vector<Element>& list, const std::string& name) {
    for (auto& e : list)
        if (e.name == name) return &e;
    return nullptr;
}

// The server does not distinguish column names by letter case, so ID and id count as one column.
const ColumnDef* correspondingColumn(const std::vector<ColumnDef>& list, const std::string& name) {
    for (auto& c : list)
        if (platform::equalsIgnoringCase(c.name, name)) return &c;
    return nullptr;
}

}  // namespace

TableDesign retarget(const TableDesign& source, const TableDesign& target) {
    TableDesign out = source;
    out.schema = target.schema;
    // `name` stays the source's; where it differs from the target's, alterSQL adds a RENAME TO.
    out.originalName = target.name;
    out.literalMode = target.literalMode;  // the statements run where the target is
    // First target column of each lower-cased name.
    std::unordered_map<std::string, std::string> targetColumns;
    for (auto& c : target.columns) targetColumns.try_emplace(platform::lowercased(c.name), c.name);
    for (auto& c : out.columns) {
        auto found = targetColumns.find(platform::lowercased(c.name));
        // The target's own spelling is stored because alterSQL compares names exactly: source "ID"
        // over target "id" gets "id". With no match, the source's original name must be cleared,
        // so that the column is added as new.
        c.originalName =
            found == targetColumns.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    for (auto& i : out.indexes) {
        const IndexDef* t = exactlyNamed(target.indexes, i.name);
        i.originalName = t ? std::optional<std::string>(t->name) : std::nullopt;
    }
    for (auto& k : out.foreignKeys) {
        const ForeignKeyDef* t = exactlyNamed(target.foreignKeys, k.name);
        k.originalName = t ? std::optional<std::string>(t->name) : std::nullopt;
    }
    return out;
}

std::vector<std::string> describe(const TableDesign& before, const TableDesign& after) {
    std::vector<std::string> lines;
    for (auto& a : after.columns) {
        // The whole definition is compared but only the types are shown, so a changed default on
        // an int column reads "int → int (attributes)".
        const ColumnDef* b = correspondingColumn(before.columns, a.name);
        if (!b)
            lines.push_back("+ column " + a.name + " " + a.type);
        else if (b->definition() != a.definition())
            lines.push_back("~ column " + a.name + ": " + b->type + arrow + a.type +
                            (b->type == a.type ? " (attributes)" : ""));
    }
    for (auto& b : before.columns)
        if (!correspondingColumn(after.columns, b.name))
            lines.push_back(minus + "column " + b.name + " (data in it is lost)");

    for (auto& a : after.indexes) {
        const IndexDef* b = exactlyNamed(before.indexes, a.name);
        if (!b)
            lines.push_back("+ index " + a.name + " (" + platform::joined(a.columns, ", ") + ")");
        else if (b->kind != a.kind || !b->sameKeyParts(a))
            lines.push_back("~ index " + a.name);
    }
    for (auto& b : before.indexes)
        if (!exactlyNamed(after.indexes, b.name)) lines.push_back(minus + "index " + b.name);

    for (auto& a : after.foreignKeys) {
        const ForeignKeyDef* b = exactlyNamed(before.foreignKeys, a.name);
        if (!b)
            lines.push_back("+ foreign key " + a.name + arrow + a.refTable);
        else if (!b->sameShape(a))
            lines.push_back("~ foreign key " + a.name);
    }
    for (auto& b : before.foreignKeys)
        if (!exactlyNamed(after.foreignKeys, b.name)) lines.push_back(minus + "foreign key " + b.name);

    if (before.engine != after.engine) lines.push_back("~ engine " + before.engine + arrow + after.engine);
    if (before.charset != after.charset || before.collation != after.collation)
        lines.push_back("~ charset " + before.charset + arrow + after.charset);
    if (before.comment != after.comment) lines.push_back("~ comment");
    // Two equal designs reach this line as well, so a caller must already know that they differ
    // for the text to be true.
    if (lines.empty()) lines.push_back("~ column order");
    return lines;
}

}  // namespace quarn::SchemaCompare
