// Any text handed to the plan analyser either is refused with the JSON parser's error or the
// no-plan message, or gives a tree numbered 1..n in post-order; condition reading never fails.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/storage/quarn_error.h"
#include "core/workspace/plan_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)quarn::PlanAnalyzer::filteredColumns(text, "o");
    (void)quarn::PlanAnalyzer::aliasMap(text, "s");
    try {
        const quarn::QueryPlan plan = quarn::PlanAnalyzer::analyze(
            text, "SELECT * FROM db.orders o JOIN customers c ON c.id = o.cid", "s", nullptr);
        const auto nodes = plan.root.flattened();
        if (plan.root.id != static_cast<int>(nodes.size())) std::abort();
        for (const quarn::PlanNode* n : nodes)
            for (const quarn::PlanNode& c : n->children)
                if (c.id >= n->id) std::abort();
        if (plan.totalCost && !(*plan.totalCost >= 0)) std::abort();
    } catch (const nlohmann::json::exception&) {
    } catch (const quarn::QuarnError& e) {
        if (e.kind() != quarn::QuarnError::Kind::preflight) std::abort();
    }
    return 0;
}
