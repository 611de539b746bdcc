/*
 * Fills default-constructed ColumnDef, IndexDef and ForeignKeyDef values from the arguments and
 * leaves unnamed fields at their own defaults; the loaded column and index builders call the fresh
 * ones first.
 */
#pragma once
// Short ways to make design elements in tests: "fresh" ones as added in the designer (no original
// name), "loaded" ones as read from a server (the original name is the name).
#include <string>
#include <vector>

#include "core/schema/column_defs.h"

namespace quarn::test {

inline ColumnDef freshColumn(std::string name, std::string type, bool nullable = false,
                             ColumnDef::DefaultValue def = ColumnDef::DefaultValue::none()) {
    ColumnDef c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.nullable = nullable;
    c.defaultValue = std::move(def);
    return c;
}
inline ColumnDef loadedColumn(std::string name, std::string type, bool nullable = false,
                              ColumnDef::DefaultValue def = ColumnDef::DefaultValue::none()) {
    ColumnDef c = freshColumn(std::move(name), std::move(type), nullable, std::move(def));
    // Copies from c.name because the parameter has already been moved from.
    c.originalName = c.name;
    return c;
}

// Parts go with columns by position. Leaving them out means whole columns in ascending order.
inline IndexDef freshIndex(IndexDef::Kind kind, std::string name, std::vector<std::string> columns,
                           std::vector<IndexDef::Part> parts = {}) {
    IndexDef i;
    i.kind = kind;
    i.name = std::move(name);
    i.columns = std::move(columns);
    i.parts = std::move(parts);
    return i;
}
inline IndexDef loadedIndex(IndexDef::Kind kind, std::string name, std::vector<std::string> columns) {
    IndexDef i = freshIndex(kind, std::move(name), std::move(columns));
    i.originalName = i.name;
    return i;
}

// Only the delete action can be chosen here; onUpdate keeps the default of ForeignKeyDef.
inline ForeignKeyDef loadedKey(std::string name, std::vector<std::string> columns, std::string refTable,
                               std::vector<std::string> refColumns, std::string onDelete = "RESTRICT") {
    ForeignKeyDef k;
    // Has to come before the next line, which moves name away; in the other order originalName
    // would copy a moved-from string.
    k.originalName = name;
    k.name = std::move(name);
    k.columns = std::move(columns);
    k.refTable = std::move(refTable);
    k.refColumns = std::move(refColumns);
    k.onDelete = std::move(onDelete);
    return k;
}

}  // namespace quarn::test
