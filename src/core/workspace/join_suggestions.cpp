#include "core/workspace/join_suggestions.h"

#include <algorithm>
#include <optional>

#include "core/sql/sql.h"
#include "core/workspace/completion_text.h"
#include "core/workspace/completion_vocabulary.h"
#include "platform/text_join.h"
#include "platform/unicode_text.h"

namespace quarn::completion {
namespace {

using platform::joined;

using Kind = SQLToken::Kind;
// (candidate column, other column), pointing into the catalog (or at a constant).
using Pair = std::pair<const std::string*, const std::string*>;
using Pairs = std::vector<Pair>;
const std::string kID = "id";

bool isSymbol(const SQLToken& t, std::string_view s) { return t.kind == Kind::symbol && t.text == s; }

// ASCII without capitals: its own lower-cased form.
bool isPlainLower(std::string_view s) {
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80 || (ch >= 'A' && ch <= 'Z')) return false;
    return true;
}

// The name lower-cased equals the lower-case text, without building the lower-cased name while the
// name is ASCII: an ASCII prefix lower-cases on its own, so a mismatch there decides.
bool lowerEquals(std::string_view name, std::string_view lowerText) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        if (static_cast<unsigned char>(ch) >= 0x80) return lower(name) == lowerText;
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        if (i >= lowerText.size() || ch != lowerText[i]) return false;
    }
    return name.size() == lowerText.size();
}

enum class Rule { foreignKey, referencedBy, namedColumn, namedForReferenced, sharedColumn };

struct Found {
    const TableInfo* table;
    std::size_t pairsFrom, pairCount;  // in the search's pair list
    const TableRef* base;
    Rule rule;
    std::int64_t score;
    std::uint32_t aliasBase;  // index into the search's alias bases
    std::uint32_t ordinal;    // earlier candidates with the same alias base
    std::size_t sameHash;     // the previous candidate with the same key hash, or SIZE_MAX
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

// The un-numbered alias of a table: the initials of its pieces, lower-cased, written bare, so it
// must read as a name, not a number, a symbol or a keyword.
std::string aliasBase(std::string_view tableName) {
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
    if (!isBareIdentifierShape(base)) base = isBareIdentifierShape("t" + base) ? "t" + base : "t";
    if (base.size() > 1) {
        const std::string u = upper(base);
        if (allKeywordSet().count(u) || reservedSet().count(u)) base += "1";
    }
    return base;
}

std::string numberedAlias(const std::string& base, UsedAliases& used) {
    if (used.taken.insert(base).second) return base;
    // Aliases are only ever added, so numbers below the base's counter are still taken.
    std::int64_t& n = used.next.try_emplace(base, 2).first->second;
    std::string alias;
    do alias = base + std::to_string(n++);
    while (!used.taken.insert(alias).second);
    return alias;
}

// Aliases numbered in production order can only meet when one base is the other followed by
// digits ("o" numbered "o12" against the base "o1" numbered "o12"), or a reference's alias is such
// a name. A base with no such neighbour takes the plain numbering: the base itself, then 2, 3, ….
bool isDigitsAfter(std::string_view longer, std::string_view prefix) {
    if (longer.size() <= prefix.size() || !longer.starts_with(prefix)) return false;
    for (char ch : longer.substr(prefix.size()))
        if (ch < '0' || ch > '9') return false;
    return true;
}

std::string_view withoutTrailingDigits(std::string_view s) {
    while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.remove_suffix(1);
    return s;
}

}  // namespace

std::string makeAlias(std::string_view tableName, UsedAliases& used) {
    return numberedAlias(aliasBase(tableName), used);
}

std::string singular(std::string_view name) {
    std::string s = lower(name);
    if (s.ends_with("ies")) return s.substr(0, s.size() - 3) + "y";
    if (s.ends_with("ses") || s.ends_with("xes")) return s.substr(0, s.size() - 2);
    if (s.ends_with("s") && !s.ends_with("ss")) return s.substr(0, s.size() - 1);
    return s;
}

JoinIndex JoinIndex::of(const SchemaCatalog& catalog) {
    JoinIndex index;
    const auto& tables = catalog.tablesIn();
    index.baseOfTable.reserve(tables.size());
    for (std::uint32_t i = 0; i < tables.size(); ++i) {
        const TableInfo& t = tables[i];
        auto [it, fresh] =
            index.baseIDs.try_emplace(aliasBase(t.name), static_cast<std::uint32_t>(index.bases.size()));
        if (fresh) index.bases.push_back(it->first);
        index.baseOfTable.push_back(it->second);
        if (t.isView) continue;
        bool hasID = false;
        for (std::uint32_t k = 0; k < t.columns.size(); ++k) {
            const std::string name = lower(t.columns[k].name);
            hasID = hasID || name == "id";
            index.columns[name].push_back(Place{i, k});
        }
        if (hasID) index.idTables[singular(t.name)].push_back(i);
        for (std::uint32_t k = 0; k < t.foreignKeys.size(); ++k)
            index.keysTo[platform::caseFolded(t.foreignKeys[k].refTable)].push_back(Place{i, k});
    }
    // A base meets another when one is the other followed by digits: each base looks up the
    // shorter bases it could extend (its prefixes that cut only digits), never the whole list.
    index.baseMeetsAnother.assign(index.bases.size(), false);
    for (std::uint32_t b = 0; b < index.bases.size(); ++b) {
        const std::string& base = index.bases[b];
        for (std::size_t k = withoutTrailingDigits(base).size(); k < base.size(); ++k)
            if (auto shorter = index.baseIDs.find(base.substr(0, k)); shorter != index.baseIDs.end())
                index.baseMeetsAnother[b] = index.baseMeetsAnother[shorter->second] = true;
    }
    return index;
}

std::vector<JoinCandidate> joinCandidates(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                                          std::size_t limit, const JoinIndex* index) {
    std::optional<JoinIndex> made;
    if (!index) index = &made.emplace(JoinIndex::of(catalog));
    const auto& tables = catalog.tablesIn();
    std::vector<std::string> refAliases;
    for (const auto& r : refs) refAliases.push_back(lower(r.aliasOrName()));
    std::vector<Found> found;

    // Alias bases are numbers, the catalog's first, then those of tables outside the list (a key to
    // another schema); aliases are only written for the candidates kept.
    std::vector<std::string> extraBases;
    std::unordered_map<const TableInfo*, std::uint32_t> baseOfOther;
    std::vector<std::uint32_t> perBase(index->bases.size());  // candidates so far per base
    const auto listed = [&](const TableInfo* c) {
        return !tables.empty() && c >= tables.data() && c < tables.data() + tables.size();
    };
    auto baseOf = [&](const TableInfo* c) -> std::uint32_t {
        if (listed(c)) return index->baseOfTable[static_cast<std::size_t>(c - tables.data())];
        auto [slot, fresh] = baseOfOther.try_emplace(c, 0);
        if (fresh) {
            std::string base = aliasBase(c->name);
            if (auto known = index->baseIDs.find(base); known != index->baseIDs.end()) {
                slot->second = known->second;
            } else {
                auto same = std::find(extraBases.begin(), extraBases.end(), base);
                slot->second = static_cast<std::uint32_t>(index->bases.size() + (same - extraBases.begin()));
                if (same == extraBases.end()) {
                    extraBases.push_back(std::move(base));
                    perBase.push_back(0);
                }
            }
        }
        return slot->second;
    };
    auto baseText = [&](std::uint32_t b) -> const std::string& {
        return b < index->bases.size() ? index->bases[b] : extraBases[b - index->bases.size()];
    };

    // A suggestion already made (same table name lower-cased, same column pairs, same base) is not
    // repeated. Keys are compared by a 64-bit hash of their text, and texts on a hash match, so no
    // key text is built per candidate.
    Pairs pairList;
    std::unordered_map<std::uint64_t, std::size_t> lastByHash;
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
        const std::uint32_t base = baseOf(c);
        found.push_back(Found{c, pairList.size(), n, &r, rule, score, base, perBase[base]++, slot->second});
        pairList.insert(pairList.end(), pairs, pairs + n);
        slot->second = found.size() - 1;
    };
    auto places = [&](const auto& map, const std::string& key) -> const std::vector<JoinIndex::Place>& {
        static const std::vector<JoinIndex::Place> none;
        auto it = map.find(key);
        return it == map.end() ? none : it->second;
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
        for (const auto& place : places(index->keysTo, platform::caseFolded(t->name))) {
            const TableInfo* p = &tables[place.table];
            const ForeignKey& fk = p->foreignKeys[place.item];
            Pairs pairs;
            for (std::size_t i = 0; i < std::min(fk.columns.size(), fk.refColumns.size()); ++i)
                pairs.emplace_back(&fk.columns[i], &fk.refColumns[i]);
            add(p, pairs.data(), pairs.size(), r, Rule::referencedBy, 55);
        }
        // 3. A column of t named for the candidate meets its id.
        for (const auto& column : t->columns) {
            const std::string lc = lower(column.name);
            if (!lc.ends_with("_id")) continue;
            auto match = index->idTables.find(lc.substr(0, lc.size() - 3));
            if (match == index->idTables.end()) continue;
            const Pair pair{&kID, &column.name};
            for (std::uint32_t c : match->second) add(&tables[c], &pair, 1, r, Rule::namedColumn, 40);
        }
        // 4. A column of the candidate named for t meets t's id: its first such column.
        if (tHasID) {
            std::uint32_t last = UINT32_MAX;
            for (const auto& place : places(index->columns, singular(t->name) + "_id")) {
                if (place.table == last) continue;
                last = place.table;
                const TableInfo* p = &tables[place.table];
                if (platform::equalsIgnoringCase(p->name, t->name)) continue;
                const Pair pair{&p->columns[place.item].name, &kID};
                add(p, &pair, 1, r, Rule::namedForReferenced, 35);
            }
        }
        // 5. A shared column that is not a generic one, in list and column order.
        // Each name's list is in list order already: merged, not sorted.
        std::vector<JoinIndex::Place> shared;
        const auto placeBefore = [](const JoinIndex::Place& a, const JoinIndex::Place& b) {
            return a.table != b.table ? a.table < b.table : a.item < b.item;
        };
        for (const auto& name : tColumns)
            if (!genericColumns().count(name)) {
                const auto& more = places(index->columns, name);
                if (more.empty()) continue;
                const auto middle = static_cast<std::ptrdiff_t>(shared.size());
                shared.insert(shared.end(), more.begin(), more.end());
                std::inplace_merge(shared.begin(), shared.begin() + middle, shared.end(), placeBefore);
            }
        for (const auto& place : shared) {
            const TableInfo* p = &tables[place.table];
            if (platform::equalsIgnoringCase(p->name, t->name)) continue;
            const std::string& name = p->columns[place.item].name;
            const Pair pair{&name, &name};
            add(p, &pair, 1, r, Rule::sharedColumn, 10);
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

    // Aliases of the kept candidates. Where a kept base could meet another base's numbers or a
    // reference's alias, every alias up to the last kept candidate is numbered in production order.
    auto meets = [&](std::uint32_t b) {
        const std::string& text = baseText(b);
        if (b < index->bases.size() ? index->baseMeetsAnother[b] : true) return true;
        for (const auto& a : refAliases)
            if (a == text || isDigitsAfter(a, text) || isDigitsAfter(text, a)) return true;
        for (const auto& e : extraBases)
            if (isDigitsAfter(e, text) || isDigitsAfter(text, e)) return true;
        return false;
    };
    bool plain = true;
    std::size_t lastKept = 0;
    std::vector<bool> checked(perBase.size());
    for (std::size_t i : order) {
        lastKept = std::max(lastKept, i);
        const std::uint32_t b = found[i].aliasBase;
        if (checked[b]) continue;
        checked[b] = true;
        plain = plain && !meets(b);
    }
    std::vector<std::string> aliases(found.size());
    if (plain) {
        for (std::size_t i : order) {
            const Found& f = found[i];
            aliases[i] = f.ordinal == 0 ? baseText(f.aliasBase)
                                        : baseText(f.aliasBase) + std::to_string(f.ordinal + 1);
        }
    } else if (!order.empty()) {
        UsedAliases used;
        for (const auto& a : refAliases) used.taken.insert(a);
        for (std::size_t i = 0; i <= lastKept; ++i)
            aliases[i] = numberedAlias(baseText(found[i].aliasBase), used);
    }

    std::vector<JoinCandidate> out;
    out.reserve(order.size());
    for (std::size_t i : order) {
        const Found& f = found[i];
        std::vector<std::string> conditions;
        for (std::size_t k = f.pairsFrom; k < f.pairsFrom + f.pairCount; ++k)
            conditions.push_back(aliases[i] + "." + quote(*pairList[k].first) + " = " +
                                 quote(f.base->aliasOrName()) + "." + quote(*pairList[k].second));
        out.push_back(
            JoinCandidate{*f.table, aliases[i], joined(conditions, " AND "), reasonOf(f, pairList), f.score});
    }
    return out;
}

std::vector<Completion> joins(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                              std::int64_t priority, const std::vector<SQLToken>& previous,
                              const JoinIndex* index) {
    if (previous.empty() || previous.back().upper() != "JOIN") return {};
    std::vector<Completion> out;
    for (const auto& c : joinCandidates(catalog, refs, 40, index))
        out.push_back(Completion{c.table.name + " " + c.alias + " ON " + c.on,
                                 quote(c.table.name) + " " + c.alias + " ON " + c.on, Completion::Kind::join,
                                 c.reason, c.score + priority});
    return out;
}

std::vector<Completion> joinClauses(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                                    std::int64_t priority, const JoinIndex* index) {
    const auto candidates = joinCandidates(catalog, refs, 40, index);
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
