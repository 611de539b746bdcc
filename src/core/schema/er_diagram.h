#pragma once
// The entity-relationship diagram's model and layout: catalog tables as cards joined by their
// foreign keys, sub-graphs around one table, the card metrics, and the placement of every card
// (linked tables in columns by distance from a central table, unlinked ones in a grid below).
// Names are matched ignoring letter case; the referenced schema of a key is not looked at.
// Pure values and functions.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/schema/schema_catalog.h"

namespace quarn {

struct ERDModel {
    // One foreign key drawn as a line.
    struct Edge {
        std::string from;  // the referencing table, as its TableInfo spells it
        std::vector<std::string> fromColumns;
        std::string to;  // the referenced table, as the key spells it
        std::vector<std::string> toColumns;
        std::string name;
        bool operator==(const Edge&) const = default;
    };

    std::vector<TableInfo> tables;
    std::vector<Edge> edges;

    ERDModel() = default;
    explicit ERDModel(std::vector<TableInfo> tables);

    // The table and its direct neighbours, with every key between them.
    ERDModel neighborhood(const std::string& table) const;
    // The names linked to the table, as the edges spell them.
    std::set<std::string> related(const std::string& table) const;
};

// A card's origin; y grows downwards.
struct ERDPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ERDPoint&) const = default;
};

namespace ERDLayout {
constexpr double cardWidth = 230;
constexpr double headerHeight = 30;
constexpr double rowHeight = 19;
constexpr int maxRows = 14;
constexpr double gapX = 90;
constexpr double gapY = 40;

double height(const TableInfo& table);
// Every card's position by the name its TableInfo spells.
std::map<std::string, ERDPoint> layout(const ERDModel& model);
}  // namespace ERDLayout

}  // namespace quarn

template <>
struct std::hash<quarn::ERDModel::Edge> {
    std::size_t operator()(const quarn::ERDModel::Edge& e) const noexcept;
};
