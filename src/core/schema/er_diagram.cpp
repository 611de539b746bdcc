/*
 * Builds the diagram's graph from catalog tables and works out a position for their cards. The
 * ERDModel constructor turns foreign keys into edges, neighborhood() feeds a subset of the tables
 * back through that constructor, and layout() reads the finished model, taking card heights from
 * height(). Names are lower-cased for matching, while edges and positions keep the spelling they
 * came with. Sorted containers and tie-breaks by name make the same model give the same layout.
 */
#include "core/schema/er_diagram.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "core/schema/value_hash.h"
#include "platform/unicode_text.h"

namespace quarn {

// A key whose referenced table is not in the list makes no edge. The names are gathered in a pass
// of their own, so that a key may point to a table further down the list.
ERDModel::ERDModel(std::vector<TableInfo> tablesIn) : tables(std::move(tablesIn)) {
    std::set<std::string> names;
    for (auto& t : tables) names.insert(platform::lowercased(t.name));
    for (auto& t : tables)
        for (auto& k : t.foreignKeys)
            if (names.count(platform::lowercased(k.refTable)))
                edges.push_back({t.name, k.columns, k.refTable, k.refColumns, k.name});
}

ERDModel ERDModel::neighborhood(const std::string& table) const {
    const std::string key = platform::lowercased(table);
    std::set<std::string> kept{key};
    for (auto& e : edges) {
        std::string from = platform::lowercased(e.from), to = platform::lowercased(e.to);
        if (from == key || to == key) kept.insert({from, to});
    }
    std::vector<TableInfo> out;
    for (auto& t : tables)
        if (kept.count(platform::lowercased(t.name))) out.push_back(t);
    // The constructor derives the edges anew from the kept tables, so keys between two neighbours
    // are drawn too, not just those touching the given table. An unknown table gives an empty
    // model.
    return ERDModel(std::move(out));
}

std::set<std::string> ERDModel::related(const std::string& table) const {
    const std::string key = platform::lowercased(table);
    std::set<std::string> out;
    for (auto& e : edges) {
        // A self-reference takes this branch and returns the table's own name.
        if (platform::lowercased(e.from) == key)
            out.insert(e.to);
        else if (platform::lowercased(e.to) == key)
            out.insert(e.from);
    }
    return out;
}

namespace ERDLayout {

double height(const TableInfo& table) {
    const std::size_t n = table.columns.size();
    // Columns past maxRows share one extra row, and a table without columns still gets one: 20
    // columns make 15 rows and a height of 40 + 19 * 15 = 325, no columns make 59.
    std::size_t rows = std::min<std::size_t>(n, maxRows) + (n > static_cast<std::size_t>(maxRows) ? 1 : 0);
    rows = std::max<std::size_t>(rows, 1);
    return static_cast<double>(40 + 19 * static_cast<long long>(rows));
}

std::map<std::string, ERDPoint> layout(const ERDModel& model) {
    const double step = cardWidth + gapX;
    std::map<std::string, const TableInfo*> cards;  // lower-cased name → the first table of that name
    for (auto& t : model.tables) cards.emplace(platform::lowercased(t.name), &t);

    std::map<std::string, std::set<std::string>> neighbours;
    for (auto& e : model.edges) {
        std::string f = platform::lowercased(e.from), t = platform::lowercased(e.to);
        // A self-reference must not count as a link, or a table tied to itself alone would leave
        // the grid of unlinked tables.
        if (f == t) continue;
        neighbours[f].insert(t);
        neighbours[t].insert(f);
    }
    auto degree = [&](const std::string& n) {
        auto at = neighbours.find(n);
        return at == neighbours.end() ? std::size_t{0} : at->second.size();
    };
    std::vector<std::string> linked, unlinked;
    for (auto& [name, _] : cards) (degree(name) ? linked : unlinked).push_back(name);

    std::vector<std::vector<std::string>> components;
    std::set<std::string> visited;
    for (auto& start : linked) {
        if (visited.count(start)) continue;
        std::vector<std::string> component;
        std::deque<std::string> queue{start};
        visited.insert(start);
        while (!queue.empty()) {
            std::string n = queue.front();
            queue.pop_front();
            component.push_back(n);
            for (auto& m : neighbours[n])
                if (visited.insert(m).second) queue.push_back(m);
        }
        components.push_back(std::move(component));
    }
    std::stable_sort(components.begin(), components.end(), [](const auto& a, const auto& b) {
        return a.size() != b.size() ? a.size() > b.size() : a.front() < b.front();
    });

    std::map<std::string, ERDPoint> out;
    double y = 0;
    for (auto& component : components) {
        std::string root = component.front();
        // The root is the table with the most neighbours, the lesser name on a tie. The others are
        // placed by their distance from it: two keys away means x = 2 * 320 = 640.
        for (auto& n : component)
            if (degree(n) > degree(root) || (degree(n) == degree(root) && n < root)) root = n;
        std::unordered_map<std::string, int> level{{root, 0}};
        std::deque<std::string> queue{root};
        while (!queue.empty()) {
            std::string n = queue.front();
            queue.pop_front();
            for (auto& m : neighbours[n])
                if (level.emplace(m, level[n] + 1).second) queue.push_back(m);
        }
        std::map<int, std::vector<std::string>> columns;
        for (auto& n : component) {
            auto l = level.find(n);
            columns[l == level.end() ? 0 : l->second].push_back(n);
        }
        double block = 0;
        for (auto& [l, members] : columns) {
            std::sort(members.begin(), members.end());
            double c = y;
            for (auto& m : members) {
                auto card = cards.find(m);
                // The edges are a public field and may name a table without a card; such a name
                // takes no place.
                if (card == cards.end()) continue;
                out[card->second->name] = {l * step, c};
                c += height(*card->second) + gapY;
            }
            block = std::max(block, c - y);
        }
        // The block already ends with a gapY, so components stand 40 + 80 = 120 apart.
        y += block + 80;
    }

    if (!unlinked.empty()) {
        // The grid is roughly as many cards wide as high, with at least three per row: 10 tables
        // give 4 per row, 4 tables give 3.
        const std::size_t perRow = std::max<std::size_t>(
            3, static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(unlinked.size())))));
        for (std::size_t start = 0; start < unlinked.size(); start += perRow) {
            double tallest = 0;
            for (std::size_t i = start; i < std::min(unlinked.size(), start + perRow); ++i) {
                const TableInfo& t = *cards.at(unlinked[i]);
                out[t.name] = {static_cast<double>(i - start) * step, y};
                tallest = std::max(tallest, height(t));
            }
            y += tallest + gapY;
        }
    }
    return out;
}

}  // namespace ERDLayout
}  // namespace quarn

// Takes in the five fields that operator== compares, so equal edges hash alike.
std::size_t std::hash<quarn::ERDModel::Edge>::operator()(const quarn::ERDModel::Edge& e) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, e.from);
    add(seed, e.fromColumns);
    add(seed, e.to);
    add(seed, e.toColumns);
    add(seed, e.name);
    return seed;
}
