/*
 * Compares two schema snapshots and produces the changes, with their statements, that would bring
 * the target in line with the source. diff() collects changes for tables, views and creation texts
 * in one Comparison, then ordered() sorts them so that views follow the views they read and
 * triggers keep their firing order. script() finally spreads the statements over three phases
 * around the foreign keys. Where one side could not be read or listed in full, a change may carry
 * a reason and no statements: it is reported, but nothing runs for it.
 */
#include "core/schema/schema_compare.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/schema/row_cells.h"
#include "core/schema/schema_objects.h"
#include "core/schema/value_hash.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "platform/unicode_text.h"

namespace quarn {
namespace {

using Kind = SchemaChange::Kind;
using Action = SchemaChange::Action;
using schema_rows::upperASCII;

// isDestructive() recognises a lost column by this opening of a detail line. It is the minus sign
// U+2212, not an ASCII hyphen, so the wording of the details and this text must change together.
const std::string minusColumn = "\u2212 column";

std::string plural(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A design as the server gave it: every element's original name is its name.
TableDesign asLoaded(TableDesign d) {
    d.originalName = d.name;
    for (auto& c : d.columns) c.originalName = c.name;
    for (auto& i : d.indexes) i.originalName = i.name;
    for (auto& k : d.foreignKeys) k.originalName = k.name;
    return d;
}

std::string onlyIn(const std::string& target) { return "Only exists in " + target; }
// This reason and the two after it go into changes without statements.
const char* const notReadSource =
    "Not dropped: the source's definition could not be read (no privilege to show it)";
const char* const notReadTarget =
    "Not compared: the target's definition could not be read (no privilege to show it)";
const char* const notReadCreate =
    "Not created: the source's definition could not be read (no privilege to show it)";
// A kind the other side's account may not list: its objects there may exist unseen.
std::string notListed(const char* side, const std::string& kind) {
    // Tables and views are worded apart because it is grants on single tables that hide the rest,
    // not one missing privilege on the schema.
    if (kind == "table" || kind == "view")
        return std::string("Not compared: the ") + side + "'s account may not list all its " + kind +
               "s (it holds grants on single tables only)";
    // What is neither trigger nor event here is a function or procedure, and both come under the
    // same routine privileges.
    const std::string privilege = kind == "trigger" ? "TRIGGER"
                                  : kind == "event" ? "EVENT"
                                                    : "EXECUTE, ALTER ROUTINE or CREATE ROUTINE";
    const std::string what = kind == "trigger" || kind == "event" ? kind + "s" : "routines";
    return std::string("Not compared: the ") + side + "'s account may not list its " + what + " (no " +
           privilege + " privilege on the schema)";
}
std::string cutList(const std::string& kind) {
    return "Not dropped: the list of " + kind +
           "s was cut at its row limit, so this one may exist on the other side";
}

// Source and target names paired: exact names first, then, on a target that ignores letter case,
// the first unpaired target name equal ignoring case.
struct Pair {
    std::optional<std::string> source, target;
    // At least one side must be set, or this dereferences an empty optional. The source's spelling
    // wins when both are.
    const std::string& name() const { return source ? *source : *target; }
};
// The result has one entry for a matched couple or a lone name, sorted by Pair::name(). Exact
// matches are settled first: with Orders and orders in the source and orders in the target, the
// two orders pair and Orders stays alone, although it sorts before orders and would otherwise take
// it.
template <class Map>
std::vector<Pair> paired(const Map& source, const Map& target, bool ignoreCase) {
    std::map<std::string, Pair> byName;
    std::set<std::string> taken;
    std::vector<std::string> unpaired;
    for (auto& [name, _] : source) {
        if (target.count(name)) {
            byName[name] = Pair{name, name};
            taken.insert(name);
        } else {
            unpaired.push_back(name);
        }
    }
    std::unordered_map<std::string, std::vector<std::string>> folded;
    if (ignoreCase)
        for (auto& [name, _] : target)
            if (!taken.count(name)) folded[platform::lowercased(name)].push_back(name);
    for (auto& name : unpaired) {
        Pair p{name, std::nullopt};
        if (ignoreCase) {
            // Target names that fold alike queue up in name order, and a source name takes the
            // front one. Removing it keeps a target name from being paired twice.
            auto& candidates = folded[platform::lowercased(name)];
            if (!candidates.empty()) {
                p.target = candidates.front();
                candidates.erase(candidates.begin());
                taken.insert(*p.target);
            }
        }
        byName[name] = p;
    }
    // This cannot overwrite an entry: a target name that also stands in the source was paired in
    // the first loop.
    for (auto& [name, _] : target)
        if (!taken.count(name)) byName[name] = Pair{std::nullopt, name};
    std::vector<Pair> out;
    out.reserve(byName.size());
    for (auto& [_, p] : byName) out.push_back(std::move(p));
    return out;
}

// A closed set of option words; anything else is not written.
std::optional<std::string> oneOf(const std::string& value, std::initializer_list<const char*> words) {
    // The word returned is the one from the list, not the caller's text, so what reaches the
    // statement unquoted is one of the fixed words.
    std::string up = upperASCII(value);
    for (const char* w : words)
        if (up == w) return std::string(w);
    return std::nullopt;
}

// OR REPLACE lets one statement serve new and changed views alike. No DEFINER clause is written,
// so the server takes the account that runs the statement as the definer.
std::string createView(const std::string& qualified, const std::string& body,
                       const SchemaSnapshot::ViewOptions* options) {
    std::string out = "CREATE OR REPLACE";
    std::string tail;
    if (options) {
        if (auto a = oneOf(options->algorithm, {"UNDEFINED", "MERGE", "TEMPTABLE"}))
            out += " ALGORITHM=" + *a;
        if (auto s = oneOf(options->security, {"DEFINER", "INVOKER"})) out += " SQL SECURITY " + *s;
        // The check option is held back in tail because the grammar wants it after the body, while
        // the other two options stand before VIEW. A value such as NONE writes no clause.
        if (auto c = oneOf(options->checkOption, {"CASCADED", "LOCAL"}))
            tail = " WITH " + *c + " CHECK OPTION";
    }
    return out + " VIEW " + qualified + " AS " + body + tail;
}

// The option lines of two views; an option one side does not know is not compared.
std::vector<std::string> optionDifferences(const SchemaSnapshot::ViewOptions* before,
                                           const SchemaSnapshot::ViewOptions* after) {
    std::vector<std::string> out;
    if (!before || !after) return out;
    auto line = [&](const char* what, const std::string& a, const std::string& b) {
        // Called with the target's options as before and the source's as after, so a line reads
        // from the present value to the coming one: "~ sql security DEFINER → INVOKER". Letter
        // case alone makes no difference.
        if (!a.empty() && !b.empty() && upperASCII(a) != upperASCII(b))
            out.push_back(std::string("~ ") + what + " " + a + " \u2192 " + b);
    };
    line("algorithm", before->algorithm, after->algorithm);
    line("sql security", before->security, after->security);
    line("check option", before->checkOption, after->checkOption);
    return out;
}

// Drops of other objects come first, then drops of tables, then creates and alters by the numeric
// value of their kind. The order of the Kind enumerators is therefore the order of the result, and
// other code counts on it: ordered() takes rank 3 for views, orderTriggers() takes rank 6 for
// triggers.
int rank(const SchemaChange& c) {
    if (c.action == Action::drop) return c.kind == Kind::table ? 1 : 0;
    return 2 + static_cast<int>(c.kind);
}

// The names a text refers to: its words and quoted identifiers.
std::unordered_set<std::string> referencedNames(const std::string& text) {
    std::unordered_set<std::string> out;
    SQLLexer::Scanner scanner(text);
    SQLToken t;
    while (scanner.next(t))
        if (t.kind == SQLToken::Kind::quotedIdent || t.kind == SQLToken::Kind::word)
            out.insert(t.identifier());
    return out;
}

// Views in an order where each comes after the views of the same block it reads; otherwise by name.
void orderByDependency(std::vector<SchemaChange>& block, const SchemaSnapshot& source) {
    const std::size_t n = block.size();
    if (n < 2) return;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) index[block[i].name] = i;
    std::vector<std::vector<std::size_t>> readers(n);
    std::vector<std::size_t> pending(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        auto body = source.views.find(block[i].name);
        // A view whose body was not read has no known dependencies and waits for nothing.
        if (body == source.views.end()) continue;
        for (auto& name : referencedNames(body->second)) {
            auto at = index.find(name);
            // Names outside the block need no waiting, and a view that mentions its own name must
            // not wait for itself.
            if (at == index.end() || at->second == i) continue;
            readers[at->second].push_back(i);
            ++pending[i];
        }
    }
    // The block arrives sorted by name, so taking the smallest ready position yields name order
    // wherever dependencies leave a choice.
    std::set<std::size_t> ready;  // positions keep the name order
    for (std::size_t i = 0; i < n; ++i)
        if (pending[i] == 0) ready.insert(i);
    std::vector<SchemaChange> out;
    std::vector<bool> placed(n, false);
    while (out.size() < n) {
        if (ready.empty()) {  // a cycle: the rest by name
            // Releasing everything still unplaced guarantees that the loop ends: from here on
            // ready holds the whole rest.
            for (std::size_t i = 0; i < n; ++i)
                if (!placed[i]) ready.insert(i);
        }
        std::size_t i = *ready.begin();
        ready.erase(ready.begin());
        if (placed[i]) continue;
        placed[i] = true;
        out.push_back(std::move(block[i]));
        // A view released by the cycle step may see its count reach zero after it was placed; the
        // placed test keeps it from being put out twice.
        for (std::size_t r : readers[i])
            if (--pending[r] == 0 && !placed[r]) ready.insert(r);
    }
    block = std::move(out);
}

using Group = std::tuple<std::string, std::string, std::string>;
// Triggers have a firing order among themselves only when table, timing and event agree. Timing
// and event are upper-cased so both snapshots form the same key.
Group groupOf(const SchemaSnapshot::TriggerOrder& o) {
    return {o.table, upperASCII(o.timing), upperASCII(o.event)};
}

// The CREATE TRIGGER text with its place among its group's triggers written after FOR EACH ROW.
std::string placing(const std::string& text, const std::string& clause) {
    auto tokens = SQLLexer::tokens(text, false);
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens[i].upper() != "FOR" || tokens[i + 1].upper() != "EACH" || tokens[i + 2].upper() != "ROW")
            continue;
        // The text is cut by token offsets, so spacing and comments outside the clause survive. A
        // FOLLOWS or PRECEDES already there is replaced together with the trigger name after it:
        // FOR EACH ROW FOLLOWS `a` SET ... with the clause PRECEDES `c` becomes FOR EACH ROW
        // PRECEDES `c` SET ... A text without FOR EACH ROW comes back unchanged.
        std::size_t from = tokens[i + 2].offset + tokens[i + 2].text.size(), to = from;
        if (i + 4 < tokens.size() &&
            (tokens[i + 3].upper() == "FOLLOWS" || tokens[i + 3].upper() == "PRECEDES"))
            to = tokens[i + 4].offset + tokens[i + 4].text.size();
        return text.substr(0, from) + " " + clause + text.substr(to);
    }
    return text;
}

// Triggers keep their firing order: a kept trigger out of order with the kept ones before it is
// re-created, and each created trigger names its neighbour with FOLLOWS or PRECEDES.
void orderTriggers(std::vector<SchemaChange>& changes, const SchemaSnapshot& source,
                   const SchemaSnapshot& target) {
    std::map<Group, std::vector<std::pair<std::int64_t, std::string>>> sourceGroups, targetGroups;
    // A source trigger takes part only if its text is known, since it may have to be created from
    // it.
    for (auto& [name, o] : source.triggers)
        if (source.routines.count("trigger:" + name))
            sourceGroups[groupOf(o)].push_back({o.actionOrder, name});
    // An unreadable target trigger counts too: it exists there and holds a place in the firing
    // order.
    for (auto& [name, o] : target.triggers)
        if (target.routines.count("trigger:" + name) || target.unreadable.count("trigger:" + name))
            targetGroups[groupOf(o)].push_back({o.actionOrder, name});
    for (auto* groups : {&sourceGroups, &targetGroups})
        for (auto& [_, list] : *groups) std::sort(list.begin(), list.end());

    // Positions are stored rather than pointers, because the loop below appends to changes.
    std::unordered_map<std::string, std::size_t> changeOf;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].kind == Kind::trigger) changeOf[changes[i].name] = i;

    // Kept triggers out of order become alters.
    for (auto& [group, list] : sourceGroups) {
        auto targetList = targetGroups.find(group);
        if (targetList == targetGroups.end()) continue;
        std::int64_t last = -1;
        for (auto& [_, name] : list) {
            // A trigger that already has a change is left out: it is either placed later or just
            // reported.
            if (changeOf.count(name)) continue;
            auto t = target.triggers.find(name);
            if (t == target.triggers.end() || groupOf(t->second) != group) continue;
            // last is the highest target order met so far along the source's order. If the source
            // fires a, b, c and the target has a = 1, b = 3, c = 2, then a and b pass and c, with
            // 2 after 3, is the one made again.
            if (t->second.actionOrder > last) {
                last = t->second.actionOrder;
                continue;
            }
            // The look-up cannot fail, as sourceGroups holds only triggers that have a text.
            auto text = source.routines.find("trigger:" + name);
            changeOf[name] = changes.size();
            changes.push_back({Kind::trigger,
                               name,
                               Action::alter,
                               {"Firing order differs"},
                               {drop(ObjectKind::trigger, target.schema, name), text->second}});
        }
    }

    // The target's live order of each group as the script goes: drops that run come first.
    std::map<Group, std::vector<std::string>> live;
    // A drop without statements leaves its trigger on the target, so that one stays in the live
    // order.
    for (auto& [group, list] : targetGroups)
        for (auto& [_, name] : list) {
            auto c = changeOf.find(name);
            if (c != changeOf.end() && changes[c->second].action == Action::drop &&
                !changes[c->second].statements.empty())
                continue;
            live[group].push_back(name);
        }
    // Plays the script forward group by group in source order, keeping live in step with what the
    // server would hold. The clauses are right only if the statements run in this same order,
    // which the sort at the end of the function ensures.
    for (auto& [group, list] : sourceGroups) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string& name = list[i].second;
            auto c = changeOf.find(name);
            if (c == changeOf.end()) continue;
            SchemaChange& change = changes[c->second];
            if (change.statements.empty() || change.action == Action::drop) continue;
            // An altered trigger is dropped before it is created again, so it must leave the live
            // order first or it could be named as its own neighbour. It leaves the group it has on
            // the target, which may differ from its new one.
            if (auto t = target.triggers.find(name);
                t != target.triggers.end() && change.action == Action::alter)
                std::erase(live[groupOf(t->second)], name);
            auto& order = live[group];
            std::string clause;
            std::size_t at = 0;
            // A trigger with a predecessor in the source follows it; the first one goes before
            // whatever fires first now. With a, b, c in the source and a, c live, b gets FOLLOWS
            // `a` and live becomes a, b, c. In an empty group no clause is needed.
            if (i > 0) {
                const std::string& previous = list[i - 1].second;
                auto p = std::find(order.begin(), order.end(), previous);
                clause = "FOLLOWS " + SQL::ident(previous);
                at = p == order.end() ? order.size() : static_cast<std::size_t>(p - order.begin()) + 1;
            } else if (!order.empty()) {
                clause = "PRECEDES " + SQL::ident(order.front());
            }
            // The creation text is the last statement, also for an alter, where the drop stands
            // before it.
            if (!clause.empty()) change.statements.back() = placing(change.statements.back(), clause);
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(at, order.size())), name);
        }
    }

    // Within the block of created and altered triggers: by group and firing order.
    auto key = [&](const SchemaChange& c) {
        auto o = source.triggers.find(c.name);
        if (o == source.triggers.end()) return std::make_tuple(Group{}, std::int64_t{0}, c.name);
        return std::make_tuple(groupOf(o->second), o->second.actionOrder, c.name);
    };
    // Alters made in this function were appended at the end, so the trigger block has to be
    // gathered again before it is sorted. Both partitions are stable and leave the order of the
    // views and the other changes as it was.
    auto first = std::stable_partition(changes.begin(), changes.end(),
                                       [](const SchemaChange& c) { return rank(c) < 6; });
    auto last =
        std::stable_partition(first, changes.end(), [](const SchemaChange& c) { return rank(c) == 6; });
    std::stable_sort(first, last,
                     [&](const SchemaChange& a, const SchemaChange& b) { return key(a) < key(b); });
}

// The statements of a table present on both sides: foreign-key drops, the other clauses, the
// foreign keys added, each its own statement so the script can run the first and last groups apart.
std::vector<std::string> tableStatements(const TableDesign& retargeted, const TableDesign& target) {
    TableDesign loaded = asLoaded(target);
    // The difference is computed twice: withoutKeys keeps the target's own keys and so yields the
    // column, index and option clauses, onlyKeys changes nothing but the keys.
    TableDesign withoutKeys = retargeted;
    withoutKeys.foreignKeys = loaded.foreignKeys;
    TableDesign onlyKeys = loaded;
    onlyKeys.foreignKeys = retargeted.foreignKeys;
    std::vector<std::string> keys = onlyKeys.alterSQL(loaded);
    std::vector<std::string> main = withoutKeys.alterSQL(loaded);
    std::vector<std::string> out;
    std::string add;
    // The clause statement starts its clauses on a new line; the drops follow the name on one line.
    const std::string clauses = "ALTER TABLE " + SQL::qualified(loaded.schema, loaded.name) + "\n";
    for (auto& k : keys) {
        // The newline after the table name tells the statement that adds keys from those that drop
        // them. This depends on how alterSQL() lays out its text, so the two must stay in step.
        if (k.starts_with(clauses))
            add = k;
        else
            out.push_back(k);
    }
    out.insert(out.end(), main.begin(), main.end());
    if (!add.empty()) out.push_back(add);
    return out;
}

// Columns whose definition a retargeted design changes, lower-cased.
std::unordered_set<std::string> changedColumns(const TableDesign& retargeted, const TableDesign& target) {
    std::unordered_set<std::string> out;
    for (auto& c : retargeted.columns) {
        // A column without an original name is new and has no earlier definition to compare.
        // Target columns that the design no longer holds are not recorded here.
        if (!c.originalName) continue;
        for (auto& t : target.columns)
            if (t.name == *c.originalName) {
                if (t.definition() != c.definition()) out.insert(platform::lowercased(t.name));
                break;
            }
    }
    return out;
}

// One comparison under way: the two snapshots and the changes found so far.
struct Comparison {
    const SchemaSnapshot& source;
    const SchemaSnapshot& target;
    std::vector<SchemaChange> changes;

    const std::string& T() const { return target.schema; }
    std::string qualified(const std::string& name) const { return SQL::qualified(target.schema, name); }
    // A kind whose list was cut at its row limit on either side.
    bool incomplete(const std::string& kind) const {
        return source.incomplete.count(kind) || target.incomplete.count(kind);
    }
};

// The tables both sides have, the source's design retargeted onto the target's, by target name.
struct Retargeted {
    std::map<std::string, TableDesign> designs;
    // Lower-cased target table → the columns whose definition changes, lower-cased.
    std::unordered_map<std::string, std::unordered_set<std::string>> changed;
};
Retargeted retargetedTables(const Comparison& c, const std::vector<Pair>& pairs) {
    Retargeted out;
    for (auto& p : pairs) {
        if (!p.source || !p.target) continue;
        const TableDesign& t = c.target.tables.at(*p.target);
        TableDesign r = SchemaCompare::retarget(c.source.tables.at(*p.source), t);
        r.name = t.name;  // paired ignoring case: no rename
        // Taken before r is moved into the map. The key is lower-cased here because foreign keys
        // may spell the table differently, while designs keeps the target's exact name.
        out.changed[platform::lowercased(t.name)] = changedColumns(r, t);
        out.designs.emplace(*p.target, std::move(r));
    }
    return out;
}

// A key whose columns or referenced columns change is dropped first and added again last: it
// loses its original name, so the designer writes it as a new key.
void recreateTouchedKeys(Retargeted& tables) {
    // Needs the changed columns of every paired table, not just its own, and so runs after
    // retargetedTables() has finished. If customer.id changes its type, a key in orders that
    // references it is touched although orders itself stays the same.
    for (auto& [name, r] : tables.designs) {
        const auto& own = tables.changed[platform::lowercased(name)];
        for (auto& k : r.foreignKeys) {
            if (!k.originalName) continue;
            bool touched = std::any_of(k.columns.begin(), k.columns.end(),
                                       [&](auto& col) { return own.count(platform::lowercased(col)); });
            auto ref = tables.changed.find(platform::lowercased(k.refTable));
            // A key that names a schema is not looked up among these tables; its own columns can
            // still mark it as touched.
            if (k.refSchema.empty() && ref != tables.changed.end())
                touched = touched || std::any_of(k.refColumns.begin(), k.refColumns.end(), [&](auto& col) {
                              return ref->second.count(platform::lowercased(col));
                          });
            if (touched) k.originalName.reset();
        }
    }
}

SchemaChange droppedTable(const Comparison& c, const std::string& name) {
    // A table missing from the source counts as gone only when the source's list is known to be
    // whole. A limited account and a cut list are ruled out first, and either gives a drop that
    // runs nothing.
    if (c.source.unlisted.count("table"))
        return {Kind::table, name, Action::drop, {notListed("source", "table")}, {}};
    if (c.incomplete("table")) return {Kind::table, name, Action::drop, {cutList("table")}, {}};
    return {Kind::table, name, Action::drop, {onlyIn(c.T())}, {"DROP TABLE " + c.qualified(name)}};
}

// A new table is created without its foreign keys, which are added apart (they may reference
// tables created later).
SchemaChange createdTable(const Comparison& c, const TableDesign& s) {
    TableDesign d = s;
    d.schema = c.T();
    d.foreignKeys.clear();
    std::vector<std::string> statements{d.createSQL()};
    if (!s.foreignKeys.empty()) {
        std::string add = "ALTER TABLE " + c.qualified(s.name);
        // The comma goes before each clause but the first, so two keys give "ALTER TABLE ...", a
        // line with ADD and the first definition, a comma, and a line with ADD and the second.
        for (std::size_t i = 0; i < s.foreignKeys.size(); ++i)
            add += std::string(i ? ",\n  " : "\n  ") + "ADD " + s.foreignKeys[i].definition();
        statements.push_back(add);
    }
    return {
        Kind::table,
        s.name,
        Action::create,
        {plural(s.columns.size(), "column", "columns") + ", " + plural(s.indexes.size(), "index", "indexes") +
         ", " + plural(s.foreignKeys.size(), "foreign key", "foreign keys")},
        statements};
}

// The change of a table both sides have, or none when the designs need no statement.
std::optional<SchemaChange> alteredTable(const Comparison& c, const TableDesign& s, const TableDesign& t,
                                         const TableDesign& r) {
    std::vector<std::string> statements = tableStatements(r, t);
    if (statements.empty()) return std::nullopt;
    // Described from the target's present design to the retargeted one, so additions and losses
    // are told from the target's point of view.
    SchemaChange change{Kind::table, s.name, Action::alter, SchemaCompare::describe(t, r), statements};
    // Keys made again only because a column they use changes elsewhere.
    std::vector<std::string> remade;
    for (auto& k : r.foreignKeys)
        if (!k.originalName && std::any_of(t.foreignKeys.begin(), t.foreignKeys.end(),
                                           [&](auto& tk) { return tk.sameShape(k); }))
            remade.push_back(k.name);
    if (!remade.empty()) {
        TableDesign withoutKeys = r;
        withoutKeys.foreignKeys = asLoaded(t).foreignKeys;
        // If column order is the sole detail and the design needs no statement once its keys are
        // set aside, the statements come from the remade keys alone. The detail would then be
        // untrue, so it gives way to the lines about the keys.
        if (change.details == std::vector<std::string>{"~ column order"} &&
            withoutKeys.alterSQL(asLoaded(t)).empty())
            change.details.clear();
        for (auto& name : remade)
            change.details.push_back("~ foreign key " + name +
                                     " (dropped and added again around a change of its columns)");
    }
    // For an alter, destructive means that a column is lost. With a cut list the column may just
    // not have been read, so the statements of the whole table are withdrawn and the details stay
    // behind the reason.
    if (c.incomplete("table") && change.isDestructive()) {
        change.details.insert(
            change.details.begin(),
            "Not changed: the list of tables was cut at its row limit, so the columns may be incomplete");
        change.statements.clear();
    }
    return change;
}

void tableChanges(Comparison& c) {
    const auto pairs = paired(c.source.tables, c.target.tables, c.target.caseInsensitiveNames);
    Retargeted retargeted = retargetedTables(c, pairs);
    // Must come before alteredTable(), which decides from the missing original names which keys to
    // drop and add again.
    recreateTouchedKeys(retargeted);
    for (auto& p : pairs) {
        if (!p.source) {
            c.changes.push_back(droppedTable(c, *p.target));
        } else if (!p.target) {
            c.changes.push_back(createdTable(c, c.source.tables.at(*p.source)));
        } else if (auto change = alteredTable(c, c.source.tables.at(*p.source), c.target.tables.at(*p.target),
                                              retargeted.designs.at(*p.target))) {
            c.changes.push_back(std::move(*change));
        }
    }
}

// Null means the options are unknown: createView() then writes none and optionDifferences()
// reports none.
const SchemaSnapshot::ViewOptions* optionsOf(const SchemaSnapshot& s, const std::string& name) {
    auto at = s.viewOptions.find(name);
    return at == s.viewOptions.end() ? nullptr : &at->second;
}

void viewChanges(Comparison& c) {
    const SchemaSnapshot &source = c.source, &target = c.target;
    // Views listed without a body take part by name only.
    std::map<std::string, std::string> sourceViews = source.views, targetViews = target.views;
    // The five characters cut off are "view:". emplace leaves a body that was read in place, so an
    // unreadable entry cannot blank it.
    for (auto& key : source.unreadable)
        if (key.starts_with("view:")) sourceViews.emplace(key.substr(5), std::string());
    for (auto& key : target.unreadable)
        if (key.starts_with("view:")) targetViews.emplace(key.substr(5), std::string());
    for (auto& p : paired(sourceViews, targetViews, target.caseInsensitiveNames)) {
        const bool sourceRead = p.source && source.views.count(*p.source);
        const bool targetRead = p.target && target.views.count(*p.target);
        // Without the source's body nothing can be created, and a view on the target must not be
        // dropped as if the source lacked it. Either way the change has no statements.
        if (p.source && !sourceRead) {
            if (p.target)
                c.changes.push_back({Kind::view, *p.target, Action::drop, {notReadSource}, {}});
            else
                c.changes.push_back({Kind::view, *p.source, Action::create, {notReadCreate}, {}});
            continue;
        }
        // A view present on both sides is reported as not compared; an unreadable one that only
        // the target has is passed over.
        if (p.target && !targetRead) {
            if (p.source) c.changes.push_back({Kind::view, *p.source, Action::alter, {notReadTarget}, {}});
            continue;
        }
        if (!p.source) {
            if (source.unlisted.count("view"))
                c.changes.push_back({Kind::view, *p.target, Action::drop, {notListed("source", "view")}, {}});
            else if (c.incomplete("view"))
                c.changes.push_back({Kind::view, *p.target, Action::drop, {cutList("view")}, {}});
            else
                c.changes.push_back({Kind::view,
                                     *p.target,
                                     Action::drop,
                                     {onlyIn(c.T())},
                                     {"DROP VIEW IF EXISTS " + c.qualified(*p.target)}});
            continue;
        }
        // Past the two tests above the body is known on each side that has the view, so at() finds
        // it.
        const std::string& body = source.views.at(*p.source);
        const auto* sourceOptions = optionsOf(source, *p.source);
        // An existing view is replaced under the target's spelling, a new one takes the source's.
        // The change itself carries the source's name, by which orderByDependency() finds the
        // body.
        std::string statement =
            createView(c.qualified(p.target ? *p.target : *p.source), body, sourceOptions);
        if (!p.target) {
            c.changes.push_back({Kind::view, *p.source, Action::create, {}, {statement}});
            continue;
        }
        std::vector<std::string> details;
        // Bodies are compared after squash(), so a different layout or letter case alone does not
        // rebuild the view.
        if (SchemaCompare::squash(body) != SchemaCompare::squash(target.views.at(*p.target)))
            details.push_back("Definition differs");
        for (auto& line : optionDifferences(optionsOf(target, *p.target), sourceOptions))
            details.push_back(line);
        if (!details.empty())
            c.changes.push_back({Kind::view, *p.source, Action::alter, details, {statement}});
    }
}

// The change of one creation text by its presence and readability on each side, or none.
std::optional<SchemaChange> textChange(const Comparison& c, ObjectKind objectKind, const std::string& word,
                                       const std::string& name) {
    // word must be a raw value of both Kind and ObjectKind, or this dereferences an empty
    // optional.
    const Kind kind = *fromRawValue<Kind>(word);
    const std::string key = word + ":" + name;
    auto s = c.source.routines.find(key);
    auto t = c.target.routines.find(key);
    const bool inSource = s != c.source.routines.end() || c.source.unreadable.count(key);
    const bool inTarget = t != c.target.routines.end() || c.target.unreadable.count(key);
    // Known by name but not by text in the source: nothing may run, whichever side has it.
    if (inSource && s == c.source.routines.end()) {
        if (inTarget) return SchemaChange{kind, name, Action::drop, {notReadSource}, {}};
        return SchemaChange{kind, name, Action::create, {notReadCreate}, {}};
    }
    if (inTarget && t == c.target.routines.end()) {
        if (inSource) return SchemaChange{kind, name, Action::alter, {notReadTarget}, {}};
        return std::nullopt;
    }
    const std::string dropText = drop(objectKind, c.T(), name);
    if (!inSource) {
        if (c.source.unlisted.count(word))
            return SchemaChange{kind, name, Action::drop, {notListed("source", word)}, {}};
        if (c.incomplete(word)) return SchemaChange{kind, name, Action::drop, {cutList(word)}, {}};
        return SchemaChange{kind, name, Action::drop, {onlyIn(c.T())}, {dropText}};
    }
    if (!inTarget) {
        // An object the target's account cannot see may exist already, and creating it would then
        // fail, so the change is reported without a statement.
        if (c.target.unlisted.count(word))
            return SchemaChange{kind, name, Action::create, {notListed("target", word)}, {}};
        return SchemaChange{kind, name, Action::create, {}, {s->second}};
    }
    if (SchemaCompare::squash(s->second) == SchemaCompare::squash(t->second)) return std::nullopt;
    // Drops first and then runs the source's text as it stands. The drop names the target schema
    // itself; the text lands there through the USE at the head of the script when it names no
    // schema.
    return SchemaChange{kind, name, Action::alter, {"Definition differs"}, {dropText, s->second}};
}

// The changes of one kind of creation text: the keys word + ":" + name of both sides, by name.
// Views listed without a body are the views' own business.
void textChanges(Comparison& c, const std::string& word) {
    const std::string prefix = word + ":";
    std::set<std::string> names;
    auto collect = [&](auto at, auto end, auto keyOf) {
        for (; at != end && keyOf(*at).starts_with(prefix); ++at)
            if (keyOf(*at).size() > prefix.size()) names.insert(keyOf(*at).substr(prefix.size()));
    };
    for (auto* s : {&c.source, &c.target}) {
        // The keys are sorted, so those with the prefix lie side by side and lower_bound finds the
        // first: for "event:" the walk ends at the first key that starts otherwise. A key with
        // nothing after the colon is skipped, and the set joins names found on both sides.
        collect(s->routines.lower_bound(prefix), s->routines.end(),
                [](auto& entry) -> const std::string& { return entry.first; });
        if (word != "view")
            collect(s->unreadable.lower_bound(prefix), s->unreadable.end(),
                    [](const std::string& key) -> const std::string& { return key; });
    }
    const ObjectKind objectKind = *fromRawValue<ObjectKind>(word);
    for (auto& name : names)
        if (auto change = textChange(c, objectKind, word, name)) c.changes.push_back(std::move(*change));
}

void eventChanges(Comparison& c) { textChanges(c, "event"); }
// A function and a procedure may share a name; the prefixes keep them apart.
void routineChanges(Comparison& c) {
    textChanges(c, "function");
    textChanges(c, "procedure");
}
void triggerChanges(Comparison& c) { textChanges(c, "trigger"); }

// By rank and name; views after the views they read; triggers in their firing order.
std::vector<SchemaChange> ordered(std::vector<SchemaChange> changes, const SchemaSnapshot& source,
                                  const SchemaSnapshot& target) {
    std::stable_sort(changes.begin(), changes.end(), [](const SchemaChange& a, const SchemaChange& b) {
        int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a.name < b.name;
    });
    // The sort has made the views one unbroken run. They are moved out, put in order and moved
    // back into the same places; without views the range is empty and nothing happens.
    auto first =
        std::find_if(changes.begin(), changes.end(), [](const SchemaChange& c) { return rank(c) == 3; });
    auto last = std::find_if(first, changes.end(), [](const SchemaChange& c) { return rank(c) != 3; });
    std::vector<SchemaChange> views(std::make_move_iterator(first), std::make_move_iterator(last));
    orderByDependency(views, source);
    std::move(views.begin(), views.end(), first);
    // Runs last because it may append alters and then restores the order of the trigger block.
    orderTriggers(changes, source, target);
    return changes;
}

}  // namespace

std::string label(SchemaChange::Kind kind) { return schema_rows::capitalizedASCII(rawValue(kind)); }

// Built from kind and name alone, such as "view:totals", so it does not depend on the action or
// the statements.
std::string SchemaChange::id() const { return std::string(rawValue(kind)) + ":" + name; }

// A drop that is merely reported destroys nothing and does not count. Other actions count when a
// detail line tells of a lost column.
bool SchemaChange::isDestructive() const {
    if (action == Action::drop && !statements.empty()) return true;
    return std::any_of(details.begin(), details.end(),
                       [](const std::string& d) { return d.starts_with(minusColumn); });
}

namespace SchemaCompare {

// Lower-cases the text and shrinks runs of white space to one space, none at either end. "
// SELECT\n  A " becomes "select a".
std::string squash(std::string_view text) {
    const std::string lower = platform::lowercased(text);
    std::string out;
    out.reserve(lower.size());
    const std::size_t n = lower.size();
    std::size_t i = 0;
    bool pendingSpace = false;
    while (i < n) {
        std::size_t start = i;
        // nextCodePoint() moves i past the character, so the bytes from start to i are the whole
        // code point, also when it takes several.
        const bool space = platform::isWhiteSpace(platform::nextCodePoint(lower, i));
        if (space) {
            // The space is held back until another character follows, which drops it at the end;
            // an empty out drops it at the start.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out.append(lower, start, i - start);
    }
    return out;
}

std::vector<SchemaChange> diff(const SchemaSnapshot& source, const SchemaSnapshot& target) {
    Comparison c{source, target, {}};
    tableChanges(c);
    viewChanges(c);
    // Creation texts in the order of their keys: events, functions and procedures, triggers, and a
    // view's text kept under a routine key last.
    eventChanges(c);
    routineChanges(c);
    triggerChanges(c);
    textChanges(c, "view");
    return ordered(std::move(c.changes), source, target);
}

std::vector<std::string> script(const std::vector<SchemaChange>& changes, std::string_view target) {
    // Without changes not even the USE and SET lines are written.
    if (changes.empty()) return {};
    // Our own table statements: ALTER TABLE name, then DROP FOREIGN KEY or ADD CONSTRAINT.
    enum class Phase { keyDrops, body, keyAdds };
    // Sorts a table statement by its first clause; other kinds belong to the body. A statement
    // that fits neither key form, such as CREATE TABLE or DROP TABLE, stays in the body as well.
    auto phaseOf = [](const SchemaChange& c, const std::string& statement) {
        if (c.kind != Kind::table) return Phase::body;
        auto tokens = SQLLexer::tokens(statement, false);
        if (tokens.size() < 5 || tokens[0].upper() != "ALTER" || tokens[1].upper() != "TABLE")
            return Phase::body;
        // A qualified name takes three tokens and a plain one takes one: in ALTER TABLE `s`.`t`
        // DROP FOREIGN KEY the clause starts at token 5, without the schema at token 3.
        std::size_t i = tokens.size() > 4 && tokens[3].text == "." ? 5 : 3;
        if (i + 1 >= tokens.size()) return Phase::body;
        if (tokens[i].upper() == "DROP" && tokens[i + 1].upper() == "FOREIGN") return Phase::keyDrops;
        if (tokens[i].upper() == "ADD" &&
            (tokens[i + 1].upper() == "CONSTRAINT" || tokens[i + 1].upper() == "FOREIGN"))
            return Phase::keyAdds;
        return Phase::body;
    };
    // USE makes unqualified names in creation texts refer to the target. With the checks off,
    // tables can be dropped and created without regard to which references which.
    std::vector<std::string> out{"USE " + SQL::ident(target), "SET FOREIGN_KEY_CHECKS = 0"};
    for (Phase phase : {Phase::keyDrops, Phase::body, Phase::keyAdds}) {
        // Keys are added with checks on: MariaDB stores RESTRICT as NO ACTION for a key added with
        // them off, and the target's rows are then held to the new keys.
        if (phase == Phase::keyAdds) out.push_back("SET FOREIGN_KEY_CHECKS = 1");
        // The changes are walked once per phase, so key drops of all tables precede the first body
        // statement, and keys are added when the tables they reference exist. Within a phase the
        // order of the changes is kept, which views and triggers depend on.
        for (auto& c : changes)
            for (auto& s : c.statements)
                if (phaseOf(c, s) == phase) out.push_back(s);
    }
    return out;
}

}  // namespace SchemaCompare

}  // namespace quarn

// The two enums go in as integers, the rest as they are; the order of the calls is part of the
// result.
std::size_t std::hash<quarn::SchemaChange>::operator()(const quarn::SchemaChange& c) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, static_cast<int>(c.kind));
    add(seed, c.name);
    add(seed, static_cast<int>(c.action));
    add(seed, c.details);
    add(seed, c.statements);
    return seed;
}
