#include "core/schema/table_design.h"

#include <algorithm>
#include <unordered_set>

#include "core/schema/value_hash.h"
#include "core/sql/sql.h"
#include "platform/text_join.h"

namespace quarn {
namespace {

using platform::joined;

template <class Element>
bool namesAnyOf(const std::optional<std::string>& originalName, const std::vector<Element>& loaded) {
    if (!originalName) return false;
    return std::any_of(loaded.begin(), loaded.end(),
                       [&](const Element& e) { return e.name == *originalName; });
}

template <class Element>
const Element* matching(const std::vector<Element>& edited, const std::string& loadedName) {
    for (auto& e : edited)
        if (e.originalName && *e.originalName == loadedName) return &e;
    return nullptr;
}

}  // namespace

TableDesign TableDesign::starter(const std::string& schema) {
    TableDesign d;
    d.schema = schema;
    d.name = "new_table";
    ColumnDef id;
    id.name = "id";
    id.type = "bigint unsigned";
    id.nullable = false;
    id.autoIncrement = true;
    ColumnDef created;
    created.name = "created_at";
    created.type = "timestamp";
    created.nullable = false;
    created.defaultValue = ColumnDef::DefaultValue::expression("CURRENT_TIMESTAMP");
    ColumnDef updated = created;
    updated.id = UUID::random();
    updated.name = "updated_at";
    updated.onUpdate = "CURRENT_TIMESTAMP";
    d.columns = {id, created, updated};
    IndexDef primary;
    primary.name = "PRIMARY";
    primary.kind = IndexDef::Kind::primary;
    primary.columns = {"id"};
    d.indexes = {primary};
    return d;
}

std::string TableDesign::options() const {
    std::string out = "ENGINE=" + SchemaSQL::word(engine) + " DEFAULT CHARSET=" + SchemaSQL::word(charset);
    if (!collation.empty()) out += " COLLATE=" + SchemaSQL::word(collation);
    if (!comment.empty()) out += " COMMENT=" + SQL::literal(comment);
    return out;
}

std::string TableDesign::createSQL() const {
    std::vector<std::string> clauses;
    clauses.reserve(columns.size() + indexes.size() + foreignKeys.size());
    for (auto& c : columns) clauses.push_back(c.definition());
    for (auto& i : indexes) clauses.push_back(i.definition());
    for (auto& f : foreignKeys) clauses.push_back(f.definition());
    return "CREATE TABLE " + SQL::qualified(schema, name) + " (\n  " + joined(clauses, ",\n  ") + "\n) " +
           options();
}

std::vector<std::string> TableDesign::alterSQL(const TableDesign& loaded) const {
    const std::string table = SQL::qualified(schema, loaded.name);
    std::vector<std::string> result;

    // Foreign keys go first and alone, so that what they depend on can change afterwards.
    std::vector<std::string> keyDrops, keyAdds;
    for (auto& f : loaded.foreignKeys) {
        const ForeignKeyDef* e = matching(foreignKeys, f.name);
        if (e && e->sameShape(f)) continue;
        keyDrops.push_back("DROP FOREIGN KEY " + SQL::ident(f.name));
        if (e) keyAdds.push_back("ADD " + e->definition());
    }
    // A key whose original name names no loaded key is new as well.
    for (auto& e : foreignKeys)
        if (!namesAnyOf(e.originalName, loaded.foreignKeys)) keyAdds.push_back("ADD " + e.definition());
    if (!keyDrops.empty()) result.push_back("ALTER TABLE " + table + " " + joined(keyDrops, ", "));

    std::vector<std::string> clauses, indexAdds;
    for (auto& i : loaded.indexes) {
        std::string drop =
            i.kind == IndexDef::Kind::primary ? "DROP PRIMARY KEY" : "DROP INDEX " + SQL::ident(i.name);
        const IndexDef* e = matching(indexes, i.name);
        if (e && e->kind == i.kind && e->sameKeyParts(i) && e->name == i.name) continue;
        clauses.push_back(drop);
        if (e) indexAdds.push_back("ADD " + e->definition());
    }
    for (auto& e : indexes)
        if (!namesAnyOf(e.originalName, loaded.indexes)) indexAdds.push_back("ADD " + e.definition());

    std::unordered_set<std::string> kept;
    std::vector<std::string> editedOrder;  // N
    for (auto& c : columns)
        if (c.originalName) {
            kept.insert(*c.originalName);
            editedOrder.push_back(*c.originalName);
        }
    std::vector<std::string> loadedOrder;  // S
    for (auto& c : loaded.columns) {
        if (kept.contains(c.name))
            loadedOrder.push_back(c.name);
        else
            clauses.push_back("DROP COLUMN " + SQL::ident(c.name));
    }
    auto firstPosition = [](const std::vector<std::string>& list, const std::string& name) -> std::ptrdiff_t {
        auto at = std::find(list.begin(), list.end(), name);
        return at == list.end() ? -1 : at - list.begin();
    };
    const bool reordered = loadedOrder != editedOrder;

    for (std::size_t j = 0; j < columns.size(); ++j) {
        const ColumnDef& c = columns[j];
        std::string position = j == 0 ? " FIRST" : " AFTER " + SQL::ident(columns[j - 1].name);
        const ColumnDef* before = nullptr;
        if (c.originalName)
            for (auto& l : loaded.columns)
                if (l.name == *c.originalName) {
                    before = &l;
                    break;
                }
        if (!before) {
            clauses.push_back("ADD COLUMN " + c.definition() + position);
            continue;
        }
        bool moved = reordered && firstPosition(editedOrder, *c.originalName) !=
                                      firstPosition(loadedOrder, *c.originalName);
        std::string definition = c.definition();
        if (definition == before->definition() && !moved) continue;
        clauses.push_back("CHANGE COLUMN " + SQL::ident(*c.originalName) + " " + definition +
                          (moved ? position : ""));
    }

    clauses.insert(clauses.end(), indexAdds.begin(), indexAdds.end());
    clauses.insert(clauses.end(), keyAdds.begin(), keyAdds.end());
    if (engine != loaded.engine) clauses.push_back("ENGINE=" + SchemaSQL::word(engine));
    if (comment != loaded.comment) clauses.push_back("COMMENT=" + SQL::literal(comment));
    if (charset != loaded.charset || collation != loaded.collation) {
        std::string convert = "CONVERT TO CHARACTER SET " + SchemaSQL::word(charset);
        if (!collation.empty()) convert += " COLLATE " + SchemaSQL::word(collation);
        clauses.push_back(convert);
    }
    if (name != loaded.name) clauses.push_back("RENAME TO " + SQL::qualified(schema, name));
    if (!clauses.empty()) result.push_back("ALTER TABLE " + table + "\n  " + joined(clauses, ",\n  "));
    return result;
}

}  // namespace quarn

std::size_t std::hash<quarn::TableDesign>::operator()(const quarn::TableDesign& d) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, d.schema);
    add(seed, d.originalName);
    add(seed, d.name);
    add(seed, d.columns);
    add(seed, d.indexes);
    add(seed, d.foreignKeys);
    add(seed, d.engine);
    add(seed, d.charset);
    add(seed, d.collation);
    add(seed, d.comment);
    return seed;
}
