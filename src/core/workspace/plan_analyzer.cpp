/*
 * Turns the output of EXPLAIN FORMAT=JSON into a tree of plan nodes with warnings, and proposes
 * indexes for large filtered scans. analyze() parses the text, has Builder make the tree from the
 * query block, then passes the tree and the statement to advise(). advise() maps the names in the
 * plan back to real tables with aliasMap(), and takes candidate columns from each printed
 * condition with filteredColumns(). refine() is a separate step for later: it samples the proposed
 * leading column on the server and drops proposals that would narrow too little. While the tree is
 * built, steps point into the parsed JSON, so that document must stay alive until the build ends.
 */
#include "core/workspace/plan_analyzer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "core/storage/quarn_error.h"
#include "platform/unicode_text.h"

namespace quarn {

using nlohmann::json;

// Pre-order walk on an explicit stack: a root with children A (child B) and C gives root, A, B, C.
// The pointers lead into this very tree, so they dangle once the node is moved, destroyed or has
// its children changed.
std::vector<const PlanNode*> PlanNode::flattened() const {
    std::vector<const PlanNode*> out;
    std::vector<const PlanNode*> stack{this};
    while (!stack.empty()) {
        const PlanNode* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        // Children go on in reverse so that the first child is popped first.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

// The text form of a kind; planNodeKind() reads it back through this same function, so each
// spelling is written once. The return after the switch serves values outside the enumerators.
std::string_view rawValue(PlanNode::Kind kind) {
    switch (kind) {
        case PlanNode::Kind::query:
            return "query";
        case PlanNode::Kind::table:
            return "table";
        case PlanNode::Kind::operation:
            return "operation";
    }
    return "operation";
}

// Compares with exact case. A new kind must join this list as well as the switch in rawValue(), or
// its text won't read back.
std::optional<PlanNode::Kind> planNodeKind(std::string_view raw) {
    for (auto k : {PlanNode::Kind::query, PlanNode::Kind::table, PlanNode::Kind::operation})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

// Warnings in plan order, parents before children; repeated texts are kept.
std::vector<std::string> QueryPlan::warnings() const {
    std::vector<std::string> out;
    for (const PlanNode* n : root.flattened()) out.insert(out.end(), n->warnings.begin(), n->warnings.end());
    return out;
}

namespace PlanAnalyzer {
namespace {

const char* const noPlan = "This server didn't return a JSON plan (EXPLAIN FORMAT=JSON needs MySQL 5.6+).";
// Real plans nest a few hundred steps at most (a step per derived table, grouping, window and
// sort); below this depth steps are summed up on the deepest node shown, which keeps the tree's own
// copies and comparisons, recursive as they are, shallow.
constexpr int maxDepth = 400;

// Accepts a JSON number or a string holding one, because MySQL prints costs as strings such as
// "12.50". Negative, non-finite and unreadable values become nullopt, and so does a null pointer,
// which lets a failed member() look-up be passed straight in.
std::optional<double> numberOf(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || d < 0) return std::nullopt;
        return d;
    }
    if (v->is_string()) return number(v->get_ref<const std::string&>());
    return std::nullopt;
}

// Null when o is no object or lacks the key. A key whose value is JSON null still gives a valid
// pointer, so callers test the type as well. The pointer belongs to the parsed document.
const json* member(const json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}
const json* object(const json& o, const char* key) {
    const json* v = member(o, key);
    return v && v->is_object() ? v : nullptr;
}
const json* list(const json& o, const char* key) {
    const json* v = member(o, key);
    return v && v->is_array() ? v : nullptr;
}
std::optional<std::string> text(const json& o, const char* key) {
    const json* v = member(o, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}
// True just for a JSON true; a missing key, the text "true" or the number 1 all read as false.
bool flag(const json& o, const char* key) {
    const json* v = member(o, key);
    return v && v->is_boolean() && v->get<bool>();
}
std::optional<double> numberAt(const json& o, const char* key) { return numberOf(member(o, key)); }
std::optional<double> numberIn(const json& o, const char* outer, const char* key) {
    const json* in = object(o, outer);
    return in ? numberAt(*in, key) : std::nullopt;
}

// A whole row estimate in the user's locale; estimates beyond 64 bits in short scientific form.
std::string rowCount(double rows) {
    // The bound 9.2e18 lies a little below the largest 64-bit integer (about 9.223e18), so the
    // cast further down can't overflow. An estimate of 1234.9 is cut to 1234, not rounded.
    const double whole = std::trunc(rows);
    if (!std::isfinite(whole) || whole >= 9.2e18 || whole <= -9.2e18) return fmt::format("{:.3g}", whole);
    return platform::groupedInteger(static_cast<std::int64_t>(whole));
}

// Builds the tree without recursion: each node under construction is a frame on an explicit stack
// holding the steps still to read below it, so a deep plan costs heap, not call stack. Ids are handed
// out as nodes complete, which is post-order.
class Builder {
  public:
    // Each pass either opens the next unread step of the top frame or, when none is left, closes
    // that frame and hands its node to the parent. A root with two leaf children gives the
    // children ids 1 and 2 and the root 3. The loop ends when the root's own frame closes.
    PlanNode build(const json& block) {
        std::vector<Frame> stack;
        stack.push_back(open(blockStep(&block, "Query"), 0));
        while (true) {
            if (stack.back().next < stack.back().steps.size()) {
                Frame& top = stack.back();
                // The step is moved out before the push: pushing may reallocate the stack, which
                // would leave `top` dangling.
                Step step = std::move(top.steps[top.next++]);
                // The stack size before the push is the depth of the new node, as the root was
                // opened at depth 0.
                const int depth = static_cast<int>(stack.size());
                stack.push_back(open(std::move(step), depth));
                continue;
            }
            PlanNode done = std::move(stack.back().node);
            done.id = ++counter_;
            stack.pop_back();
            if (stack.empty()) return done;
            stack.back().node.children.push_back(std::move(done));
        }
    }

  private:
    // One step still to be read: a query block or operation wrapper, a table access, or MariaDB's
    // duplicate weedout.
    struct Step {
        enum class Kind { block, table, removal };
        Kind kind;
        // Points into the parsed document; not owned.
        const json* source;
        std::string title;
        // Marks a step that is a sort by its place in the plan, so it gets the filesort warning
        // without a using_filesort flag.
        bool sorts = false;
        // A condition found on the wrapper around a table; tableNode() falls back on it when the
        // table has none of its own.
        std::optional<std::string> outerCondition;
    };
    static Step blockStep(const json* source, std::string title, bool sorts = false) {
        return {Step::Kind::block, source, std::move(title), sorts, std::nullopt};
    }
    static Step tableStep(const json* source, std::optional<std::string> outerCondition = std::nullopt) {
        return {Step::Kind::table, source, "", false, std::move(outerCondition)};
    }
    static Step removalStep(const json* source) {
        return {Step::Kind::removal, source, "", false, std::nullopt};
    }
    struct Frame {
        PlanNode node;
        std::vector<Step> steps;
        // Index of the first step not yet opened; the ones before it have been moved from.
        std::size_t next = 0;
    };

    // Makes the node with its own values and lists the steps below it, but no children: build()
    // attaches those as their frames close.
    Frame open(Step step, int depth) {
        Frame f;
        switch (step.kind) {
            case Step::Kind::block:
                f.node = blockNode(*step.source, step.title, step.sorts, f.steps);
                break;
            case Step::Kind::table:
                f.node = tableNode(*step.source, std::move(step.outerCondition));
                tableSteps(*step.source, f.steps);
                break;
            case Step::Kind::removal:
                f.node.title = "Distinct";
                f.node.kind = PlanNode::Kind::operation;
                for (const json& e : *step.source) loopElement(e, f.steps);
                break;
        }
        // A node at depth 400 is still made, but its steps are folded into a warning. Clearing
        // them makes build() close the frame at once, so the tree grows no deeper.
        if (depth >= maxDepth && !f.steps.empty()) {
            hide(f.node, f.steps);
            f.steps.clear();
        }
        return f;
    }

    // A block or wrapper's node; the steps below it go to `steps`.
    PlanNode blockNode(const json& block, const std::string& title, bool sorts, std::vector<Step>& steps) {
        PlanNode node;
        node.title = title;
        // The contents of temporary_table are gathered into this same node further down, so a
        // temporary table shows as a warning and not as a level of its own.
        const json* temporary = object(block, "temporary_table");
        if (sorts || flag(block, "using_filesort"))
            node.warnings.push_back(title + ": sorts rows outside an index (filesort)");
        if (flag(block, "using_temporary_table") || temporary)
            node.warnings.push_back(title + ": builds a temporary table");
        gather(block, node, steps);
        if (temporary) gather(*temporary, node, steps);
        // Comes after gather(), so a message on the block itself replaces one taken from a table
        // that holds just a message.
        if (auto m = text(block, "message")) node.detail = *m;
        node.cost = numberIn(block, "cost_info", "query_cost");
        // Wrappers such as a sort may carry sort_cost in place of query_cost; the query cost wins
        // where both are readable.
        if (!node.cost) node.cost = numberIn(block, "cost_info", "sort_cost");
        // Decided from the title passed in, not from node.title, which gather() may have changed
        // to "Union". A top-level union therefore stays a query, while subqueries, derived tables
        // and union parts count as operations.
        node.kind = title == "Query" ? PlanNode::Kind::query : PlanNode::Kind::operation;
        return node;
    }

    // The steps a block or wrapper holds.
    static void gather(const json& block, PlanNode& node, std::vector<Step>& steps) {
        // The order in which steps are added here becomes the order of the node's children, and
        // with it the order of ids and warnings.
        if (const json* t = object(block, "table")) {
            // MariaDB writes a block that reads no table as a table holding only a message.
            if (!member(*t, "table_name") && text(*t, "message"))
                node.detail = *text(*t, "message");
            else
                steps.push_back(tableStep(t));
        }
        if (const json* loop = list(block, "nested_loop"))
            for (const json& element : *loop) loopElement(element, steps);
        // The keys are read with object(), so a duplicates_removal written as an array is passed
        // over here and picked up by the list() test after the loop. One value can't add two
        // steps.
        static const std::pair<const char*, const char*> wrappers[] = {
            {"ordering_operation", "Sort"},
            {"grouping_operation", "Group"},
            {"duplicates_removal", "Distinct"},
            {"windowing", "Window functions"},
        };
        for (const auto& [key, title] : wrappers)
            if (const json* w = object(block, key)) steps.push_back(blockStep(w, title));
        if (const json* d = list(block, "duplicates_removal")) steps.push_back(removalStep(d));
        if (const json* f = object(block, "filesort")) steps.push_back(blockStep(f, "Sort", true));
        if (const json* w = object(block, "window_functions_computation")) {
            // A single entry with a filesort is enough to mark the whole window step as sorting.
            bool sorts = false;
            if (const json* s = list(*w, "sorts"))
                for (const json& e : *s) sorts = sorts || object(e, "filesort");
            steps.push_back(blockStep(w, "Window functions", sorts));
        }
        for (const char* key : {"union_result", "recursive_union"}) {
            const json* u = object(block, key);
            if (!u) continue;
            if (const json* specs = list(*u, "query_specifications"))
                for (const json& spec : *specs)
                    if (const json* q = object(spec, "query_block"))
                        steps.push_back(blockStep(q, "Union part"));
            // Only the title changes. Warnings were added before gather() ran, so they keep the
            // title the block was opened with.
            node.title = "Union";
        }
        for (const char* key : {"optimized_away_subqueries", "attached_subqueries", "subqueries"})
            subqueries(block, key, steps);
    }

    // A query block directly in the element wins; otherwise the first strategy wrapper that holds
    // one supplies it. Elements with neither add no step.
    static void subqueries(const json& o, const char* key, std::vector<Step>& steps) {
        const json* l = list(o, key);
        if (!l) return;
        for (const json& e : *l) {
            const json* q = object(e, "query_block");
            // MariaDB wraps a subquery in its execution strategy.
            for (const char* strategy : {"expression_cache", "materialization"})
                if (const json* s = object(e, strategy); !q && s) q = object(*s, "query_block");
            if (q) steps.push_back(blockStep(q, "Subquery"));
        }
    }

    // One element of a nested loop: a table, or one of MariaDB's wrappers around tables.
    static void loopElement(const json& e, std::vector<Step>& steps) {
        // Elements that aren't objects are skipped. The tests below don't exclude one another, so
        // an element holding several of these keys adds a step for each.
        if (!e.is_object()) return;
        if (const json* t = object(e, "table")) steps.push_back(tableStep(t));
        for (const char* key : {"block-nl-join", "range-checked-for-each-record"})
            if (const json* b = object(e, key))
                if (const json* t = object(*b, "table"))
                    steps.push_back(tableStep(t, text(*b, "attached_condition")));
        // The filesort sits one level further in here than in an element that has the key itself;
        // both give the same "Sort" step.
        if (const json* r = object(e, "read_sorted_file"))
            if (const json* f = object(*r, "filesort")) steps.push_back(blockStep(f, "Sort", true));
        if (const json* f = object(e, "filesort")) steps.push_back(blockStep(f, "Sort", true));
        if (const json* d = list(e, "duplicates_removal")) steps.push_back(removalStep(d));
    }

    // A table's derived tables and subqueries.
    static void tableSteps(const json& t, std::vector<Step>& steps) {
        // The two keys are the names MySQL and MariaDB use for a table filled from a query; either
        // gives a "Derived table" child.
        for (const char* key : {"materialized_from_subquery", "materialized"})
            if (const json* m = object(t, key))
                if (const json* q = object(*m, "query_block")) steps.push_back(blockStep(q, "Derived table"));
        if (const json* l = list(t, "attached_subqueries"))
            for (const json& e : *l)
                if (const json* q = object(e, "query_block")) steps.push_back(blockStep(q, "Subquery"));
    }

    // Below `maxDepth` the steps are not made into nodes; the node says so, names the tables read
    // there and carries their warnings, so no table or full scan goes unmentioned.
    static void hide(PlanNode& node, const std::vector<Step>& steps) {
        // Walks the raw JSON below the node on a heap stack, so the depth that brought us here
        // can't exhaust the call stack. The hidden tables get no nodes, so advise(), which reads
        // the tree, proposes no index for them.
        std::vector<std::string> names;
        std::vector<std::string> warnings;
        // Builds a throw-away node, so that a hidden table gets the same title and scan warnings
        // as a shown one.
        auto note = [&](const json& t, std::optional<std::string> outer) {
            PlanNode table = tableNode(t, std::move(outer));
            names.push_back(table.title);
            warnings.insert(warnings.end(), table.warnings.begin(), table.warnings.end());
        };
        std::vector<const json*> pending;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            // A table step must be noted here: the walk below knows a table by the "table" key in
            // its parent, and a step's source is already past that key. For the same reason it
            // isn't counted twice.
            if (it->kind == Step::Kind::table) note(*it->source, it->outerCondition);
            pending.push_back(it->source);
        }
        while (!pending.empty()) {
            const json* v = pending.back();
            pending.pop_back();
            if (v->is_object()) {
                for (auto it = v->rbegin(); it != v->rend(); ++it) {
                    // Asking for table_name leaves out the tables that hold just a message.
                    if (it.key() == "table" && it->is_object() && member(*it, "table_name"))
                        note(*it, std::nullopt);
                    // Scalars can't contain a table, so only objects and arrays are followed.
                    if (it->is_structured()) pending.push_back(&*it);
                }
            } else if (v->is_array()) {
                for (auto it = v->rbegin(); it != v->rend(); ++it)
                    if (it->is_structured()) pending.push_back(&*it);
            }
        }
        std::string text = node.title + ": steps nested more than " + std::to_string(maxDepth) +
                           " levels deep are not shown";
        if (!names.empty()) {
            // Caps the length of the message: with 25 tables it names 20 and ends in "and 5 more".
            // The warnings of all 25 are still carried over.
            constexpr std::size_t named = 20;
            text += names.size() == 1 ? "; they read the table "
                                      : "; they read " + std::to_string(names.size()) + " tables: ";
            for (std::size_t i = 0; i < names.size() && i < named; ++i) text += (i ? ", " : "") + names[i];
            if (names.size() > named) text += " and " + std::to_string(names.size() - named) + " more";
        }
        node.warnings.push_back(text);
        node.warnings.insert(node.warnings.end(), warnings.begin(), warnings.end());
    }

    // Fills title, access type, key and row estimate first, because describeAccess() reads them
    // from the node and not from the JSON.
    static PlanNode tableNode(const json& t, std::optional<std::string> outerCondition) {
        PlanNode node;
        node.kind = PlanNode::Kind::table;
        const std::string name = text(t, "table_name").value_or("?");
        node.title = name;
        // The plan prints the alias where the statement gives one, so this is the name advise()
        // looks up in aliasMap().
        node.alias = name;
        // Set even when the plan has no access type, since describeAccess() dereferences it
        // unchecked; an empty text leads to the plain "Table" detail.
        node.accessType = text(t, "access_type").value_or("");
        node.key = text(t, "key");
        // MySQL says rows_examined_per_scan; MariaDB's "rows" means the same.
        node.rowsExamined = numberAt(t, "rows_examined_per_scan");
        // Falls back when the MySQL key is absent, not when it is there but unreadable; in that
        // case the estimate stays empty.
        if (!node.rowsExamined && !member(t, "rows_examined_per_scan"))
            node.rowsExamined = numberAt(t, "rows");
        // A missing part counts as 0, so one readable part is enough. A sum of 0 leaves the cost
        // unset, which keeps "unknown" apart from a real figure.
        const double cost = numberIn(t, "cost_info", "read_cost").value_or(0) +
                            numberIn(t, "cost_info", "eval_cost").value_or(0);
        if (cost > 0 && std::isfinite(cost)) node.cost = cost;
        describeAccess(t, node);
        node.rowsProduced = numberAt(t, "rows_produced_per_join");
        node.filtered = numberAt(t, "filtered");
        node.condition = text(t, "attached_condition");
        if (!node.condition) node.condition = std::move(outerCondition);
        return node;
    }

    // The detail line and the warning that follow from the access type.
    static void describeAccess(const json& t, PlanNode& node) {
        const std::string& name = node.title;
        const std::string& access = *node.accessType;
        const std::string k = node.key.value_or("?");
        const bool scanned = node.rowsExamined.has_value();
        if (access == "ALL") {
            node.detail = "Full table scan";
            // advise() uses the same threshold, so a table scan below it gets neither warning nor
            // proposal. Without an estimate there is no warning either.
            if (scanned && *node.rowsExamined >= scanThreshold)
                node.warnings.push_back("Full scan of " + name + ": reads " + rowCount(*node.rowsExamined) +
                                        " rows each time");
        } else if (access == "index") {
            node.detail = "Full index scan on " + k;
            // Index scans have their own limit: 9999 rows pass silently, 10000 warn.
            if (scanned && *node.rowsExamined >= 10000)
                node.warnings.push_back("Scans the whole " + node.key.value_or("") + " index of " + name);
        } else if (access == "range") {
            node.detail = "Range scan on " + k;
        } else if (access == "ref" || access == "eq_ref") {
            node.detail = "Index lookup on " + k;
            if (const json* ref = list(t, "ref")) {
                std::string joined;
                // The compared values are shown just when every entry is a string; one other entry
                // drops the whole list. With key k and ref ["shop.o.id", "const"] the detail reads
                // "Index lookup on k = shop.o.id, const".
                bool texts = true;
                for (const json& r : *ref) {
                    if (!r.is_string()) {
                        texts = false;
                        break;
                    }
                    if (!joined.empty()) joined += ", ";
                    joined += r.get_ref<const std::string&>();
                }
                if (texts) node.detail += " = " + joined;
            }
        } else if (access == "const" || access == "system") {
            node.detail = "Single row (constant)";
        } else if (access == "fulltext") {
            node.detail = "Full-text search on " + k;
        } else if (access == "index_merge") {
            node.detail = "Index merge";
        } else if (!access.empty()) {
            // Access types without a wording of their own are shown as the server names them.
            node.detail = access;
        } else {
            node.detail = "Table";
        }
    }

    // Raised before use, so ids start at 1. A second build() on the same object would go on
    // counting.
    int counter_ = 0;
};

}  // namespace

// Checks the grammar by hand before converting, because from_chars would also take a minus sign,
// "inf" and "nan". "12", "5.", ".5" and "1e3" pass; "", ".", "+1", "1e" and " 1" don't.
std::optional<double> number(std::string_view s) {
    // digits [. digits] or . digits, then an optional exponent: nothing else.
    std::size_t i = 0, digits = 0;
    auto run = [&] {
        std::size_t n = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++n;
        return n;
    };
    digits += run();
    if (i < s.size() && s[i] == '.') {
        ++i;
        digits += run();
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (run() == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // Catches what the grammar lets through but a double can't hold, such as 1e999.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Throws json::parse_error for text that isn't JSON and a QuarnError when there is no query block.
// The catalog may be null; advise() then skips its check for existing indexes.
QueryPlan analyze(std::string_view text, std::string_view sql, std::string_view defaultSchema,
                  const SchemaCatalog* catalog) {
    const json doc = json::parse(text.begin(), text.end());
    // A bare number or string is valid JSON but no plan, so it is reported with the exception type
    // of broken text. An array passes this test and fails on the missing query block instead.
    if (!doc.is_object() && !doc.is_array())
        throw json::parse_error::create(101, 0, "a JSON plan is an object", nullptr);
    const json* block = object(doc, "query_block");
    if (!block) throw QuarnError::preflight(noPlan);
    QueryPlan plan;
    Builder builder;
    plan.root = builder.build(*block);
    plan.totalCost = numberIn(*block, "cost_info", "query_cost");
    plan.advice = advise(plan.root, sql, defaultSchema, catalog);
    plan.rawJSON = std::string(text);
    return plan;
}

// Finds table names after FROM, JOIN, UPDATE and INTO and maps both alias and table name,
// lower-cased, to schema and table. With default schema app, "FROM orders o JOIN shop.users AS u"
// gives o and orders for app.orders, and u and users for shop.users.
std::map<std::string, AliasTarget> aliasMap(std::string_view sql, std::string_view defaultSchema) {
    const auto tokens = SQLLexer::tokens(sql, false);
    static const std::unordered_set<std::string> stop = {
        "WHERE",         "ON",      "USING", "JOIN",   "LEFT",     "RIGHT",  "INNER", "OUTER", "CROSS",
        "STRAIGHT_JOIN", "NATURAL", "GROUP", "ORDER",  "LIMIT",    "HAVING", "UNION", "SET",   "FOR",
        "WINDOW",        "USE",     "FORCE", "IGNORE", "PARTITION"};
    std::map<std::string, AliasTarget> map;
    auto isName = [&](std::size_t i) {
        return i < tokens.size() &&
               (tokens[i].kind == SQLToken::Kind::word || tokens[i].kind == SQLToken::Kind::quotedIdent);
    };
    auto upperWord = [&](std::size_t i) {
        return i < tokens.size() && tokens[i].kind == SQLToken::Kind::word ? tokens[i].upper()
                                                                           : std::string();
    };
    // STRAIGHT_JOIN joins like JOIN, except as a SELECT modifier right after SELECT or another one.
    static const std::unordered_set<std::string> selectModifiers = {"SELECT",
                                                                    "ALL",
                                                                    "DISTINCT",
                                                                    "DISTINCTROW",
                                                                    "HIGH_PRIORITY",
                                                                    "SQL_NO_CACHE",
                                                                    "SQL_CACHE",
                                                                    "SQL_SMALL_RESULT",
                                                                    "SQL_BIG_RESULT",
                                                                    "SQL_BUFFER_RESULT",
                                                                    "SQL_CALC_FOUND_ROWS"};
    // The parentheses of a nested join open before its first table; a query in them is a derived table.
    auto skipJoinParentheses = [&](std::size_t c) {
        // Returns a position whose next token is the first table: for "FROM ((a" that is the
        // second parenthesis. For a derived table it returns c unchanged; the caller then finds no
        // name, and the main loop goes on inside the parentheses, where it meets the inner FROM.
        std::size_t open = c;
        while (open + 1 < tokens.size() && tokens[open + 1].text == "(") ++open;
        if (open == c || !isName(open + 1)) return c;
        const std::string first = upperWord(open + 1);
        return first == "SELECT" || first == "WITH" || first == "VALUES" || first == "TABLE" ? c : open;
    };
    std::size_t i = 0;
    while (i < tokens.size()) {
        const std::string up = upperWord(i);
        const bool straightJoin =
            up == "STRAIGHT_JOIN" && !(i > 0 && selectModifiers.count(upperWord(i - 1)));
        if (up != "FROM" && up != "JOIN" && up != "UPDATE" && up != "INTO" && !straightJoin) {
            ++i;
            continue;
        }
        std::size_t c = i;
        std::size_t resume = c + 2;
        while (true) {
            c = skipJoinParentheses(c);
            if (!isName(c + 1)) {
                resume = c + 2;
                break;
            }
            AliasTarget target;
            std::size_t p;
            if (c + 3 < tokens.size() && tokens[c + 2].text == "." && isName(c + 3)) {
                target = {tokens[c + 1].identifier(), tokens[c + 3].identifier()};
                p = c + 4;
            } else {
                target = {std::string(defaultSchema), tokens[c + 1].identifier()};
                p = c + 2;
            }
            if (p < tokens.size() && tokens[p].kind == SQLToken::Kind::word && tokens[p].upper() == "AS") ++p;
            std::string alias = target.table;
            // A bare word from the stop list begins the next clause and is no alias, as in "FROM a
            // WHERE". A quoted identifier of the same spelling is taken as an alias.
            if (isName(p) && !(tokens[p].kind == SQLToken::Kind::word && stop.count(tokens[p].upper()))) {
                alias = tokens[p].identifier();
                ++p;
            }
            // An alias overwrites and a table name doesn't, so the alias wins in either order. In
            // "FROM a b JOIN b c" the key b keeps pointing to a, because that is what b means in
            // the statement.
            map[platform::lowercased(alias)] = target;
            map.try_emplace(platform::lowercased(target.table), target);
            // The comma takes the place of the keyword, so the next round again expects a name
            // right after c.
            if (p < tokens.size() && tokens[p].text == ",") {
                c = p;
                continue;
            }
            resume = c + 2;
            break;
        }
        i = resume;
    }
    return map;
}

namespace {

// Bytes from 0x80 up count as name characters, which keeps UTF-8 names whole without decoding
// them.
bool nameUnit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

// One identifier at `i`: back-quoted (doubled back-quotes inside) or bare; advances `i`.
std::optional<std::string> identAt(std::string_view s, std::size_t& i) {
    if (i >= s.size()) return std::nullopt;
    // On failure `i` stays where it was, which the caller relies on to notice that nothing was
    // read. Empty and unclosed quoted names both fail.
    if (s[i] == '`') {
        std::string out;
        std::size_t j = i + 1;
        while (j < s.size()) {
            if (s[j] == '`') {
                if (j + 1 < s.size() && s[j + 1] == '`') {
                    out += '`';
                    j += 2;
                    continue;
                }
                if (out.empty()) return std::nullopt;
                i = j + 1;
                return out;
            }
            out += s[j++];
        }
        return std::nullopt;
    }
    std::size_t j = i;
    while (j < s.size() && nameUnit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i) return std::nullopt;
    std::string out(s.substr(i, j - i));
    i = j;
    return out;
}

// `word` must be lower-case, as just the text is folded. `at` may equal the length but not exceed
// it, or the subtraction would wrap around.
bool startsWithIgnoringCase(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char a = s[at + k];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != word[k]) return false;
    }
    return true;
}

// The comparison after a column reference, as the server prints it; the operator lower-cased.
std::optional<std::string> operatorAt(std::string_view s, std::size_t& i) {
    // The first match wins, so longer operators stand before their beginnings: "<=>" before "<=",
    // and "<=", "<>" before "<". Negated forms such as "not in" or "is not null" match nothing and
    // give nullopt.
    static const char* const ops[] = {
        "=", "<=>", ">=", "<=", "<>", "!=", ">", "<", "between", "like", "in", "is null"};
    for (const char* op : ops) {
        const std::string_view o(op);
        if (!startsWithIgnoringCase(s, i, o)) continue;
        // Keeps a word that merely begins with "in", such as "interval", from being read as IN;
        // "in (" and "in(" still match.
        if (o == "in" && i + 2 < s.size() && nameUnit(static_cast<unsigned char>(s[i + 2])) &&
            static_cast<unsigned char>(s[i + 2]) < 0x80)
            continue;
        i += o.size();
        return std::string(o);
    }
    return std::nullopt;
}

// A list that takes each text once, in constant time per text.
struct OrderedSet {
    std::vector<std::string> items;
    std::unordered_set<std::string> seen;
    void add(const std::string& v) {
        if (seen.insert(v).second) items.push_back(v);
    }
    bool contains(const std::string& v) const { return seen.count(v) > 0; }
};

}  // namespace

// Sorts the columns of one table by the kind of comparison that follows them. With alias o,
// "(`o`.`status` = 'x') and (`o`.`total` > 5)" gives status as equal and total as range. Columns
// are taken from the left of an operator, and in order of first appearance. An empty alias gives
// nothing.
FilteredColumns filteredColumns(std::string_view s, std::string_view alias) {
    FilteredColumns out;
    if (alias.empty()) return out;
    OrderedSet equal, range;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' || c == '"') {  // a quoted value: nothing inside it is a column
            std::size_t j = i + 1;
            while (j < s.size()) {
                // A backslash takes the next character with it, so an escaped quote doesn't end
                // the value. This may carry j past the end, which both loops accept.
                if (s[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (s[j] == c) {
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            i = j + 1;
            continue;
        }
        if (c != '`' && !nameUnit(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // Reads up to three dotted parts: alias.column or schema.alias.column. The alias is thus
        // the last but one and the column the last.
        std::vector<std::string> parts;
        std::size_t j = i;
        while (parts.size() < 3) {
            auto part = identAt(s, j);
            if (!part) break;
            parts.push_back(std::move(*part));
            if (j < s.size() && s[j] == '.' && parts.size() < 3) {
                ++j;
                continue;
            }
            break;
        }
        // A back-quote that starts no valid name leaves j in place; stepping over it keeps the
        // loop from standing still.
        if (j == i) j = i + 1;
        i = j;
        if (parts.size() < 2 || !platform::equalsIgnoringCase(parts[parts.size() - 2], alias)) continue;
        std::size_t k = i;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
        auto op = operatorAt(s, k);
        if (!op) continue;
        const std::string& column = parts.back();
        // Goes on after the operator, so the right-hand side is scanned as a reference of its own.
        i = k;
        // IN and IS NULL look up exact values, so they rank with equality. The inequality branch
        // below is empty on purpose: such a test matches nearly everything, so its column isn't
        // collected.
        if (*op == "=" || *op == "<=>" || *op == "in" || *op == "is null") {
            equal.add(column);
        } else if (*op == "<>" || *op == "!=") {
        } else if (*op == "like") {
            std::size_t a = k;
            while (a < s.size() && (s[a] == ' ' || s[a] == '\t')) ++a;
            // LIKE counts as a range just for a quoted pattern with a fixed beginning: 'ab%' does,
            // '%ab' doesn't, as an index can't be searched without the first characters.
            if (a < s.size() && s[a] == '\'' && !(a + 1 < s.size() && s[a + 1] == '%')) range.add(column);
        } else {
            range.add(column);
        }
    }
    // A column compared both ways is kept as equal alone, so the two lists don't overlap.
    out.equal = std::move(equal.items);
    for (const auto& r : range.items)
        if (!equal.contains(r)) out.range.push_back(r);
    return out;
}

namespace {

// The index name cut to 64 characters; a cut name ends in a hash of the whole so that two long
// names with the same beginning stay apart.
std::string indexName(const std::string& full) {
    // Collects the byte offset of each character by skipping UTF-8 continuation bytes. Length is
    // thus counted in characters, and the cut can't split one.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < full.size(); ++i)
        if ((static_cast<unsigned char>(full[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= 64) return full;
    std::uint32_t h = 2166136261u;
    for (unsigned char c : full) h = (h ^ c) * 16777619u;
    // Offset 55 is where the 56th character begins, so 55 characters stay; with the underscore and
    // eight hex digits that makes exactly 64.
    return full.substr(0, starts[55]) + fmt::format("_{:08x}", h);
}

}  // namespace

// Goes through the plan's table nodes and proposes an index for each large full or index scan that
// has a condition. Needs the statement the plan belongs to, or the aliases won't match.
std::vector<IndexAdvice> advise(const PlanNode& root, std::string_view sql, std::string_view defaultSchema,
                                const SchemaCatalog* catalog) {
    const auto aliases = aliasMap(sql, defaultSchema);
    std::vector<IndexAdvice> out;
    std::unordered_set<std::string> seen;
    for (const PlanNode* n : root.flattened()) {
        if (n->kind != PlanNode::Kind::table || !n->accessType ||
            (*n->accessType != "ALL" && *n->accessType != "index"))
            continue;
        // Without a condition all rows are wanted and an index has nothing to narrow, so a row
        // estimate, an alias and a condition are all required.
        if (!n->rowsExamined || *n->rowsExamined < scanThreshold || !n->alias || !n->condition) continue;
        auto it = aliases.find(platform::lowercased(*n->alias));
        // Names that the statement doesn't contain, such as the server's own for derived tables,
        // are passed over.
        if (it == aliases.end()) continue;
        const AliasTarget& target = it->second;
        const FilteredColumns f = filteredColumns(*n->condition, *n->alias);
        // Equality columns go first because a B-tree index stops narrowing after its first range
        // column.
        OrderedSet listed;
        for (const auto& e : f.equal) listed.add(e);
        for (const auto& r : f.range) listed.add(r);
        std::vector<std::string> columns = std::move(listed.items);
        if (columns.empty()) continue;
        if (catalog) {
            // Looks at the leading column alone: if its key field is filled, the proposal is
            // dropped. A table or column the catalog doesn't know leaves the proposal standing.
            if (const TableInfo* table = catalog->table(target.table, target.schema)) {
                bool indexed = false;
                for (const ColumnInfo& col : table->columns)
                    if (platform::equalsIgnoringCase(col.name, columns.front())) {
                        indexed = !col.key.empty();
                        break;
                    }
                if (indexed) continue;
            }
        }
        // Range columns are the first to go, since they stand last.
        if (columns.size() > 3) columns.resize(3);
        // Builds three texts side by side: the index name from plain names
        // (idx_orders_status_total), the readable list for the reason, and the quoted list for the
        // statement.
        std::string name = "idx_" + target.table, list, quoted;
        for (const auto& c : columns) {
            name += "_" + c;
            if (!list.empty()) list += ", ", quoted += ", ";
            list += c;
            quoted += SQL::ident(c);
        }
        IndexAdvice a;
        a.table = target.table;
        a.schema = target.schema;
        a.columns = columns;
        a.reason = target.table + " is read in full (" + rowCount(*n->rowsExamined) + " rows) to filter on " +
                   list + ".";
        a.sql = "CREATE INDEX " + SQL::ident(indexName(name)) + " ON " +
                SQL::qualified(target.schema, target.table) + " (" + quoted + ")";
        // A table scanned twice with the same columns, as in a self-join or union, gives the same
        // statement. The first one stays, with its row count in the reason.
        if (!seen.insert(a.sql).second) continue;
        out.push_back(std::move(a));
    }
    return out;
}

// The LIMIT is in the inner query, so the counts cover at most `sample` rows. COUNT(DISTINCT)
// leaves NULLs out. Expects at least one column; refine() sees to that before calling.
std::string sampleSQL(const IndexAdvice& advice, std::int64_t sample) {
    const std::string q = SQL::ident(advice.columns.empty() ? std::string() : advice.columns.front());
    return "SELECT COUNT(*), COUNT(DISTINCT " + q + ") FROM (SELECT " + q + " FROM " +
           SQL::qualified(advice.schema, advice.table) + " LIMIT " + std::to_string(sample) + ") s";
}

// Sampling can add to a proposal or remove it, but failing to sample does neither: a query error,
// an unreadable count or an empty sample keeps the proposal as it was. Order is preserved.
std::vector<IndexAdvice> refine(const std::vector<IndexAdvice>& advice, MySQLClient& client,
                                std::int64_t sample) {
    std::vector<IndexAdvice> out;
    for (const IndexAdvice& a : advice) {
        if (a.columns.empty()) {  // nothing to sample
            out.push_back(a);
            continue;
        }
        std::vector<QueryResult::Cells> rows;
        try {
            // A negative sample becomes LIMIT 0, which counts no rows and so keeps the proposal
            // unchanged.
            rows = client.query(sampleSQL(a, sample < 0 ? 0 : sample), 50000).rows;
        } catch (const std::exception&) {
            out.push_back(a);
            continue;
        }
        std::optional<std::int64_t> total, distinct;
        if (!rows.empty() && rows[0].size() >= 2) {
            total = SchemaCatalog::parseInt64(rows[0][0]);
            distinct = SchemaCatalog::parseInt64(rows[0][1]);
        }
        if (!total || !distinct || *total <= 0) {
            out.push_back(a);
            continue;
        }
        // Assumes evenly spread values: 4 distinct ones give a share of 0.25. A column with one
        // value, or with nothing but NULLs, gives 1 and avoids dividing by zero.
        const double share = 1.0 / static_cast<double>(*distinct <= 1 ? 1 : *distinct);
        IndexAdvice r = a;
        r.matchShare = share;
        // A share equal to the limit is still kept.
        if (share > maxMatchShare) continue;
        // A share of 0.004 reads "0.4"; anything below 0.001 is written "<0.1", as one decimal
        // could show it as 0.0.
        const std::string p = share < 0.001 ? std::string("<0.1") : fmt::format("{:.1f}", share * 100);
        r.reason += " Each value matches about " + p + "% of rows, so an index narrows it well.";
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace PlanAnalyzer
}  // namespace quarn
