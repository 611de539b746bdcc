#include "core/workspace/join_suggestions.h"

#include <algorithm>
#include <optional>

#include "core/sql/sql.h"
#include "core/workspace/completion_text.h"
#include "core/workspace/completion_vocabulary.h"
#include "platform/unicode_text.h"

namespace quarn::completion {
namespace {

using Kind = SQLToken::Kind;
// (candidate column, other column), pointing into the catalog (or at a constant).
using Pair = std::pair<const std::string*, const std::string*>;
using Pairs = std::vector<Pair>;
const std::string kID = "id";

bool isSymbol(const SQLToken& t, std::string_view s) { return t.kind == Kind::symbol && t.text == s; }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// ASCII without capitals: its own lower-cased form.
bool isPlainLower(std::string_view s) {
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80 || (ch >= 'A' && ch <= 'Z')) return false;
    return true;
}

// The name lower-cased equals the lower-case text, without building the lower-cased name when ASCII.
bool lowerEquals(std::string_view name, std::string_view lowerText) {
    bool ascii = true;
    for (char ch : name) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (!ascii) return lower(name) == lowerText;
    if (name.size() != lowerText.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        if (ch != lowerText[i]) return false;
    }
    return true;
}

enum class Rule { foreignKey, referencedBy, namedColumn, namedForReferenced, sharedColumn };

struct Found {
    const TableInfo* table;
    std::size_t pairsFrom, pairCount;  // in the search's pair list
    const TableRef* base;
    Rule rule;
    std::int64_t score;
    std::string alias;
    std::size_t sameHash;  // the previous candidate with the same key hash, or SIZE_MAX
};

// The reason shown for a candidate, made only for the candidates kept.
std::string reasonOf(const Found& f, const Pairs& pairs) {
    switch (f.rule) {
        case Rule::foreignKey:
            return "foreign key";
        case Rule::referencedBy:
            return "referenced by " + f.table->name;
        case Rule::namedColumn:
            return *pairs[f.pairsFrom].second + " → " + f.table->name + ".id";
        case Rule::namedForReferenced:
            return f.table->name + "." + *pairs[f.pairsFrom].first + " → id";
        case Rule::sharedColumn:
            break;
    }
    return "same column name";
}

bool isASCIIName(std::string_view s) {
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

std::string initials(std::string_view tableName);
std::string numberedAlias(std::string base, UsedAliases& used);

}  // namespace

std::string makeAlias(std::string_view tableName, UsedAliases& used) {
    std::string base;
    if (isASCIIName(tableName)) {
        // The same rule without allocations: initials of the pieces, lower-cased.
        std::size_t pieceCount = 0;
        bool inPiece = false;
        for (char ch : tableName) {
            if (ch == '_' || ch == '-') {
                inPiece = false;
                continue;
            }
            if (!inPiece) {
                ++pieceCount;
                base += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
            }
            inPiece = true;
        }
        if (pieceCount < 2) {
            base.clear();
            if (!tableName.empty()) {
                const char ch = tableName[0];
                base += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
            }
        }
    } else {
        base = initials(tableName);
    }
    return numberedAlias(std::move(base), used);
}

namespace {

std::string initials(std::string_view tableName) {
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0; from <= tableName.size();) {
        std::size_t cut = tableName.find_first_of("_-", from);
        if (cut == std::string_view::npos) cut = tableName.size();
        if (cut > from) pieces.push_back(tableName.substr(from, cut - from));
        from = cut + 1;
    }
    std::string base;
    if (pieces.size() < 2) {
        base = std::string(firstScalar(tableName));
    } else {
        for (auto piece : pieces) base += firstScalar(piece);
    }
    return lower(base);
}

std::string numberedAlias(std::string base, UsedAliases& used) {
    // The alias is written bare: it must read as a name, not a number or a symbol.
    if (!isBareIdentifierShape(base)) base = isBareIdentifierShape("t" + base) ? "t" + base : "t";
    if (base.size() > 1) {
        const std::string u = upper(base);
        if (allKeywordSet().count(u) || reservedSet().count(u)) base += "1";
    }
    if (used.taken.insert(base).second) return base;
    // Aliases are only ever added, so numbers below the base's counter are still taken.
    std::int64_t& n = used.next.try_emplace(base, 2).first->second;
    std::string alias;
    do alias = base + std::to_string(n++);
    while (!used.taken.insert(alias).second);
    return alias;
}

}  // namespace

std::string singular(std::string_view name) {
    std::string s = lower(name);
    if (s.ends_with("ies")) return s.substr(0, s.size() - 3) + "y";
    if (s.ends_with("ses") || s.ends_with("xes")) return s.substr(0, s.size() - 2);
    if (s.ends_with("s") && !s.ends_with("ss")) return s.substr(0, s.size() - 1);
    return s;
}

std::vector<JoinCandidate> joinCandidates(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                                          std::size_t limit) {
    UsedAliases used;
    for (const auto& r : refs) used.taken.insert(lower(r.aliasOrName()));
    std::vector<Found> found;
    const auto& tables = catalog.tablesIn();
    found.reserve(tables.size());
    used.taken.reserve(tables.size() * 2);

    std::vector<const TableInfo*> pool;
    pool.reserve(tables.size());
    for (const auto& t : tables)
        if (!t.isView) pool.push_back(&t);
    // Pool tables with an "id" column by the singular of their name, in pool order (rule 3); made
    // when a referenced table first has a column ending in "_id".
    std::optional<std::unordered_map<std::string, std::vector<const TableInfo*>>> idTablesBySingular;
    auto idTables = [&]() -> const auto& {
        if (!idTablesBySingular) {
            idTablesBySingular.emplace();
            for (const TableInfo* p : pool)
                if (std::any_of(p->columns.begin(), p->columns.end(),
                                [](const ColumnInfo& c) { return lowerEquals(c.name, "id"); }))
                    (*idTablesBySingular)[singular(p->name)].push_back(p);
        }
        return *idTablesBySingular;
    };

    // A suggestion already made (same table name lower-cased, same column pairs, same base) is not
    // repeated. Keys are compared by a 64-bit hash of their text, and texts on a hash match, so no
    // key text is built per candidate.
    Pairs pairList;
    pairList.reserve(tables.size() + 16);
    std::unordered_map<std::uint64_t, std::size_t> lastByHash;
    lastByHash.reserve(tables.size() * 2);
    std::string lowered;
    auto sameKey = [&](const Found& f, const TableInfo* c, const Pair* pairs, std::size_t n,
                       const TableRef& r) {
        if (f.pairCount != n || f.base->aliasOrName() != r.aliasOrName()) return false;
        if (lower(f.table->name) != lower(c->name)) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (*pairList[f.pairsFrom + i].first != *pairs[i].first ||
                *pairList[f.pairsFrom + i].second != *pairs[i].second)
                return false;
        return true;
    };
    auto add = [&](const TableInfo* c, const Pair* pairs, std::size_t n, const TableRef& r, Rule rule,
                   std::int64_t score) {
        std::uint64_t h = 1469598103934665603ull;
        auto mix = [&](std::string_view text) {
            for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ull;
            h = (h ^ 0x1F) * 1099511628211ull;
        };
        if (isPlainLower(c->name)) {
            mix(c->name);
        } else {
            lowerInto(c->name, lowered);
            mix(lowered);
        }
        for (std::size_t i = 0; i < n; ++i) {
            mix(*pairs[i].first);
            mix(*pairs[i].second);
        }
        mix(r.aliasOrName());
        auto [slot, fresh] = lastByHash.try_emplace(h, SIZE_MAX);
        for (std::size_t i = slot->second; i != SIZE_MAX; i = found[i].sameHash)
            if (sameKey(found[i], c, pairs, n, r)) return;
        std::string alias = makeAlias(c->name, used);
        found.push_back(Found{c, pairList.size(), n, &r, rule, score, std::move(alias), slot->second});
        pairList.insert(pairList.end(), pairs, pairs + n);
        slot->second = found.size() - 1;
    };

    for (const auto& r : refs) {
        const TableInfo* t = catalog.table(r.name, r.schema);
        if (!t) continue;
        std::unordered_set<std::string> tColumns;
        bool tHasID = false;
        for (const auto& c : t->columns) {
            tColumns.insert(lower(c.name));
            tHasID = tHasID || lowerEquals(c.name, "id");
        }
        // 1. A foreign key of t points to the candidate.
        for (const auto& fk : t->foreignKeys) {
            const auto schema = fk.refSchema.empty() ? r.schema : std::optional<std::string>(fk.refSchema);
            const TableInfo* c = catalog.table(fk.refTable, schema);
            if (!c) continue;
            Pairs pairs;
            for (std::size_t i = 0; i < std::min(fk.columns.size(), fk.refColumns.size()); ++i)
                pairs.emplace_back(&fk.refColumns[i], &fk.columns[i]);
            add(c, pairs.data(), pairs.size(), r, Rule::foreignKey, 60);
        }
        // 2. A foreign key of the candidate points to t.
        for (const TableInfo* p : pool)
            for (const auto& fk : p->foreignKeys) {
                if (!platform::equalsIgnoringCase(fk.refTable, t->name)) continue;
                Pairs pairs;
                for (std::size_t i = 0; i < std::min(fk.columns.size(), fk.refColumns.size()); ++i)
                    pairs.emplace_back(&fk.columns[i], &fk.refColumns[i]);
                add(p, pairs.data(), pairs.size(), r, Rule::referencedBy, 55);
            }
        // 3. A column of t named for the candidate meets its id.
        for (const auto& column : t->columns) {
            const std::string lc = lower(column.name);
            if (!lc.ends_with("_id")) continue;
            const auto& byStem = idTables();
            auto match = byStem.find(lc.substr(0, lc.size() - 3));
            if (match == byStem.end()) continue;
            const Pair pair{&kID, &column.name};
            for (const TableInfo* c : match->second) add(c, &pair, 1, r, Rule::namedColumn, 40);
        }
        // 4. A column of the candidate named for t meets t's id.
        if (tHasID) {
            const std::string keyName = singular(t->name) + "_id";
            for (const TableInfo* p : pool) {
                if (platform::equalsIgnoringCase(p->name, t->name)) continue;
                for (const auto& c : p->columns)
                    if (lowerEquals(c.name, keyName)) {
                        const Pair pair{&c.name, &kID};
                        add(p, &pair, 1, r, Rule::namedForReferenced, 35);
                        break;
                    }
            }
        }
        // 5. A shared column that is not a generic one.
        // t's own non-generic column names: most pool columns are turned away by this short list.
        std::vector<std::string> shared;
        for (const auto& name : tColumns)
            if (!genericColumns().count(name)) shared.push_back(name);
        std::string columnLowered;
        for (const TableInfo* p : pool) {
            if (shared.empty()) break;
            if (platform::equalsIgnoringCase(p->name, t->name)) continue;
            for (const auto& c : p->columns) {
                std::string_view lc = c.name;
                if (!isPlainLower(lc)) {
                    lowerInto(c.name, columnLowered);
                    lc = columnLowered;
                }
                if (std::find(shared.begin(), shared.end(), lc) == shared.end()) continue;
                const Pair pair{&c.name, &c.name};
                add(p, &pair, 1, r, Rule::sharedColumn, 10);
            }
        }
    }

    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Higher score first, then the name in code-point order (UTF-8 bytes), then production order:
    // a total order, so the first `limit` of a partial sort are those of the whole stable sort.
    auto before = [&](std::size_t a, std::size_t b) {
        if (found[a].score != found[b].score) return found[a].score > found[b].score;
        const int byName = found[a].table->name.compare(found[b].table->name);
        return byName != 0 ? byName < 0 : a < b;
    };
    if (order.size() > limit) {
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(),
                          before);
        order.resize(limit);
    } else {
        std::sort(order.begin(), order.end(), before);
    }

    std::vector<JoinCandidate> out;
    out.reserve(order.size());
    for (std::size_t i : order) {
        Found& f = found[i];
        std::vector<std::string> conditions;
        for (std::size_t k = f.pairsFrom; k < f.pairsFrom + f.pairCount; ++k)
            conditions.push_back(f.alias + "." + quote(*pairList[k].first) + " = " +
                                 quote(f.base->aliasOrName()) + "." + quote(*pairList[k].second));
        out.push_back(
            JoinCandidate{*f.table, f.alias, joined(conditions, " AND "), reasonOf(f, pairList), f.score});
    }
    return out;
}

std::vector<Completion> joins(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                              std::int64_t priority, const std::vector<SQLToken>& previous) {
    if (previous.empty() || previous.back().upper() != "JOIN") return {};
    std::vector<Completion> out;
    for (const auto& c : joinCandidates(catalog, refs, 40))
        out.push_back(Completion{c.table.name + " " + c.alias + " ON " + c.on,
                                 quote(c.table.name) + " " + c.alias + " ON " + c.on, Completion::Kind::join,
                                 c.reason, c.score + priority});
    return out;
}

std::vector<Completion> joinClauses(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                                    std::int64_t priority) {
    const auto candidates = joinCandidates(catalog, refs, 40);
    std::vector<Completion> out;
    auto item = [&](const JoinCandidate& c, std::string_view join, std::int64_t score) {
        const std::string rest = " " + c.alias + " ON " + c.on;
        out.push_back(Completion{std::string(join) + c.table.name + rest,
                                 std::string(join) + quote(c.table.name) + rest, Completion::Kind::join,
                                 c.reason, score});
    };
    for (const auto& c : candidates) item(c, "JOIN ", c.score + priority);
    int left = 0;
    for (const auto& c : candidates)
        if (c.score >= 35 && left < 10) {
            item(c, "LEFT JOIN ", c.score + priority - 30);
            ++left;
        }
    return out;
}

std::vector<Completion> insertTemplate(const std::vector<SQLToken>& head, const std::vector<TableRef>& refs,
                                       const TableLookup& lookup) {
    const bool isInsert = std::any_of(head.begin(), head.end(), [](const SQLToken& t) {
        return t.kind == Kind::word && t.upper() == "INSERT";
    });
    if (!isInsert || refs.empty()) return {};
    const TableInfo* t = lookup(refs.back());
    if (!t) return {};
    std::vector<std::string> names, quoted;
    for (const auto& c : t->columns) {
        if (lower(c.extra).find("auto_increment") != std::string::npos) continue;
        if (upper(c.extra).find("GENERATED") != std::string::npos) continue;
        names.push_back(c.name);
        quoted.push_back(quote(c.name));
    }
    if (names.empty()) return {};
    std::string label = "(", insert = "(";
    label.append(joined(names, ", ")).append(") VALUES (…)");
    insert.append(joined(quoted, ", ")).append(") VALUES (");
    return {Completion{std::move(label), std::move(insert), Completion::Kind::snippet,
                       "all insertable columns", 990}};
}

std::vector<Completion> smartItems(std::string_view clause, const std::vector<SQLToken>& head,
                                   std::string_view whole, const ReferencedTables& referenced, bool qualify) {
    std::vector<Completion> out;
    const auto items = selectItems(whole);
    if (clause == "SELECT") {
        for (const auto& [r, t] : referenced) {
            if (t->columns.empty()) continue;
            std::vector<std::string> columns;
            for (const auto& c : t->columns)
                columns.push_back(qualify ? quote(r.aliasOrName()) + "." + quote(c.name) : quote(c.name));
            out.push_back(Completion{"all columns of " + r.aliasOrName(), joined(columns, ", "),
                                     Completion::Kind::snippet,
                                     std::to_string(t->columns.size()) + " columns", 870});
        }
        static const std::vector<std::array<const char*, 3>> templates{
            {"COUNT(*)", "COUNT(*)", "number of rows"},
            {"COUNT(DISTINCT …)", "COUNT(DISTINCT ", "distinct values"},
            {"SUM(…)", "SUM(", "total"},
            {"AVG(…)", "AVG(", "average"},
            {"MIN(…)", "MIN(", "smallest"},
            {"MAX(…)", "MAX(", "largest"},
            {"GROUP_CONCAT(… SEPARATOR ', ')", "GROUP_CONCAT(", "join values into a string"},
        };
        for (const auto& [label, insert, detail] : templates)
            out.push_back(Completion{label, insert, Completion::Kind::function,
                                     std::string("aggregate · ") + detail, 560});
    } else if (clause == "GROUP BY") {
        std::vector<std::string> plain;
        for (const auto& i : items)
            if (!i.aggregate && i.expression != "*") plain.push_back(i.expression);
        if (!plain.empty()) {
            const std::string list = joined(plain, ", ");
            out.push_back(
                Completion{list, list, Completion::Kind::snippet, "non-aggregated SELECT columns", 980});
        }
        for (const auto& i : items)
            if (i.alias)
                out.push_back(
                    Completion{*i.alias, quote(*i.alias), Completion::Kind::column, "SELECT alias", 940});
    } else if (clause == "ORDER BY" || clause == "HAVING") {
        for (const auto& i : items)
            if (i.alias)
                out.push_back(Completion{*i.alias, quote(*i.alias), Completion::Kind::column,
                                         i.aggregate ? "aggregate alias" : "SELECT alias", 950});
        if (clause == "ORDER BY")
            for (const auto& i : items)
                if (i.aggregate && !i.alias)
                    out.push_back(Completion{i.expression, i.expression, Completion::Kind::function,
                                             "from SELECT", 930});
    }
    auto values = enumValues(head, referenced);
    out.insert(out.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return out;
}

std::vector<Completion> enumValues(const std::vector<SQLToken>& head, const ReferencedTables& referenced) {
    const std::size_t n = head.size();
    if (n < 2) return {};
    const SQLToken& last = head[n - 1];
    std::size_t columnAt = SIZE_MAX;  // index of the column token
    if (isSymbol(last, "(") || isSymbol(last, ",")) {
        for (std::size_t i = n - 1; i-- > 0;) {
            if (isSymbol(head[i], ")")) return {};
            if (head[i].upper() == "IN") {
                if (i == 0) return {};
                columnAt = i - 1;
                break;
            }
        }
        if (columnAt == SIZE_MAX) return {};
    } else {
        std::size_t opStart = SIZE_MAX;
        if (isSymbol(last, "=")) {
            const bool prevBang = n >= 2 && isSymbol(head[n - 2], "!");
            const bool prevCompare = n >= 2 && (isSymbol(head[n - 2], "<") || isSymbol(head[n - 2], ">"));
            if (prevBang)
                opStart = n - 2;
            else if (!prevCompare)
                opStart = n - 1;
        } else if (isSymbol(last, ">")) {
            if (n >= 2 && isSymbol(head[n - 2], "<"))
                opStart = n - 2;
            else if (n >= 3 && isSymbol(head[n - 2], "=") && isSymbol(head[n - 3], "<"))
                opStart = n - 3;
        }
        if (opStart == SIZE_MAX || opStart == 0) return {};
        columnAt = opStart - 1;
    }
    const SQLToken& column = head[columnAt];
    if (column.kind != Kind::word && column.kind != Kind::quotedIdent) return {};
    const std::string name = column.identifier();
    std::optional<std::string> qualifier;
    if (columnAt >= 2 && isSymbol(head[columnAt - 1], ".")) qualifier = head[columnAt - 2].identifier();

    const ColumnInfo* found = nullptr;
    for (const auto& [r, t] : referenced) {
        if (qualifier && !platform::equalsIgnoringCase(r.aliasOrName(), *qualifier)) continue;
        auto c = std::find_if(t->columns.begin(), t->columns.end(), [&](const ColumnInfo& c) {
            return platform::equalsIgnoringCase(c.name, name);
        });
        if (c == t->columns.end()) continue;
        const std::string type = lower(c->type);
        if (type.starts_with("enum(") || type.starts_with("set(")) {
            found = &*c;
            break;
        }
    }
    if (!found) return {};
    std::vector<Completion> out;
    std::int64_t score = 990;
    for (const auto& t : SQLLexer::tokens(found->type, false)) {
        if (t.kind != Kind::string || t.text.size() < 2) continue;
        const char q = t.text[0];
        std::string value;
        const std::string_view inner = t.text.substr(1, t.text.size() - 2);
        // The server writes a member's quote doubled and its backslash and line breaks escaped.
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size()) {
                const char e = inner[++i];
                value += e == 'n'   ? '\n'
                         : e == 'r' ? '\r'
                         : e == '0' ? '\0'
                         : e == 'Z' ? '\x1A'
                         : e == 't' ? '\t'
                                    : e;
                continue;
            }
            value += inner[i];
            if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
        }
        out.push_back(Completion{"'" + value + "'", SQL::literal(value), Completion::Kind::keyword,
                                 found->name + " value", score--});
    }
    return out;
}

}  // namespace quarn::completion
