#pragma once
// The recorded plans: MariaDB's, one per query shape, with the statement that produced each and the
// tables its plan reads (tests/fixtures/workspace/plans/mariadb/cases.tsv), and MySQL 8's.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/workspace/plan_analyzer.h"
#include "support/harness.h"

namespace quarn::test {

struct PlanCase {
    std::string name;
    std::string setup;  // a session setting to run first, or empty
    std::string sql;
    std::vector<std::string> tables;  // table titles in flattened order
};

inline std::filesystem::path planFixtures() { return sourceDir() / "tests/fixtures/workspace/plans"; }

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<PlanCase> mariadbPlanCases() {
    std::vector<PlanCase> out;
    std::ifstream in(planFixtures() / "mariadb/cases.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= line.size(); ++i)
            if (i == line.size() || line[i] == '\t')
                f.push_back(line.substr(start, i - start)), start = i + 1;
        if (f.size() < 3) continue;
        PlanCase c{f[0], f[1] == "-" ? "" : f[1], f[2], {}};
        if (f.size() > 3) {
            std::istringstream words(f[3]);
            for (std::string w; words >> w;) c.tables.push_back(w);
        }
        out.push_back(std::move(c));
    }
    return out;
}

inline std::vector<std::string> tableTitles(const PlanNode& root) {
    std::vector<std::string> out;
    for (const PlanNode* n : root.flattened())
        if (n->kind == PlanNode::Kind::table) out.push_back(n->title);
    return out;
}

}  // namespace quarn::test
