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
const char* const notReadSource =
    "Not dropped: the source's definition could not be read (no privilege to show it)";
const char* const notReadTarget =
    "Not compared: the target's definition could not be read (no privilege to show it)";
const char* const notReadCreate =
    "Not created: the source's definition could not be read (no privilege to show it)";
// A kind the other side's account may not list: its objects there may exist unseen.
std::string notListed(const char* side, const std::string& kind) {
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
    const std::string& name() const { return source ? *source : *target; }
};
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
            auto& candidates = folded[platform::lowercased(name)];
            if (!candidates.empty()) {
                p.target = candidates.front();
                candidates.erase(candidates.begin());
                taken.insert(*p.target);
            }
        }
        byName[name] = p;
    }
    for (auto& [name, _] : target)
        if (!taken.count(name)) byName[name] = Pair{std::nullopt, name};
    std::vector<Pair> out;
    out.reserve(byName.size());
    for (auto& [_, p] : byName) out.push_back(std::move(p));
    return out;
}

// A closed set of option words; anything else is not written.
std::optional<std::string> oneOf(const std::string& value, std::initializer_list<const char*> words) {
    std::string up = upperASCII(value);
    for (const char* w : words)
        if (up == w) return std::string(w);
    return std::nullopt;
}

std::string createView(const std::string& qualified, const std::string& body,
                       const SchemaSnapshot::ViewOptions* options) {
    std::string out = "CREATE OR REPLACE";
    std::string tail;
    if (options) {
        if (auto a = oneOf(options->algorithm, {"UNDEFINED", "MERGE", "TEMPTABLE"}))
            out += " ALGORITHM=" + *a;
        if (auto s = oneOf(options->security, {"DEFINER", "INVOKER"})) out += " SQL SECURITY " + *s;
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
        if (!a.empty() && !b.empty() && upperASCII(a) != upperASCII(b))
            out.push_back(std::string("~ ") + what + " " + a + " \u2192 " + b);
    };
    line("algorithm", before->algorithm, after->algorithm);
    line("sql security", before->security, after->security);
    line("check option", before->checkOption, after->checkOption);
    return out;
}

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
        if (body == source.views.end()) continue;
        for (auto& name : referencedNames(body->second)) {
            auto at = index.find(name);
            if (at == index.end() || at->second == i) continue;
            readers[at->second].push_back(i);
            ++pending[i];
        }
    }
    std::set<std::size_t> ready;  // positions keep the name order
    for (std::size_t i = 0; i < n; ++i)
        if (pending[i] == 0) ready.insert(i);
    std::vector<SchemaChange> out;
    std::vector<bool> placed(n, false);
    while (out.size() < n) {
        if (ready.empty()) {  // a cycle: the rest by name
            for (std::size_t i = 0; i < n; ++i)
                if (!placed[i]) ready.insert(i);
        }
        std::size_t i = *ready.begin();
        ready.erase(ready.begin());
        if (placed[i]) continue;
        placed[i] = true;
        out.push_back(std::move(block[i]));
        for (std::size_t r : readers[i])
            if (--pending[r] == 0 && !placed[r]) ready.insert(r);
    }
    block = std::move(out);
}

using Group = std::tuple<std::string, std::string, std::string>;
Group groupOf(const SchemaSnapshot::TriggerOrder& o) {
    return {o.table, upperASCII(o.timing), upperASCII(o.event)};
}

// The CREATE TRIGGER text with its place among its group's triggers written after FOR EACH ROW.
std::string placing(const std::string& text, const std::string& clause) {
    auto tokens = SQLLexer::tokens(text, false);
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens[i].upper() != "FOR" || tokens[i + 1].upper() != "EACH" || tokens[i + 2].upper() != "ROW")
            continue;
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
    for (auto& [name, o] : source.triggers)
        if (source.routines.count("trigger:" + name))
            sourceGroups[groupOf(o)].push_back({o.actionOrder, name});
    for (auto& [name, o] : target.triggers)
        if (target.routines.count("trigger:" + name) || target.unreadable.count("trigger:" + name))
            targetGroups[groupOf(o)].push_back({o.actionOrder, name});
    for (auto* groups : {&sourceGroups, &targetGroups})
        for (auto& [_, list] : *groups) std::sort(list.begin(), list.end());

    std::unordered_map<std::string, std::size_t> changeOf;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].kind == Kind::trigger) changeOf[changes[i].name] = i;

    // Kept triggers out of order become alters.
    for (auto& [group, list] : sourceGroups) {
        auto targetList = targetGroups.find(group);
        if (targetList == targetGroups.end()) continue;
        std::int64_t last = -1;
        for (auto& [_, name] : list) {
            if (changeOf.count(name)) continue;
            auto t = target.triggers.find(name);
            if (t == target.triggers.end() || groupOf(t->second) != group) continue;
            if (t->second.actionOrder > last) {
                last = t->second.actionOrder;
                continue;
            }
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
    for (auto& [group, list] : targetGroups)
        for (auto& [_, name] : list) {
            auto c = changeOf.find(name);
            if (c != changeOf.end() && changes[c->second].action == Action::drop &&
                !changes[c->second].statements.empty())
                continue;
            live[group].push_back(name);
        }
    for (auto& [group, list] : sourceGroups) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string& name = list[i].second;
            auto c = changeOf.find(name);
            if (c == changeOf.end()) continue;
            SchemaChange& change = changes[c->second];
            if (change.statements.empty() || change.action == Action::drop) continue;
            if (auto t = target.triggers.find(name);
                t != target.triggers.end() && change.action == Action::alter)
                std::erase(live[groupOf(t->second)], name);
            auto& order = live[group];
            std::string clause;
            std::size_t at = 0;
            if (i > 0) {
                const std::string& previous = list[i - 1].second;
                auto p = std::find(order.begin(), order.end(), previous);
                clause = "FOLLOWS " + SQL::ident(previous);
                at = p == order.end() ? order.size() : static_cast<std::size_t>(p - order.begin()) + 1;
            } else if (!order.empty()) {
                clause = "PRECEDES " + SQL::ident(order.front());
            }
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
        if (!c.originalName) continue;
        for (auto& t : target.columns)
            if (t.name == *c.originalName) {
                if (t.definition() != c.definition()) out.insert(platform::lowercased(t.name));
                break;
            }
    }
    return out;
}

}  // namespace

std::string label(SchemaChange::Kind kind) { return schema_rows::capitalizedASCII(rawValue(kind)); }

std::string SchemaChange::id() const { return std::string(rawValue(kind)) + ":" + name; }

bool SchemaChange::isDestructive() const {
    if (action == Action::drop && !statements.empty()) return true;
    return std::any_of(details.begin(), details.end(),
                       [](const std::string& d) { return d.starts_with(minusColumn); });
}

namespace SchemaCompare {

std::string squash(std::string_view text) {
    const std::string lower = platform::lowercased(text);
    std::string out;
    out.reserve(lower.size());
    const std::size_t n = lower.size();
    std::size_t i = 0;
    bool pendingSpace = false;
    while (i < n) {
        std::size_t start = i;
        const bool space = platform::isWhiteSpace(platform::nextCodePoint(lower, i));
        if (space) {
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
    const std::string& T = target.schema;
    auto q = [&](const std::string& name) { return SQL::qualified(T, name); };
    auto incomplete = [&](const std::string& kind) {
        return source.incomplete.count(kind) || target.incomplete.count(kind);
    };
    std::vector<SchemaChange> changes;

    // Tables.
    const auto tablePairs = paired(source.tables, target.tables, target.caseInsensitiveNames);
    std::map<std::string, TableDesign> retargeted;  // by target name
    std::unordered_map<std::string, std::unordered_set<std::string>>
        changed;  // lower-cased target table → columns
    for (auto& p : tablePairs) {
        if (!p.source || !p.target) continue;
        const TableDesign& t = target.tables.at(*p.target);
        TableDesign r = retarget(source.tables.at(*p.source), t);
        r.name = t.name;  // paired ignoring case: no rename
        changed[platform::lowercased(t.name)] = changedColumns(r, t);
        retargeted.emplace(*p.target, std::move(r));
    }
    // A key whose columns or referenced columns change is dropped first and added again last.
    for (auto& [name, r] : retargeted) {
        const auto& own = changed[platform::lowercased(name)];
        for (auto& k : r.foreignKeys) {
            if (!k.originalName) continue;
            bool touched = std::any_of(k.columns.begin(), k.columns.end(),
                                       [&](auto& c) { return own.count(platform::lowercased(c)); });
            auto ref = changed.find(platform::lowercased(k.refTable));
            if (k.refSchema.empty() && ref != changed.end())
                touched = touched || std::any_of(k.refColumns.begin(), k.refColumns.end(), [&](auto& c) {
                              return ref->second.count(platform::lowercased(c));
                          });
            if (touched) k.originalName.reset();
        }
    }
    for (auto& p : tablePairs) {
        if (!p.source) {
            if (incomplete("table"))
                changes.push_back({Kind::table, *p.target, Action::drop, {cutList("table")}, {}});
            else
                changes.push_back(
                    {Kind::table, *p.target, Action::drop, {onlyIn(T)}, {"DROP TABLE " + q(*p.target)}});
            continue;
        }
        const TableDesign& s = source.tables.at(*p.source);
        if (!p.target) {
            TableDesign d = s;
            d.schema = T;
            d.foreignKeys.clear();
            std::vector<std::string> statements{d.createSQL()};
            if (!s.foreignKeys.empty()) {
                std::string add = "ALTER TABLE " + q(s.name);
                for (std::size_t i = 0; i < s.foreignKeys.size(); ++i)
                    add += std::string(i ? ",\n  " : "\n  ") + "ADD " + s.foreignKeys[i].definition();
                statements.push_back(add);
            }
            changes.push_back({Kind::table,
                               s.name,
                               Action::create,
                               {plural(s.columns.size(), "column", "columns") + ", " +
                                plural(s.indexes.size(), "index", "indexes") + ", " +
                                plural(s.foreignKeys.size(), "foreign key", "foreign keys")},
                               statements});
            continue;
        }
        const TableDesign& t = target.tables.at(*p.target);
        const TableDesign& r = retargeted.at(*p.target);
        std::vector<std::string> statements = tableStatements(r, t);
        if (statements.empty()) continue;
        SchemaChange c{Kind::table, s.name, Action::alter, describe(t, r), statements};
        // Keys made again only because a column they use changes elsewhere.
        std::vector<std::string> remade;
        for (auto& k : r.foreignKeys)
            if (!k.originalName && std::any_of(t.foreignKeys.begin(), t.foreignKeys.end(),
                                               [&](auto& tk) { return tk.sameShape(k); }))
                remade.push_back(k.name);
        if (!remade.empty()) {
            TableDesign withoutKeys = r;
            withoutKeys.foreignKeys = asLoaded(t).foreignKeys;
            if (c.details == std::vector<std::string>{"~ column order"} &&
                withoutKeys.alterSQL(asLoaded(t)).empty())
                c.details.clear();
            for (auto& name : remade)
                c.details.push_back("~ foreign key " + name +
                                    " (dropped and added again around a change of its columns)");
        }
        if (incomplete("table") && c.isDestructive()) {
            c.details.insert(
                c.details.begin(),
                "Not changed: the list of tables was cut at its row limit, so the columns may be incomplete");
            c.statements.clear();
        }
        changes.push_back(std::move(c));
    }

    // Views.
    auto options = [](const SchemaSnapshot& s,
                      const std::string& name) -> const SchemaSnapshot::ViewOptions* {
        auto at = s.viewOptions.find(name);
        return at == s.viewOptions.end() ? nullptr : &at->second;
    };
    std::map<std::string, std::string> sourceViews = source.views, targetViews = target.views;
    for (auto& key : source.unreadable)
        if (key.starts_with("view:")) sourceViews.emplace(key.substr(5), std::string());
    for (auto& key : target.unreadable)
        if (key.starts_with("view:")) targetViews.emplace(key.substr(5), std::string());
    for (auto& p : paired(sourceViews, targetViews, target.caseInsensitiveNames)) {
        const bool sourceRead = p.source && source.views.count(*p.source);
        const bool targetRead = p.target && target.views.count(*p.target);
        if (p.source && !sourceRead) {
            if (p.target)
                changes.push_back({Kind::view, *p.target, Action::drop, {notReadSource}, {}});
            else
                changes.push_back({Kind::view, *p.source, Action::create, {notReadCreate}, {}});
            continue;
        }
        if (p.target && !targetRead) {
            if (p.source) changes.push_back({Kind::view, *p.source, Action::alter, {notReadTarget}, {}});
            continue;
        }
        if (!p.source) {
            if (incomplete("view"))
                changes.push_back({Kind::view, *p.target, Action::drop, {cutList("view")}, {}});
            else
                changes.push_back({Kind::view,
                                   *p.target,
                                   Action::drop,
                                   {onlyIn(T)},
                                   {"DROP VIEW IF EXISTS " + q(*p.target)}});
            continue;
        }
        const std::string& body = source.views.at(*p.source);
        const auto* sourceOptions = options(source, *p.source);
        std::string statement = createView(q(p.target ? *p.target : *p.source), body, sourceOptions);
        if (!p.target) {
            changes.push_back({Kind::view, *p.source, Action::create, {}, {statement}});
            continue;
        }
        std::vector<std::string> details;
        if (squash(body) != squash(target.views.at(*p.target))) details.push_back("Definition differs");
        for (auto& line : optionDifferences(options(target, *p.target), sourceOptions))
            details.push_back(line);
        if (!details.empty()) changes.push_back({Kind::view, *p.source, Action::alter, details, {statement}});
    }

    // Routines, triggers and events.
    std::set<std::string> keys;
    for (auto* s : {&source, &target}) {
        for (auto& [key, _] : s->routines) keys.insert(key);
        for (auto& key : s->unreadable)
            if (!key.starts_with("view:")) keys.insert(key);
    }
    for (auto& key : keys) {
        auto colon = key.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == key.size()) continue;
        const std::string word = key.substr(0, colon), name = key.substr(colon + 1);
        auto objectKind = fromRawValue<ObjectKind>(word);
        if (!objectKind) continue;
        const Kind kind = *fromRawValue<Kind>(word);
        auto s = source.routines.find(key);
        auto t = target.routines.find(key);
        const bool inSource = s != source.routines.end() || source.unreadable.count(key);
        const bool inTarget = t != target.routines.end() || target.unreadable.count(key);
        const std::string dropText = drop(*objectKind, T, name);
        if (inSource && s == source.routines.end()) {
            if (inTarget)
                changes.push_back({kind, name, Action::drop, {notReadSource}, {}});
            else
                changes.push_back({kind, name, Action::create, {notReadCreate}, {}});
            continue;
        }
        if (inTarget && t == target.routines.end()) {
            if (inSource) changes.push_back({kind, name, Action::alter, {notReadTarget}, {}});
            continue;
        }
        if (!inSource) {
            if (source.unlisted.count(word))
                changes.push_back({kind, name, Action::drop, {notListed("source", word)}, {}});
            else if (incomplete(word))
                changes.push_back({kind, name, Action::drop, {cutList(word)}, {}});
            else
                changes.push_back({kind, name, Action::drop, {onlyIn(T)}, {dropText}});
            continue;
        }
        if (!inTarget) {
            if (target.unlisted.count(word))
                changes.push_back({kind, name, Action::create, {notListed("target", word)}, {}});
            else
                changes.push_back({kind, name, Action::create, {}, {s->second}});
            continue;
        }
        if (squash(s->second) != squash(t->second))
            changes.push_back({kind, name, Action::alter, {"Definition differs"}, {dropText, s->second}});
    }

    std::stable_sort(changes.begin(), changes.end(), [](const SchemaChange& a, const SchemaChange& b) {
        int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a.name < b.name;
    });

    // Views after the views they read.
    auto first =
        std::find_if(changes.begin(), changes.end(), [](const SchemaChange& c) { return rank(c) == 3; });
    auto last = std::find_if(first, changes.end(), [](const SchemaChange& c) { return rank(c) != 3; });
    std::vector<SchemaChange> views(std::make_move_iterator(first), std::make_move_iterator(last));
    orderByDependency(views, source);
    std::move(views.begin(), views.end(), first);

    orderTriggers(changes, source, target);
    return changes;
}

std::vector<std::string> script(const std::vector<SchemaChange>& changes, std::string_view target) {
    if (changes.empty()) return {};
    // Our own table statements: ALTER TABLE name, then DROP FOREIGN KEY or ADD CONSTRAINT.
    enum class Phase { keyDrops, body, keyAdds };
    auto phaseOf = [](const SchemaChange& c, const std::string& statement) {
        if (c.kind != Kind::table) return Phase::body;
        auto tokens = SQLLexer::tokens(statement, false);
        if (tokens.size() < 5 || tokens[0].upper() != "ALTER" || tokens[1].upper() != "TABLE")
            return Phase::body;
        std::size_t i = tokens.size() > 4 && tokens[3].text == "." ? 5 : 3;
        if (i + 1 >= tokens.size()) return Phase::body;
        if (tokens[i].upper() == "DROP" && tokens[i + 1].upper() == "FOREIGN") return Phase::keyDrops;
        if (tokens[i].upper() == "ADD" &&
            (tokens[i + 1].upper() == "CONSTRAINT" || tokens[i + 1].upper() == "FOREIGN"))
            return Phase::keyAdds;
        return Phase::body;
    };
    std::vector<std::string> out{"USE " + SQL::ident(target), "SET FOREIGN_KEY_CHECKS = 0"};
    for (Phase phase : {Phase::keyDrops, Phase::body, Phase::keyAdds}) {
        // Keys are added with checks on: MariaDB stores RESTRICT as NO ACTION for a key added with
        // them off, and the target's rows are then held to the new keys.
        if (phase == Phase::keyAdds) out.push_back("SET FOREIGN_KEY_CHECKS = 1");
        for (auto& c : changes)
            for (auto& s : c.statements)
                if (phaseOf(c, s) == phase) out.push_back(s);
    }
    return out;
}

}  // namespace SchemaCompare

}  // namespace quarn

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
