/*
 * Writes the SQL that creates a table from a design or turns a loaded table into an edited one.
 * For an ALTER, one collector per kind of element compares the two designs and appends to a shared
 * AlterClauses, whose lists alterSQL joins in a fixed order into at most two statements. Columns,
 * indexes and foreign keys are paired through the edited element's original name, so a rename is
 * not taken for a loss; carried constraints are paired by their whole text. Both designs are only
 * read.
 */
#include "core/schema/table_design.h"

#include <algorithm>
#include <unordered_set>

#include "core/schema/value_hash.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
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

// Null means that the edit dropped the loaded element. The pointer reaches into `edited`, so it
// holds only while that vector is unchanged.
template <class Element>
const Element* matching(const std::vector<Element>& edited, const std::string& loadedName) {
    for (auto& e : edited)
        if (e.originalName && *e.originalName == loadedName) return &e;
    return nullptr;
}

std::string literalOf(const std::string& text, std::optional<SQL::LiteralMode> mode) {
    return mode ? SQL::literal(text, *mode) : SQL::literal(text);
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
    // The copy brought the id of `created` with it; without a fresh one, two columns of the design
    // would share an id.
    updated.id = UUID::random();
    updated.name = "updated_at";
    updated.onUpdate = "CURRENT_TIMESTAMP";
    d.columns = {id, created, updated};
    // The server accepts an auto-increment column only if it is a key, so the table could not be
    // created without this index.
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
    if (!comment.empty()) out += " COMMENT=" + literalOf(comment, literalMode);
    if (!moreOptions.empty()) out += " " + SchemaSQL::fragment(moreOptions, literalMode);
    return out;
}

std::string TableDesign::createSQL() const {
    std::vector<std::string> clauses;
    clauses.reserve(columns.size() + indexes.size() + foreignKeys.size() + constraints.size());
    for (auto& c : columns) clauses.push_back(c.definition(literalMode));
    for (auto& i : indexes) clauses.push_back(i.definition(literalMode));
    for (auto& f : foreignKeys) clauses.push_back(f.definition());
    for (auto& c : constraints) clauses.push_back(SchemaSQL::fragment(c, literalMode));
    std::string out = "CREATE TABLE " + SQL::qualified(schema, name) + " (\n  " + joined(clauses, ",\n  ") +
                      "\n) " + options();
    if (!partitioning.empty()) out += "\n" + SchemaSQL::fragment(partitioning, literalMode);
    return out;
}

namespace {

// The clauses of one ALTER TABLE as they are gathered, in the order they are written.
struct AlterClauses {
    // alterSQL makes keyDrops a statement of its own and writes the rest as drops, columns,
    // indexAdds, keyAdds, options. `drops` mixes indexes, constraints and columns, and indexAdds
    // also takes added constraints.
    std::vector<std::string> keyDrops, keyAdds, drops, columns, indexAdds, options;
};

// A changed key yields a drop under its loaded name and an add with the edited definition. The two
// end up in different statements; a key missing from the edit yields only the drop.
void foreignKeyClauses(const TableDesign& edited, const TableDesign& loaded, AlterClauses& out) {
    for (auto& f : loaded.foreignKeys) {
        const ForeignKeyDef* e = matching(edited.foreignKeys, f.name);
        if (e && e->sameShape(f)) continue;
        out.keyDrops.push_back("DROP FOREIGN KEY " + SQL::ident(f.name));
        if (e) out.keyAdds.push_back("ADD " + e->definition());
    }
    // A key whose original name names no loaded key is new as well.
    for (auto& e : edited.foreignKeys)
        if (!namesAnyOf(e.originalName, loaded.foreignKeys)) out.keyAdds.push_back("ADD " + e.definition());
}

bool startsWith(const std::vector<std::string>& columns, const std::vector<std::string>& prefix) {
    // The size test must come first, or std::equal would read past the end of a shorter `columns`.
    // (a, b) starts with (a) but not with (b).
    return prefix.size() <= columns.size() && std::equal(prefix.begin(), prefix.end(), columns.begin());
}

// The plain index the server makes for a foreign key of `keys` that no index of `others` serves:
// a design that has the key but not that index still describes the same table.
bool isKeyIndex(const IndexDef& index, const std::vector<ForeignKeyDef>& keys,
                const std::vector<IndexDef>& others) {
    if (index.kind != IndexDef::Kind::index || !index.options.empty()) return false;
    for (std::size_t i = 0; i < index.columns.size(); ++i)
        if (index.part(i) != IndexDef::Part{}) return false;
    // `index` must come from one design and `keys` and `others` from the other: if `others` held
    // the index itself, it would serve the key and the answer would be false every time. For a key
    // on (a), an index on (a) passes unless `others` has one such as (a, b), which starts with the
    // key's columns.
    return std::any_of(keys.begin(), keys.end(), [&](const ForeignKeyDef& k) {
        return k.columns == index.columns &&
               std::none_of(others.begin(), others.end(),
                            [&](const IndexDef& o) { return startsWith(o.columns, k.columns); });
    });
}

void indexClauses(const TableDesign& edited, const TableDesign& loaded, AlterClauses& out) {
    for (auto& i : loaded.indexes) {
        const IndexDef* e = matching(edited.indexes, i.name);
        // The name is compared too, so a mere rename of an index becomes a drop and an add.
        if (e && e->kind == i.kind && e->sameKeyParts(i) && e->name == i.name && e->options == i.options)
            continue;
        // The edited design has a foreign key on these columns and no index of its own for it. The
        // server refuses to drop an index that a foreign key still needs, so it stays.
        if (!e && isKeyIndex(i, edited.foreignKeys, edited.indexes)) continue;
        out.drops.push_back(i.kind == IndexDef::Kind::primary ? "DROP PRIMARY KEY"
                                                              : "DROP INDEX " + SQL::ident(i.name));
        if (e) out.indexAdds.push_back("ADD " + e->definition(edited.literalMode));
    }
    for (auto& e : edited.indexes)
        if (!namesAnyOf(e.originalName, loaded.indexes) && !isKeyIndex(e, loaded.foreignKeys, loaded.indexes))
            out.indexAdds.push_back("ADD " + e.definition(edited.literalMode));
}

// The drop clause of a carried table constraint: by its name, or the system-time period.
std::optional<std::string> constraintDrop(const std::string& clause) {
    // The leading tokens decide: CONSTRAINT `c` CHECK (…) is dropped as constraint c, and PERIOD
    // FOR SYSTEM_TIME (…) as DROP PERIOD FOR SYSTEM_TIME.
    auto tokens = SQLLexer::tokens(clause, false);
    if (tokens.size() >= 2 && tokens[0].upper() == "CONSTRAINT")
        return "DROP CONSTRAINT " + SQL::ident(tokens[1].identifier());
    if (tokens.size() >= 3 && tokens[0].upper() == "PERIOD" && tokens[1].upper() == "FOR")
        return "DROP PERIOD FOR " + std::string(tokens[2].text);
    return std::nullopt;
}

// Any difference in a constraint's text makes it a drop of the old clause and an add of the new
// one. Adds go to indexAdds, which is written after the columns, so that a check can refer to a
// column added in the same statement.
void constraintClauses(const TableDesign& edited, const TableDesign& loaded, AlterClauses& out) {
    auto has = [](const std::vector<std::string>& list, const std::string& c) {
        return std::find(list.begin(), list.end(), c) != list.end();
    };
    for (auto& c : loaded.constraints)
        if (!has(edited.constraints, c))
            if (auto drop = constraintDrop(c)) out.drops.push_back(*drop);
    for (auto& c : edited.constraints)
        if (!has(loaded.constraints, c))
            out.indexAdds.push_back("ADD " + SchemaSQL::fragment(c, edited.literalMode));
}

bool isTextType(const std::string& type) {
    auto tokens = SQLLexer::tokens(type, false);
    if (tokens.empty()) return false;
    static const std::unordered_set<std::string> text{"CHAR",       "VARCHAR",  "TINYTEXT", "TEXT",
                                                      "MEDIUMTEXT", "LONGTEXT", "ENUM",     "SET",
                                                      "CHARACTER",  "NCHAR",    "NVARCHAR", "NATIONAL"};
    // The first word is enough: varchar(20) is found as VARCHAR, and "national varchar(20)" as
    // NATIONAL. The set is in capitals, hence upper().
    return text.contains(tokens[0].upper());
}

bool charsetChanges(const TableDesign& edited, const TableDesign& loaded) {
    return edited.charset != loaded.charset || edited.collation != loaded.collation;
}

// Whether the change of character set must spare columns with a collation of their own.
bool sparesColumns(const TableDesign& edited, const TableDesign& loaded) {
    return charsetChanges(edited, loaded) &&
           std::any_of(edited.columns.begin(), edited.columns.end(),
                       [](const ColumnDef& c) { return !c.collation.empty(); });
}

void columnClauses(const TableDesign& edited, const TableDesign& loaded, AlterClauses& out) {
    std::unordered_set<std::string> kept;
    std::vector<std::string> editedOrder;  // N
    for (auto& c : edited.columns)
        if (c.originalName) {
            kept.insert(*c.originalName);
            editedOrder.push_back(*c.originalName);
        }
    std::vector<std::string> loadedOrder;  // S
    for (auto& c : loaded.columns) {
        if (kept.contains(c.name))
            loadedOrder.push_back(c.name);
        else
            out.drops.push_back("DROP COLUMN " + SQL::ident(c.name));
    }
    // Gives -1 for an absent name; list positions start at 0, so the two cannot be confused.
    auto firstPosition = [](const std::vector<std::string>& list, const std::string& name) -> std::ptrdiff_t {
        auto at = std::find(list.begin(), list.end(), name);
        return at == list.end() ? -1 : at - list.begin();
    };
    const bool reordered = loadedOrder != editedOrder;
    const bool rewriteFollowers = sparesColumns(edited, loaded);

    for (std::size_t j = 0; j < edited.columns.size(); ++j) {
        const ColumnDef& c = edited.columns[j];
        // The neighbour is given by its edited name: clauses follow the edited order, so its own
        // rename or add has already been written.
        std::string position = j == 0 ? " FIRST" : " AFTER " + SQL::ident(edited.columns[j - 1].name);
        const ColumnDef* before = nullptr;
        if (c.originalName)
            for (auto& l : loaded.columns)
                if (l.name == *c.originalName) {
                    before = &l;
                    break;
                }
        // Both definitions are rendered with the edited design's literal mode, so that a differing
        // mode alone does not make a column look changed.
        std::string definition = c.definition(edited.literalMode);
        if (!before) {
            out.columns.push_back("ADD COLUMN " + definition + position);
            continue;
        }
        // Positions are counted among the kept columns only, so adding or dropping a column does
        // not make its neighbours count as moved. From a, b, c, d to a, c, b, d, b goes from 1 to
        // 2 and c from 2 to 1; only these two get a position, c AFTER a and then b AFTER c.
        bool moved = reordered && firstPosition(editedOrder, *c.originalName) !=
                                      firstPosition(loadedOrder, *c.originalName);
        // When only the table's default character set changes, existing columns keep their old
        // one. A text column that follows the table must therefore be rewritten even if its
        // definition text is the same.
        bool converted = rewriteFollowers && c.collation.empty() && isTextType(c.type);
        if (definition == before->definition(edited.literalMode) && !moved && !converted) continue;
        out.columns.push_back("CHANGE COLUMN " + SQL::ident(*c.originalName) + " " + definition +
                              (moved ? position : ""));
    }
}

void optionClauses(const TableDesign& edited, const TableDesign& loaded, AlterClauses& out) {
    if (edited.engine != loaded.engine) out.options.push_back("ENGINE=" + SchemaSQL::word(edited.engine));
    if (edited.comment != loaded.comment)
        out.options.push_back("COMMENT=" + literalOf(edited.comment, edited.literalMode));
    if (charsetChanges(edited, loaded)) {
        // CONVERT TO overrides every column's collation, even one set in the same statement.
        std::string convert =
            (sparesColumns(edited, loaded) ? "DEFAULT CHARACTER SET " : "CONVERT TO CHARACTER SET ") +
            SchemaSQL::word(edited.charset);
        if (!edited.collation.empty()) convert += " COLLATE " + SchemaSQL::word(edited.collation);
        out.options.push_back(convert);
    }
    if (edited.name != loaded.name)
        out.options.push_back("RENAME TO " + SQL::qualified(edited.schema, edited.name));
}

template <class List>
void append(std::vector<std::string>& to, const List& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

std::vector<std::string> TableDesign::alterSQL(const TableDesign& loaded) const {
    // Both statements address the table by its loaded name, since a new name takes effect only
    // through RENAME TO in the second.
    const std::string table = SQL::qualified(schema, loaded.name);
    AlterClauses parts;
    // Foreign keys go first and alone, so that what they depend on can change afterwards.
    foreignKeyClauses(*this, loaded, parts);
    // The order of these calls also sets the order within `drops`: indexes, then constraints, then
    // columns.
    indexClauses(*this, loaded, parts);
    constraintClauses(*this, loaded, parts);
    columnClauses(*this, loaded, parts);
    optionClauses(*this, loaded, parts);

    std::vector<std::string> result;
    if (!parts.keyDrops.empty())
        result.push_back("ALTER TABLE " + table + " " + joined(parts.keyDrops, ", "));
    // Drops come first so that a rebuilt index or constraint can take its old name again. Columns
    // precede index and key adds, which may refer to columns that are new or renamed in this
    // statement.
    std::vector<std::string> clauses = parts.drops;
    append(clauses, parts.columns);
    append(clauses, parts.indexAdds);
    append(clauses, parts.keyAdds);
    append(clauses, parts.options);
    if (!clauses.empty()) result.push_back("ALTER TABLE " + table + "\n  " + joined(clauses, ",\n  "));
    return result;
}

// The column test is the same as for `converted` in columnClauses, and the two must stay in step
// for the list to match the SQL.
std::vector<std::string> TableDesign::convertedColumns(const TableDesign& loaded) const {
    std::vector<std::string> out;
    if (!charsetChanges(*this, loaded)) return out;
    for (auto& c : columns)
        if (c.collation.empty() && isTextType(c.type)) out.push_back(c.name);
    return out;
}

std::vector<std::string> TableDesign::carried() const {
    std::vector<std::string> out;
    for (auto& c : columns)
        if (!c.attributes.empty()) out.push_back("column " + SQL::ident(c.name) + ": " + c.attributes);
    for (auto& i : indexes)
        if (!i.options.empty()) out.push_back("index " + SQL::ident(i.name) + ": " + i.options);
    for (auto& c : constraints) out.push_back("table: " + c);
    if (!moreOptions.empty()) out.push_back("table: " + moreOptions);
    if (!partitioning.empty()) out.push_back("table: " + partitioning);
    return out;
}

}  // namespace quarn

std::size_t std::hash<quarn::TableDesign>::operator()(const quarn::TableDesign& d) const noexcept {
    using quarn::schema_hash::add;
    // Takes in the same members that the defaulted operator== compares. A member added to
    // TableDesign must be added here by hand; if left out, designs that differ only in it would
    // share a hash.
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
    add(seed, d.constraints);
    add(seed, d.moreOptions);
    add(seed, d.partitioning);
    add(seed, d.notCarried);
    // The shift by one keeps an unset mode, hashed as 0, apart from a mode whose enum value is 0,
    // hashed as 1.
    add(seed, d.literalMode ? static_cast<int>(*d.literalMode) + 1 : 0);
    return seed;
}
