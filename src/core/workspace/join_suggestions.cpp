/*
 * Finds tables that could be joined to those a statement already names, ranks them and writes the
 * best as completions, and also builds insert column lists, clause snippets and enum member
 * values. JoinIndex::of reads the catalog once into maps and numbers. CandidateSearch then runs
 * five rules per table reference, keeps its finds as small records, and writes aliases and ON text
 * for the best ones last. The index stores positions in the catalog's table list, so it must be
 * searched with the catalog it was made from. joins and joinClauses turn the candidates into
 * completions; smartItems adds clause-specific items and ends with enumValues.
 */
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
// Pairs hold addresses of strings, so the "id" side of a name-based join needs a string that
// outlives the search. ON text therefore shows this lower-case spelling even where the table
// writes "ID".
const std::string kID = "id";

bool isSymbol(const SQLToken& t, std::string_view s) { return t.kind == Kind::symbol && t.text == s; }

// The name lower-cased equals the lower-case text, without building the lower-cased name while the
// name is ASCII: an ASCII prefix lower-cases on its own, so a mismatch there decides.
bool lowerEquals(std::string_view name, std::string_view lowerText) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        // Lower-casing outside ASCII can change the byte length, so comparing at the same index
        // would no longer hold; the whole name is lowered instead.
        if (static_cast<unsigned char>(ch) >= 0x80) return lower(name) == lowerText;
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        // The bound is tested before the read, so a name longer than the text ends here rather
        // than reading past it.
        if (i >= lowerText.size() || ch != lowerText[i]) return false;
    }
    // The loop also passes for a mere prefix, such as "i" against "id"; the lengths settle that
    // case.
    return name.size() == lowerText.size();
}

// Listed in the order the rules run for a reference. The value selects the reason text, while the
// score is passed to add separately.
enum class Rule { foreignKey, referencedBy, namedColumn, namedForReferenced, sharedColumn };

// A candidate as pointers and numbers, cheap to record in bulk. The table points into the catalog
// and the base into the caller's references, so both must stay in place until the results are
// written.
struct Found {
    const TableInfo* table;
    // A start index rather than a pointer, because the pair list keeps growing during the search
    // and may move its storage.
    std::size_t pairsFrom, pairCount;  // in the search's pair list
    const TableRef* base;
    Rule rule;
    std::int64_t score;
    std::uint32_t aliasBase;  // index into the search's alias bases
    // Counted from 0. It yields the alias number when plain numbering applies: ordinal 0 is the
    // bare base, ordinal 1 ends in 2.
    std::uint32_t ordinal;    // earlier candidates with the same alias base
    // SIZE_MAX ends the chain. Following these links visits one name group from its latest
    // candidate back to its first.
    std::size_t sameGroup;    // the previous candidate of a table with the same lower-cased name
};

// The reason shown for a candidate, made only for the candidates kept.
std::string reasonOf(const Found& f, const Pairs& pairs) {
    // The first pair is read just for the two named rules, which record exactly one pair. A
    // foreign key may have recorded none, so its reason must not index the list.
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

// The form of the alias rule for names outside ASCII, where an initial may take several bytes.
// Pieces are parted by "_" or "-", and empty ones from doubled separators are dropped. With fewer
// than two pieces the first character of the whole name is used.
std::string initials(std::string_view tableName) {
    std::vector<std::string_view> pieces;
    // When no separator is left the cut is the end of the name, so the next start is one past it
    // and the loop stops. A trailing separator gives one empty last piece, which is not kept.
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
    // "order_items" gives "oi" and "orders" gives "o". The result depends on the name alone, so
    // the index can compute it once per table and number equal bases.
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
        // A single piece falls back to the first byte of the name, not of the piece: "_orders"
        // gives "_", as initials would. An empty name leaves the base empty for the shape test
        // below.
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
    // A base that fails the test gets a leading "t", and if that form fails as well, it becomes
    // plain "t". Without this the alias could not stand unquoted in the ON text, where written
    // inserts it as it is.
    if (!isBareIdentifierShape(base)) base = isBareIdentifierShape("t" + base) ? "t" + base : "t";
    // "order_notes" gives "on", which would be read as the keyword, so it becomes "on1". Later
    // numbers are appended to that whole base: the second such alias is "on12". One-letter bases
    // skip the lookup.
    if (base.size() > 1) {
        const std::string u = upper(base);
        if (allKeywordSet().count(u) || reservedSet().count(u)) base += "1";
    }
    return base;
}

// Returns the base if it is free, else the base with the first free number from 2, and records the
// result. With "o" and "o2" taken it gives "o3". The comparison is exact, so the taken names must
// be lower-cased like the bases.
std::string numberedAlias(const std::string& base, UsedAliases& used) {
    if (used.taken.insert(base).second) return base;
    // Aliases are only ever added, so numbers below the base's counter are still taken.
    std::int64_t& n = used.next.try_emplace(base, 2).first->second;
    std::string alias;
    // The counter is a reference into the map, so it moves past rejected numbers too and the next
    // call with this base resumes after them.
    do alias = base + std::to_string(n++);
    while (!used.taken.insert(alias).second);
    return alias;
}

// Aliases numbered in production order can only meet when one base is the other followed by
// digits ("o" numbered "o12" against the base "o1" numbered "o12"), or a reference's alias is such
// a name. A base with no such neighbour takes the plain numbering: the base itself, then 2, 3, ….
bool isDigitsAfter(std::string_view longer, std::string_view prefix) {
    // Equal texts do not count, since at least one digit must follow. "o12" follows "o1" and "o",
    // while "oi" does not follow "o".
    if (longer.size() <= prefix.size() || !longer.starts_with(prefix)) return false;
    for (char ch : longer.substr(prefix.size()))
        if (ch < '0' || ch > '9') return false;
    return true;
}

// "o12" becomes "o"; a text made of digits alone becomes empty.
std::string_view withoutTrailingDigits(std::string_view s) {
    while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.remove_suffix(1);
    return s;
}

}  // namespace

// The alias is added to the set passed in, so repeated calls with the same set give different
// aliases: "users" yields "u", then "u2".
std::string makeAlias(std::string_view tableName, UsedAliases& used) {
    return numberedAlias(aliasBase(tableName), used);
}

// The endings are tried from the most specific to the plain "s", and the first that fits wins:
// "categories" gives "category", "boxes" gives "box", "users" gives "user", and "address" stays
// whole. The result is lower case, as the index keys built from it require.
std::string singular(std::string_view name) {
    std::string s = lower(name);
    if (s.ends_with("ies")) return s.substr(0, s.size() - 3) + "y";
    if (s.ends_with("ses") || s.ends_with("xes")) return s.substr(0, s.size() - 2);
    if (s.ends_with("s") && !s.ends_with("ss")) return s.substr(0, s.size() - 1);
    return s;
}

// Turns an ordering into numbers, so that later sorts compare integers instead of names. The
// callback must return a negative, zero or positive value and order the items consistently. Equal
// items share the position of their first: names a, a, b get ranks 0, 0 and 2.
std::vector<std::uint32_t> denseRanks(std::size_t n,
                                      const std::function<int(std::uint32_t, std::uint32_t)>& compare) {
    std::vector<std::uint32_t> order(n), rank(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
    // Going up in sorted order means the previous item's rank is already final when an equal item
    // copies it.
    for (std::size_t k = 0; k < n; ++k)
        rank[order[k]] = k > 0 && compare(order[k - 1], order[k]) == 0 ? rank[order[k - 1]]
                                                                       : static_cast<std::uint32_t>(k);
    return rank;
}

// Does the per-catalog work once, so that a search looks names up instead of scanning tables. The
// stored table numbers are positions in the catalog's list, and the index holds only while that
// list stays as it was.
JoinIndex JoinIndex::of(const SchemaCatalog& catalog) {
    JoinIndex index;
    index.names = SchemaCatalog::TableIndex::of(catalog);
    const auto& tables = catalog.tablesIn();
    index.baseOfTable.reserve(tables.size());
    index.groupOfTable.reserve(tables.size());
    for (std::uint32_t i = 0; i < tables.size(); ++i) {
        const TableInfo& t = tables[i];
        // The current size is offered as the new number and ignored if the base is known. Numbers
        // therefore follow first appearance, and the text of number b is found at bases[b].
        auto [it, fresh] =
            index.baseIDs.try_emplace(aliasBase(t.name), static_cast<std::uint32_t>(index.bases.size()));
        if (fresh) index.bases.push_back(it->first);
        index.baseOfTable.push_back(it->second);
        index.groupOfTable.push_back(
            index.groups.try_emplace(lower(t.name), static_cast<std::uint32_t>(index.groups.size()))
                .first->second);
        // A view still has an alias base and a name group, because a foreign key can lead to it.
        // It is left out of the maps below, so the rules that read those maps do not propose
        // views.
        if (t.isView) continue;
        bool hasID = false;
        for (std::uint32_t k = 0; k < t.columns.size(); ++k) {
            const std::string name = lower(t.columns[k].name);
            hasID = hasID || name == "id";
            index.columns[name].push_back(Place{i, k});
        }
        // Keyed by the singular form, so the column "user_id", cut to "user", reaches a table
        // called "users" as well as one called "user". Tables without an id column have nothing
        // for such a column to meet.
        if (hasID) index.idTables[singular(t.name)].push_back(i);
        // The second number of a Place here counts foreign keys, whereas in the columns map it
        // counts columns. A reader must apply it to the matching list.
        for (std::uint32_t k = 0; k < t.foreignKeys.size(); ++k)
            index.keysTo[platform::caseFolded(t.foreignKeys[k].refTable)].push_back(Place{i, k});
    }
    // The order must be the plain byte comparison that best uses for tables outside the list, or
    // the two kinds could not be sorted together.
    index.nameRank = denseRanks(tables.size(), [&](std::uint32_t a, std::uint32_t b) {
        return tables[a].name.compare(tables[b].name);
    });
    // A base meets another when one is the other followed by digits: each base looks up the
    // shorter bases it could extend (its prefixes that cut only digits), never the whole list.
    index.baseMeetsAnother.assign(index.bases.size(), false);
    // Needs the complete set of bases, so it runs after the table loop. For "o12" the cut lengths
    // are 1 and 2, giving the look-ups "o" and "o1". A hit marks both bases, since either one's
    // numbering can run into the other.
    for (std::uint32_t b = 0; b < index.bases.size(); ++b) {
        const std::string& base = index.bases[b];
        for (std::size_t k = withoutTrailingDigits(base).size(); k < base.size(); ++k)
            if (auto shorter = index.baseIDs.find(base.substr(0, k)); shorter != index.baseIDs.end())
                index.baseMeetsAnother[b] = index.baseMeetsAnother[shorter->second] = true;
    }
    return index;
}

namespace {

const std::vector<JoinIndex::Place>& places(
    const std::unordered_map<std::string, std::vector<JoinIndex::Place>>& map, const std::string& key) {
    // A shared empty list lets a missing key return a reference that stays valid, without
    // inserting the key as operator[] would.
    static const std::vector<JoinIndex::Place> none;
    auto it = map.find(key);
    return it == map.end() ? none : it->second;
}

// Compared rather than subtracted: the ranks are unsigned, and a difference below zero would wrap
// around.
int compareRanks(std::uint32_t a, std::uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// One run of the search: the rules find candidates in order, repeats are dropped, the best are
// kept, and only those get their alias, ON condition and reason written.
class CandidateSearch {
  public:
    // Keeps references to its arguments, which must outlive the object. The reference aliases are
    // lower-cased because alias bases are, and the two are compared byte by byte.
    CandidateSearch(const SchemaCatalog& catalog, const JoinIndex& index, const std::vector<TableRef>& refs)
        : catalog_(catalog),
          index_(index),
          tables_(catalog.tablesIn()),
          refs_(refs),
          perBase_(index.bases.size()),
          lastOfGroup_(index.groups.size(), SIZE_MAX) {
        for (const auto& r : refs) refAliases_.push_back(lower(r.aliasOrName()));
    }

    // Meant for one call per object, since the candidates and counters it fills are not reset. A
    // reference whose table is not found adds no candidates, but its alias still counts as taken.
    std::vector<JoinCandidate> run(std::size_t limit) {
        for (const auto& r : refs_) {
            const TableInfo* t = index_.names.table(catalog_, r.name, r.schema);
            if (!t) continue;
            // The rules run from the highest score to the lowest, and add keeps the first of two
            // equal suggestions. If a foreign key and a column name lead to the same join, it
            // stays at 60 with the reason "foreign key".
            keyJoins(r, *t);
            namedJoins(r, *t);
            sharedColumnJoins(r, *t);
        }
        const std::vector<std::size_t> order = best(limit);
        // Aliases come after the choice but are numbered by production order, so a kept
        // candidate's alias does not depend on the limit.
        const std::vector<std::string> aliases = aliasesOf(order);
        std::vector<JoinCandidate> out;
        out.reserve(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) out.push_back(written(order[k], aliases[k]));
        return out;
    }

  private:
    // 1. A foreign key of t points to the candidate (in any schema, a view included);
    // 2. a foreign key of a candidate points to t.
    void keyJoins(const TableRef& r, const TableInfo& t) {
        // A key that names no schema is looked up in the schema of the reference. In a pair the
        // candidate's column comes first: for orders.user_id pointing to users.id the pair is (id,
        // user_id), later written as "u.id = o.user_id" if orders has the alias "o".
        for (const auto& fk : t.foreignKeys) {
            const auto schema = fk.refSchema.empty() ? r.schema : std::optional<std::string>(fk.refSchema);
            const TableInfo* c = index_.names.table(catalog_, fk.refTable, schema);
            if (!c) continue;
            // One buffer serves all keys to save allocations. add copies the pairs, so clearing it
            // here does not touch earlier candidates.
            pairs_.clear();
            // Stops at the shorter list, so a key with unequal column lists cannot be read past
            // the end of either.
            for (std::size_t i = 0; i < std::min(fk.columns.size(), fk.refColumns.size()); ++i)
                pairs_.emplace_back(&fk.refColumns[i], &fk.columns[i]);
            add(c, pairs_.data(), pairs_.size(), r, Rule::foreignKey, 60);
        }
        // Here the candidate owns the key, so its columns take the first place. A table whose
        // manager_id points to its own id is found from both sides as (id, manager_id) and
        // (manager_id, id). The pairs differ, so both directions are offered.
        for (const auto& place : places(index_.keysTo, platform::caseFolded(t.name))) {
            const TableInfo* p = &tables_[place.table];
            const ForeignKey& fk = p->foreignKeys[place.item];
            pairs_.clear();
            for (std::size_t i = 0; i < std::min(fk.columns.size(), fk.refColumns.size()); ++i)
                pairs_.emplace_back(&fk.columns[i], &fk.refColumns[i]);
            add(p, pairs_.data(), pairs_.size(), r, Rule::referencedBy, 55);
        }
    }

    // 3. A column of t named for the candidate meets its id; 4. the first column of a candidate
    // named for t meets t's id.
    void namedJoins(const TableRef& r, const TableInfo& t) {
        // The first loop does two jobs: it tries every column as a pointer to another table and
        // notes whether t has an id, which the second half needs. The note is therefore taken
        // before any skip.
        bool tHasID = false;
        for (const auto& column : t.columns) {
            tHasID = tHasID || lowerEquals(column.name, "id");
            const std::string lc = lower(column.name);
            if (!lc.ends_with("_id")) continue;
            // "user_id" loses its last three characters and "user" is looked up among the singular
            // table names. Several tables may share that key, and each becomes a candidate.
            auto match = index_.idTables.find(lc.substr(0, lc.size() - 3));
            if (match == index_.idTables.end()) continue;
            // The pair is a local object, but the strings it points to are a constant and a
            // catalog column, so add may keep a copy of it.
            const Pair pair{&kID, &column.name};
            for (std::uint32_t c : match->second) add(&tables_[c], &pair, 1, r, Rule::namedColumn, 40);
        }
        if (!tHasID) return;
        // Places come in table order and then column order, so further matches in one table are
        // adjacent and comparing with the last table is enough. UINT32_MAX stands for no table
        // yet.
        std::uint32_t last = UINT32_MAX;
        for (const auto& place : places(index_.columns, singular(t.name) + "_id")) {
            if (place.table == last) continue;
            last = place.table;
            const TableInfo* p = &tables_[place.table];
            if (platform::equalsIgnoringCase(p->name, t.name)) continue;
            const Pair pair{&p->columns[place.item].name, &kID};
            add(p, &pair, 1, r, Rule::namedForReferenced, 35);
        }
    }

    // 5. A shared column that is not a generic one, in list and column order: each name's places
    // are in that order already, so they are merged, not sorted.
    void sharedColumnJoins(const TableRef& r, const TableInfo& t) {
        // Gathered into a set so that names equal after lower-casing are looked up once. The set's
        // own order is arbitrary; the merge below makes the result independent of it.
        std::unordered_set<std::string> tColumns;
        for (const auto& c : t.columns) tColumns.insert(lower(c.name));
        std::vector<JoinIndex::Place> shared;
        const auto placeBefore = [](const JoinIndex::Place& a, const JoinIndex::Place& b) {
            return a.table != b.table ? a.table < b.table : a.item < b.item;
        };
        for (const auto& name : tColumns)
            if (!genericColumns().count(name)) {
                const auto& more = places(index_.columns, name);
                if (more.empty()) continue;
                // An offset instead of an iterator, because the insert may move the list's
                // storage.
                const auto middle = static_cast<std::ptrdiff_t>(shared.size());
                shared.insert(shared.end(), more.begin(), more.end());
                std::inplace_merge(shared.begin(), shared.begin() + middle, shared.end(), placeBefore);
            }
        for (const auto& place : shared) {
            const TableInfo* p = &tables_[place.table];
            // t's own columns are in the index too, so without this test a table would be offered
            // a join to itself on each shared column.
            if (platform::equalsIgnoringCase(p->name, t.name)) continue;
            const std::string& name = p->columns[place.item].name;
            // Both sides use the candidate's spelling of the column. The two names are equal once
            // lower-cased.
            const Pair pair{&name, &name};
            add(p, &pair, 1, r, Rule::sharedColumn, 10);
        }
    }

    // A suggestion already made (same table name lower-cased, same column pairs, same base) is
    // not repeated; only the candidates of tables with that lower-cased name are compared.
    void add(const TableInfo* c, const Pair* pairs, std::size_t n, const TableRef& r, Rule rule,
             std::int64_t score) {
        const std::uint32_t group = groupOf(c);
        // Follows the group's chain backwards and leaves at the first equal suggestion. This
        // happens before the alias count rises, so a dropped repeat uses up no alias number.
        for (std::size_t i = lastOfGroup_[group]; i != SIZE_MAX; i = found_[i].sameGroup)
            if (sameKey(found_[i], pairs, n, r)) return;
        const std::uint32_t base = baseOf(c);
        // The pair list's size is read before the new pairs are appended, which makes it the start
        // of this candidate's range. The old head of the chain becomes its link, and the new entry
        // then becomes the head.
        found_.push_back(
            Found{c, pairList_.size(), n, &r, rule, score, base, perBase_[base]++, lastOfGroup_[group]});
        pairList_.insert(pairList_.end(), pairs, pairs + n);
        lastOfGroup_[group] = found_.size() - 1;
    }

    // Column names are compared exactly, including case. The pair count is compared first, so the
    // loop stays inside the recorded range.
    bool sameKey(const Found& f, const Pair* pairs, std::size_t n, const TableRef& r) const {
        if (f.pairCount != n || f.base->aliasOrName() != r.aliasOrName()) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (*pairList_[f.pairsFrom + i].first != *pairs[i].first ||
                *pairList_[f.pairsFrom + i].second != *pairs[i].second)
                return false;
        return true;
    }

    bool listed(const TableInfo* c) const {
        // Tells whether the pointer lies in the catalog's list. The position c - tables_.data()
        // has a meaning just in that case, so the callers test this before using it.
        return !tables_.empty() && c >= tables_.data() && c < tables_.data() + tables_.size();
    }

    // Tables of the list are grouped by lower-cased name once per catalog; a table of another
    // schema joins the group of its name, or one of its own.
    std::uint32_t groupOf(const TableInfo* c) {
        if (listed(c)) return index_.groupOfTable[static_cast<std::size_t>(c - tables_.data())];
        std::string name = lower(c->name);
        if (auto known = index_.groups.find(name); known != index_.groups.end()) return known->second;
        auto [slot, fresh] = otherGroups_.try_emplace(std::move(name), 0);
        if (fresh) {
            // The vector started with one slot per catalog group, so its current size is the next
            // free group number and also the slot appended for it.
            slot->second = static_cast<std::uint32_t>(lastOfGroup_.size());
            lastOfGroup_.push_back(SIZE_MAX);
        }
        return slot->second;
    }

    // Alias bases are numbers, the catalog's first, then those of tables outside the list.
    std::uint32_t baseOf(const TableInfo* c) {
        if (listed(c)) return index_.baseOfTable[static_cast<std::size_t>(c - tables_.data())];
        auto [slot, fresh] = baseOfOther_.try_emplace(c, 0);
        if (!fresh) return slot->second;
        std::string base = aliasBase(c->name);
        // A table outside the list shares the number of an equal catalog base. With separate
        // numbers, two candidates could both count as the first "u" and receive the same alias.
        if (auto known = index_.baseIDs.find(base); known != index_.baseIDs.end()) {
            slot->second = known->second;
        } else {
            auto same = std::find(extraBases_.begin(), extraBases_.end(), base);
            // Taken before the append, which would invalidate the iterator. For a new base the
            // search ends at the end of the list, so the formula already gives the number it is
            // about to get.
            slot->second = static_cast<std::uint32_t>(index_.bases.size() + (same - extraBases_.begin()));
            if (same == extraBases_.end()) {
                extraBases_.push_back(std::move(base));
                // The counter list must grow with the extra bases, since baseOf's result indexes
                // it directly.
                perBase_.push_back(0);
            }
        }
        return slot->second;
    }

    // Undoes the numbering of baseOf: with 5 catalog bases, number 6 is the second extra base.
    const std::string& baseText(std::uint32_t b) const {
        return b < index_.bases.size() ? index_.bases[b] : extraBases_[b - index_.bases.size()];
    }

    // Higher score first, then the name in code-point order (UTF-8 bytes), then production order:
    // a total order, so the first `limit` of a partial sort are those of the whole stable sort.
    std::vector<std::size_t> best(std::size_t limit) const {
        std::vector<std::size_t> order(found_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        auto before = [&](std::size_t a, std::size_t b) {
            if (found_[a].score != found_[b].score) return found_[a].score > found_[b].score;
            const TableInfo *x = found_[a].table, *y = found_[b].table;
            // Names of the list compare by their rank, made once per catalog.
            const int byName =
                listed(x) && listed(y)
                    ? compareRanks(index_.nameRank[static_cast<std::size_t>(x - tables_.data())],
                                   index_.nameRank[static_cast<std::size_t>(y - tables_.data())])
                    : x->name.compare(y->name);
            // Falling back to the production index leaves no ties, which neither of the two sorts
            // below would keep in order.
            return byName != 0 ? byName < 0 : a < b;
        };
        if (order.size() > limit) {
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(),
                              before);
            order.resize(limit);
        } else {
            std::sort(order.begin(), order.end(), before);
        }
        return order;
    }

    // Aliases are numbered in production order. A base that no other base's numbers and no
    // reference's alias can meet takes the plain numbering (the base, then 2, 3, …), known from
    // its count of earlier candidates; otherwise every alias up to the last kept one is numbered.
    bool meets(std::uint32_t b) const {
        const std::string& text = baseText(b);
        // The prepared flag exists for catalog bases. An extra base has none and is taken as
        // meeting another, which sends the whole result through full numbering.
        if (b < index_.bases.size() ? index_.baseMeetsAnother[b] : true) return true;
        // A reference already using "o" pushes the base "o" on to "o2", and a reference called
        // "o2" blocks a number that plain counting would give out. The test runs both ways because
        // the reference may also be the shorter name.
        for (const auto& a : refAliases_)
            if (a == text || isDigitsAfter(a, text) || isDigitsAfter(text, a)) return true;
        for (const auto& e : extraBases_)
            if (isDigitsAfter(e, text) || isDigitsAfter(text, e)) return true;
        return false;
    }

    std::vector<std::string> aliasesOf(const std::vector<std::size_t>& order) const {
        // One kept base that can collide is enough to leave the plain way for all of them, since
        // aliases are then handed out from one shared set. Each base is checked once, however many
        // candidates use it.
        bool plain = true;
        std::size_t lastKept = 0;
        std::vector<bool> checked(perBase_.size());
        for (std::size_t i : order) {
            lastKept = std::max(lastKept, i);
            const std::uint32_t b = found_[i].aliasBase;
            if (checked[b]) continue;
            checked[b] = true;
            plain = plain && !meets(b);
        }
        std::vector<std::string> out;
        out.reserve(order.size());
        if (plain) {
            for (std::size_t i : order) {
                const Found& f = found_[i];
                // Three candidates with the base "o" have ordinals 0, 1 and 2 and become "o", "o2"
                // and "o3". If the first two were not kept, the third is still "o3", as full
                // numbering would have it.
                out.push_back(f.ordinal == 0 ? baseText(f.aliasBase)
                                             : baseText(f.aliasBase) + std::to_string(f.ordinal + 1));
            }
            return out;
        }
        if (order.empty()) return out;
        UsedAliases used;
        // The statement's own aliases go in first, so that no candidate can be given one of them.
        for (const auto& a : refAliases_) used.taken.insert(a);
        // Candidates after the last kept one cannot change an earlier alias, so numbering stops
        // there.
        std::vector<std::string> all(lastKept + 1);
        for (std::size_t i = 0; i <= lastKept; ++i)
            all[i] = numberedAlias(baseText(found_[i].aliasBase), used);
        for (std::size_t i : order) out.push_back(std::move(all[i]));
        return out;
    }

    // Puts one kept candidate into words. A key of two columns a and b gives "x.a = y.a AND x.b =
    // y.b" when the names match. The new alias goes in bare because aliasBase shaped it for that,
    // while the reference's alias and the columns pass through quote.
    JoinCandidate written(std::size_t i, const std::string& alias) const {
        const Found& f = found_[i];
        std::vector<std::string> conditions;
        for (std::size_t k = f.pairsFrom; k < f.pairsFrom + f.pairCount; ++k)
            conditions.push_back(alias + "." + quote(*pairList_[k].first) + " = " +
                                 quote(f.base->aliasOrName()) + "." + quote(*pairList_[k].second));
        // The table is copied into the result.
        return JoinCandidate{*f.table, alias, joined(conditions, " AND "), reasonOf(f, pairList_), f.score};
    }

    const SchemaCatalog& catalog_;
    const JoinIndex& index_;
    const std::vector<TableInfo>& tables_;
    const std::vector<TableRef>& refs_;
    std::vector<std::string> refAliases_;
    // The index in this list is the production order, which decides both alias numbers and the
    // last tie in the ranking.
    std::vector<Found> found_;
    // The pairs of all candidates end to end; a candidate owns the range given by its start and
    // count.
    Pairs pairList_;
    Pairs pairs_;  // the pairs of the key at hand
    // Continues the index's numbering: entry 0 has the number index_.bases.size().
    std::vector<std::string> extraBases_;
    // Remembers the base number by table address, so a table met again needs no new alias base.
    std::unordered_map<const TableInfo*, std::uint32_t> baseOfOther_;
    std::vector<std::uint32_t> perBase_;    // candidates so far per alias base
    std::vector<std::size_t> lastOfGroup_;  // per name group, its latest candidate, or SIZE_MAX
    std::unordered_map<std::string, std::uint32_t> otherGroups_;
};

// The joined table as the clause writes it: a table of another schema than the current one is
// named with its schema, since the server looks a bare name up in the current schema.
std::string joinTarget(const SchemaCatalog& catalog, const TableInfo& table) {
    // The schemas are compared without regard to case, so a table in "Shop" stays bare while
    // "shop" is current. A table in "crm" would be written crm.users.
    if (table.schema.empty() ||
        platform::lowercased(table.schema) == platform::lowercased(catalog.currentSchema))
        return quote(table.name);
    return quote(table.schema) + "." + quote(table.name);
}

// The keyword is either empty or ends in a space, as it is put directly before the table. The
// label shows the plain table name, while the inserted text has it quoted and, where needed, with
// its schema.
Completion joinItem(const SchemaCatalog& catalog, const JoinCandidate& c, std::string_view keyword,
                    std::int64_t score) {
    const std::string rest = " " + c.alias + " ON " + c.on;
    return Completion{std::string(keyword) + c.table.name + rest,
                      std::string(keyword) + joinTarget(catalog, c.table) + rest, Completion::Kind::join,
                      c.reason, score};
}

}  // namespace

std::vector<JoinCandidate> joinCandidates(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                                          std::size_t limit, const JoinIndex* index) {
    // Without an index from the caller, one is built for this call and kept alive here until the
    // search has returned its results.
    std::optional<JoinIndex> made;
    if (!index) index = &made.emplace(JoinIndex::of(catalog));
    return CandidateSearch(catalog, *index, refs).run(limit);
}

std::vector<Completion> joins(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                              std::int64_t priority, const std::vector<SQLToken>& previous,
                              const JoinIndex* index) {
    // Offered just when JOIN is the last token. The keyword is already in the text, so the items
    // are written without it.
    if (previous.empty() || previous.back().upper() != "JOIN") return {};
    std::vector<Completion> out;
    for (const auto& c : joinCandidates(catalog, refs, 40, index))
        out.push_back(joinItem(catalog, c, "", c.score + priority));
    return out;
}

std::vector<Completion> joinClauses(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                                    std::int64_t priority, const JoinIndex* index) {
    const auto candidates = joinCandidates(catalog, refs, 40, index);
    std::vector<Completion> out;
    for (const auto& c : candidates) out.push_back(joinItem(catalog, c, "JOIN ", c.score + priority));
    // LEFT JOIN repeats at most the first ten candidates scoring 35 or more, which leaves out
    // shared columns at 10. The list is sorted, so these are the best ones. Taking off 30 puts a
    // foreign key's LEFT JOIN at 30, below the plain joins of the key and name rules (35 to 60)
    // and above a plain shared-column join.
    int left = 0;
    for (const auto& c : candidates)
        if (c.score >= 35 && left < 10) {
            out.push_back(joinItem(catalog, c, "LEFT JOIN ", c.score + priority - 30));
            ++left;
        }
    return out;
}

std::vector<Completion> insertTemplate(const std::vector<SQLToken>& head, const std::vector<TableRef>& refs,
                                       const TableLookup& lookup) {
    // The word may stand anywhere in the tokens before the cursor. The last reference is then
    // taken as the table being filled.
    const bool isInsert = std::any_of(head.begin(), head.end(), [](const SQLToken& t) {
        return t.kind == Kind::word && t.upper() == "INSERT";
    });
    if (!isInsert || refs.empty()) return {};
    const TableInfo* t = lookup(refs.back());
    if (!t) return {};
    std::vector<std::string> names, quoted;
    for (const auto& c : t->columns) {
        // The server numbers these columns itself and computes generated ones, so neither needs a
        // value in the list.
        if (lower(c.extra).find("auto_increment") != std::string::npos) continue;
        if (upper(c.extra).find("GENERATED") != std::string::npos) continue;
        names.push_back(c.name);
        quoted.push_back(quote(c.name));
    }
    if (names.empty()) return {};
    std::string label = "(", insert = "(";
    // The label shows the finished shape, but the inserted text stops after the second "(", where
    // the values are to be typed: "(name, email) VALUES (".
    label.append(joined(names, ", ")).append(") VALUES (…)");
    insert.append(joined(quoted, ", ")).append(") VALUES (");
    return {Completion{std::move(label), std::move(insert), Completion::Kind::snippet,
                       "all insertable columns", 990}};
}

std::vector<Completion> smartItems(std::string_view clause, const std::vector<SQLToken>& head,
                                   std::string_view whole, const ReferencedTables& referenced, bool qualify) {
    std::vector<Completion> out;
    // The select list is read from the whole statement, since GROUP BY and ORDER BY refer to items
    // outside their own clause. The clause name is compared exactly, in upper case.
    const auto items = selectItems(whole);
    if (clause == "SELECT") {
        for (const auto& [r, t] : referenced) {
            // A table with no known columns would insert an empty text.
            if (t->columns.empty()) continue;
            std::vector<std::string> columns;
            for (const auto& c : t->columns)
                columns.push_back(qualify ? quote(r.aliasOrName()) + "." + quote(c.name) : quote(c.name));
            out.push_back(Completion{"all columns of " + r.aliasOrName(), joined(columns, ", "),
                                     Completion::Kind::snippet,
                                     std::to_string(t->columns.size()) + " columns", 870});
        }
        // Each entry holds the label, the inserted text and the description. Except for COUNT(*),
        // the inserted text ends after the opening part so that the argument can follow.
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
        // For SELECT country, COUNT(*) the list is just "country". An item "*" is left out because
        // it is no expression to group by. The complete list scores 980, above the single aliases
        // at 940.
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
        // An aggregate without an alias can be ordered by just by repeating its expression, so the
        // text is offered as it stands, slightly below the aliases.
        if (clause == "ORDER BY")
            for (const auto& i : items)
                if (i.aggregate && !i.alias)
                    out.push_back(Completion{i.expression, i.expression, Completion::Kind::function,
                                             "from SELECT", 930});
    }
    // Runs for every clause, including those with no branch above. The values start at 990, ahead
    // of the items scored here.
    auto values = enumValues(head, referenced);
    out.insert(out.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return out;
}

std::vector<Completion> enumValues(const std::vector<SQLToken>& head, const ReferencedTables& referenced) {
    // Reads the tokens backwards from the cursor to find the column being compared, then offers
    // the members of its enum or set type. Without a comparison, a known column or such a type the
    // result is empty.
    const std::size_t n = head.size();
    if (n < 2) return {};
    const SQLToken& last = head[n - 1];
    std::size_t columnAt = SIZE_MAX;  // index of the column token
    if (isSymbol(last, "(") || isSymbol(last, ",")) {
        // Inside a list, walks back to the IN that opened it. For status IN ('a', the tokens put
        // IN at 1 and the column at 0. A ")" on the way means another bracket was closed in
        // between, and the search gives up.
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
        // Operators are matched as single symbols, so the start of a longer one lies further back:
        // "=" begins at n - 1, "!=" and "<>" at n - 2, and "<=>" at n - 3. "<=", ">=" and a lone
        // ">" leave it unset, because they compare by order and not with one member.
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
        // An operator at the very start has no column before it, and subtracting one would wrap
        // around.
        if (opStart == SIZE_MAX || opStart == 0) return {};
        columnAt = opStart - 1;
    }
    const SQLToken& column = head[columnAt];
    if (column.kind != Kind::word && column.kind != Kind::quotedIdent) return {};
    const std::string name = column.identifier();
    std::optional<std::string> qualifier;
    // In o.status = the tokens are "o", ".", "status" and "=", so the qualifier stands two before
    // the column. It limits the search to the reference with that alias or name.
    if (columnAt >= 2 && isSymbol(head[columnAt - 1], ".")) qualifier = head[columnAt - 2].identifier();

    const ColumnInfo* found = nullptr;
    for (const auto& [r, t] : referenced) {
        if (qualifier && !platform::equalsIgnoringCase(r.aliasOrName(), *qualifier)) continue;
        auto c = std::find_if(t->columns.begin(), t->columns.end(), [&](const ColumnInfo& c) {
            return platform::equalsIgnoringCase(c.name, name);
        });
        if (c == t->columns.end()) continue;
        const std::string type = lower(c->type);
        // A column of the right name but another type does not end the search: a later reference
        // may have an enum under the same name.
        if (type.starts_with("enum(") || type.starts_with("set(")) {
            found = &*c;
            break;
        }
    }
    if (!found) return {};
    std::vector<Completion> out;
    // Falls by one per member, which keeps the values in the order the type declares them.
    std::int64_t score = 990;
    // Reads the type as the catalog holds it, not the lower-cased copy above, which would change
    // the members' spelling.
    for (const auto& t : SQLLexer::tokens(found->type, false)) {
        // The token still includes its two quotes, so anything shorter than 2 is no complete
        // string. An empty member has exactly 2 and is offered as ''.
        if (t.kind != Kind::string || t.text.size() < 2) continue;
        const char q = t.text[0];
        std::string value;
        const std::string_view inner = t.text.substr(1, t.text.size() - 2);
        // The server writes a member's quote doubled and its backslash and line breaks escaped.
        for (std::size_t i = 0; i < inner.size(); ++i) {
            // A backslash and the character after it form one character: \n becomes a line break,
            // and one with no special meaning, such as a second backslash, stands for itself. A
            // backslash at the very end has no partner and is kept as it is.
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
            // The first of two quotes has been added, so the second is stepped over: it''s becomes
            // it's.
            if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
        }
        // The label shows the decoded value between quotes for reading, while the inserted text is
        // built by SQL::literal from the same value.
        out.push_back(Completion{"'" + value + "'", SQL::literal(value), Completion::Kind::keyword,
                                 found->name + " value", score--});
    }
    return out;
}

}  // namespace quarn::completion
