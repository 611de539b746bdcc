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

std::vector<const PlanNode*> PlanNode::flattened() const {
    std::vector<const PlanNode*> out;
    std::vector<const PlanNode*> stack{this};
    while (!stack.empty()) {
        const PlanNode* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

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

std::optional<PlanNode::Kind> planNodeKind(std::string_view raw) {
    for (auto k : {PlanNode::Kind::query, PlanNode::Kind::table, PlanNode::Kind::operation})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

std::vector<std::string> QueryPlan::warnings() const {
    std::vector<std::string> out;
    for (const PlanNode* n : root.flattened()) out.insert(out.end(), n->warnings.begin(), n->warnings.end());
    return out;
}

namespace PlanAnalyzer {
namespace {

const char* const noPlan = "This server didn't return a JSON plan (EXPLAIN FORMAT=JSON needs MySQL 5.6+).";
// Plans are a few levels deep; anything deeper than this is not a server's plan and is cut off.
constexpr int maxDepth = 200;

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
    const double whole = std::trunc(rows);
    if (!std::isfinite(whole) || whole >= 9.2e18 || whole <= -9.2e18) return fmt::format("{:.3g}", whole);
    return platform::groupedInteger(static_cast<std::int64_t>(whole));
}

class Builder {
  public:
    PlanNode walk(const json& block, const std::string& title, int depth, bool sorts = false) {
        PlanNode node;
        node.title = title;
        const json* temporary = object(block, "temporary_table");
        if (sorts || flag(block, "using_filesort"))
            node.warnings.push_back(title + ": sorts rows outside an index (filesort)");
        if (flag(block, "using_temporary_table") || temporary)
            node.warnings.push_back(title + ": builds a temporary table");
        if (depth < maxDepth) {
            gather(block, node, depth);
            if (temporary) gather(*temporary, node, depth);
        }
        if (auto m = text(block, "message")) node.detail = *m;
        node.cost = numberIn(block, "cost_info", "query_cost");
        if (!node.cost) node.cost = numberIn(block, "cost_info", "sort_cost");
        node.id = ++counter_;
        node.kind = title == "Query" ? PlanNode::Kind::query : PlanNode::Kind::operation;
        return node;
    }

  private:
    // The steps a block or wrapper holds, appended to `node`.
    void gather(const json& block, PlanNode& node, int depth) {
        if (const json* t = object(block, "table")) {
            // MariaDB writes a block that reads no table as a table holding only a message.
            if (!member(*t, "table_name") && text(*t, "message"))
                node.detail = *text(*t, "message");
            else
                node.children.push_back(tableNode(*t, std::nullopt, depth + 1));
        }
        if (const json* loop = list(block, "nested_loop"))
            for (const json& element : *loop) loopElement(element, node, depth + 1);
        static const std::pair<const char*, const char*> wrappers[] = {
            {"ordering_operation", "Sort"},
            {"grouping_operation", "Group"},
            {"duplicates_removal", "Distinct"},
            {"windowing", "Window functions"},
        };
        for (const auto& [key, title] : wrappers)
            if (const json* w = object(block, key)) node.children.push_back(walk(*w, title, depth + 1));
        if (const json* d = list(block, "duplicates_removal"))
            node.children.push_back(removal(*d, depth + 1));
        if (const json* f = object(block, "filesort"))
            node.children.push_back(walk(*f, "Sort", depth + 1, true));
        if (const json* w = object(block, "window_functions_computation")) {
            bool sorts = false;
            if (const json* s = list(*w, "sorts"))
                for (const json& e : *s) sorts = sorts || object(e, "filesort");
            node.children.push_back(walk(*w, "Window functions", depth + 1, sorts));
        }
        for (const char* key : {"union_result", "recursive_union"}) {
            const json* u = object(block, key);
            if (!u) continue;
            if (const json* specs = list(*u, "query_specifications"))
                for (const json& spec : *specs)
                    if (const json* q = object(spec, "query_block"))
                        node.children.push_back(walk(*q, "Union part", depth + 1));
            node.title = "Union";
        }
        for (const char* key : {"optimized_away_subqueries", "attached_subqueries", "subqueries"})
            subqueries(block, key, node, depth);
    }

    void subqueries(const json& o, const char* key, PlanNode& node, int depth) {
        const json* l = list(o, key);
        if (!l) return;
        for (const json& e : *l) {
            const json* q = object(e, "query_block");
            // MariaDB wraps a subquery in its execution strategy.
            for (const char* strategy : {"expression_cache", "materialization"})
                if (const json* s = object(e, strategy); !q && s) q = object(*s, "query_block");
            if (q) node.children.push_back(walk(*q, "Subquery", depth + 1));
        }
    }

    // One element of a nested loop: a table, or one of MariaDB's wrappers around tables.
    void loopElement(const json& e, PlanNode& node, int depth) {
        if (depth >= maxDepth || !e.is_object()) return;
        if (const json* t = object(e, "table")) node.children.push_back(tableNode(*t, std::nullopt, depth));
        for (const char* key : {"block-nl-join", "range-checked-for-each-record"})
            if (const json* b = object(e, key))
                if (const json* t = object(*b, "table"))
                    node.children.push_back(tableNode(*t, text(*b, "attached_condition"), depth));
        if (const json* r = object(e, "read_sorted_file"))
            if (const json* f = object(*r, "filesort"))
                node.children.push_back(walk(*f, "Sort", depth, true));
        if (const json* f = object(e, "filesort")) node.children.push_back(walk(*f, "Sort", depth, true));
        if (const json* d = list(e, "duplicates_removal")) node.children.push_back(removal(*d, depth));
    }

    // MariaDB's duplicate weedout: the tables whose duplicate rows are removed.
    PlanNode removal(const json& elements, int depth) {
        PlanNode node;
        node.title = "Distinct";
        for (const json& e : elements) loopElement(e, node, depth + 1);
        node.id = ++counter_;
        node.kind = PlanNode::Kind::operation;
        return node;
    }

    PlanNode tableNode(const json& t, std::optional<std::string> outerCondition, int depth) {
        PlanNode node;
        node.kind = PlanNode::Kind::table;
        const std::string name = text(t, "table_name").value_or("?");
        node.title = name;
        node.alias = name;
        node.accessType = text(t, "access_type").value_or("");
        node.key = text(t, "key");
        // MySQL says rows_examined_per_scan; MariaDB's "rows" means the same.
        node.rowsExamined = numberAt(t, "rows_examined_per_scan");
        if (!node.rowsExamined && !member(t, "rows_examined_per_scan"))
            node.rowsExamined = numberAt(t, "rows");
        const double cost = numberIn(t, "cost_info", "read_cost").value_or(0) +
                            numberIn(t, "cost_info", "eval_cost").value_or(0);
        if (cost > 0 && std::isfinite(cost)) node.cost = cost;

        const std::string& access = *node.accessType;
        const std::string k = node.key.value_or("?");
        const bool scanned = node.rowsExamined.has_value();
        if (access == "ALL") {
            node.detail = "Full table scan";
            if (scanned && *node.rowsExamined >= scanThreshold)
                node.warnings.push_back("Full scan of " + name + ": reads " + rowCount(*node.rowsExamined) +
                                        " rows each time");
        } else if (access == "index") {
            node.detail = "Full index scan on " + k;
            if (scanned && *node.rowsExamined >= 10000)
                node.warnings.push_back("Scans the whole " + node.key.value_or("") + " index of " + name);
        } else if (access == "range") {
            node.detail = "Range scan on " + k;
        } else if (access == "ref" || access == "eq_ref") {
            node.detail = "Index lookup on " + k;
            if (const json* ref = list(t, "ref")) {
                std::string joined;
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
            node.detail = access;
        } else {
            node.detail = "Table";
        }

        if (depth < maxDepth) {
            for (const char* key : {"materialized_from_subquery", "materialized"})
                if (const json* m = object(t, key))
                    if (const json* q = object(*m, "query_block"))
                        node.children.push_back(walk(*q, "Derived table", depth + 1));
            if (const json* l = list(t, "attached_subqueries"))
                for (const json& e : *l)
                    if (const json* q = object(e, "query_block"))
                        node.children.push_back(walk(*q, "Subquery", depth + 1));
        }
        node.id = ++counter_;
        node.rowsProduced = numberAt(t, "rows_produced_per_join");
        node.filtered = numberAt(t, "filtered");
        node.condition = text(t, "attached_condition");
        if (!node.condition) node.condition = std::move(outerCondition);
        return node;
    }

    int counter_ = 0;
};

}  // namespace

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
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

QueryPlan analyze(std::string_view text, std::string_view sql, std::string_view defaultSchema,
                  const SchemaCatalog* catalog) {
    const json doc = json::parse(text.begin(), text.end());
    if (!doc.is_object() && !doc.is_array())
        throw json::parse_error::create(101, 0, "a JSON plan is an object", nullptr);
    const json* block = object(doc, "query_block");
    if (!block) throw QuarnError::preflight(noPlan);
    QueryPlan plan;
    Builder builder;
    plan.root = builder.walk(*block, "Query", 0);
    plan.totalCost = numberIn(*block, "cost_info", "query_cost");
    plan.advice = advise(plan.root, sql, defaultSchema, catalog);
    plan.rawJSON = std::string(text);
    return plan;
}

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
    std::size_t i = 0;
    while (i < tokens.size()) {
        const SQLToken& t = tokens[i];
        const std::string up = t.kind == SQLToken::Kind::word ? t.upper() : std::string();
        if (up != "FROM" && up != "JOIN" && up != "UPDATE" && up != "INTO") {
            ++i;
            continue;
        }
        std::size_t c = i;
        std::size_t resume = c + 2;
        while (true) {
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
            if (isName(p) && !(tokens[p].kind == SQLToken::Kind::word && stop.count(tokens[p].upper()))) {
                alias = tokens[p].identifier();
                ++p;
            }
            map[platform::lowercased(alias)] = target;
            map.try_emplace(platform::lowercased(target.table), target);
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

bool nameUnit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

// One identifier at `i`: back-quoted (doubled back-quotes inside) or bare; advances `i`.
std::optional<std::string> identAt(std::string_view s, std::size_t& i) {
    if (i >= s.size()) return std::nullopt;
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
    static const char* const ops[] = {
        "=", "<=>", ">=", "<=", "<>", "!=", ">", "<", "between", "like", "in", "is null"};
    for (const char* op : ops) {
        const std::string_view o(op);
        if (!startsWithIgnoringCase(s, i, o)) continue;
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
        if (j == i) j = i + 1;
        i = j;
        if (parts.size() < 2 || !platform::equalsIgnoringCase(parts[parts.size() - 2], alias)) continue;
        std::size_t k = i;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
        auto op = operatorAt(s, k);
        if (!op) continue;
        const std::string& column = parts.back();
        i = k;
        if (*op == "=" || *op == "<=>" || *op == "in" || *op == "is null") {
            equal.add(column);
        } else if (*op == "<>" || *op == "!=") {
        } else if (*op == "like") {
            std::size_t a = k;
            while (a < s.size() && (s[a] == ' ' || s[a] == '\t')) ++a;
            if (a < s.size() && s[a] == '\'' && !(a + 1 < s.size() && s[a + 1] == '%')) range.add(column);
        } else {
            range.add(column);
        }
    }
    out.equal = std::move(equal.items);
    for (const auto& r : range.items)
        if (!equal.contains(r)) out.range.push_back(r);
    return out;
}

namespace {

// The index name cut to 64 characters; a cut name ends in a hash of the whole so that two long
// names with the same beginning stay apart.
std::string indexName(const std::string& full) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < full.size(); ++i)
        if ((static_cast<unsigned char>(full[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= 64) return full;
    std::uint32_t h = 2166136261u;
    for (unsigned char c : full) h = (h ^ c) * 16777619u;
    return full.substr(0, starts[55]) + fmt::format("_{:08x}", h);
}

}  // namespace

std::vector<IndexAdvice> advise(const PlanNode& root, std::string_view sql, std::string_view defaultSchema,
                                const SchemaCatalog* catalog) {
    const auto aliases = aliasMap(sql, defaultSchema);
    std::vector<IndexAdvice> out;
    std::unordered_set<std::string> seen;
    for (const PlanNode* n : root.flattened()) {
        if (n->kind != PlanNode::Kind::table || !n->accessType ||
            (*n->accessType != "ALL" && *n->accessType != "index"))
            continue;
        if (!n->rowsExamined || *n->rowsExamined < scanThreshold || !n->alias || !n->condition) continue;
        auto it = aliases.find(platform::lowercased(*n->alias));
        if (it == aliases.end()) continue;
        const AliasTarget& target = it->second;
        const FilteredColumns f = filteredColumns(*n->condition, *n->alias);
        OrderedSet listed;
        for (const auto& e : f.equal) listed.add(e);
        for (const auto& r : f.range) listed.add(r);
        std::vector<std::string> columns = std::move(listed.items);
        if (columns.empty()) continue;
        if (catalog) {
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
        if (columns.size() > 3) columns.resize(3);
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
        if (!seen.insert(a.sql).second) continue;
        out.push_back(std::move(a));
    }
    return out;
}

std::string sampleSQL(const IndexAdvice& advice, std::int64_t sample) {
    const std::string q = SQL::ident(advice.columns.empty() ? std::string() : advice.columns.front());
    return "SELECT COUNT(*), COUNT(DISTINCT " + q + ") FROM (SELECT " + q + " FROM " +
           SQL::qualified(advice.schema, advice.table) + " LIMIT " + std::to_string(sample) + ") s";
}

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
        const double share = 1.0 / static_cast<double>(*distinct <= 1 ? 1 : *distinct);
        IndexAdvice r = a;
        r.matchShare = share;
        if (share > maxMatchShare) continue;
        const std::string p = share < 0.001 ? std::string("<0.1") : fmt::format("{:.1f}", share * 100);
        r.reason += " Each value matches about " + p + "% of rows, so an index narrows it well.";
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace PlanAnalyzer
}  // namespace quarn
