// Completion of any editor text at any cursor never crashes, keeps its replace range inside the
// text and ending at the cursor, and returns at most maxResults items; an engine that keeps fewer
// items returns the first ones of the same ranking (the table lists are cut before ranking).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql/sql_lexer.h"
#include "core/workspace/completion_engine.h"

namespace {

quarn::SchemaCatalog catalog() {
    quarn::SchemaCatalog c;
    c.schemas = {"shop", "mysql"};
    c.currentSchema = "shop";
    auto column = [](const char* name, const char* type) {
        return quarn::ColumnInfo{name, type, true, "", std::nullopt, "", ""};
    };
    c.tables["shop"] = {
        quarn::TableInfo{
            "shop", "customers", false, 10, std::nullopt, {column("id", "int"), column("name", "text")}, {}},
        quarn::TableInfo{"shop",
                         "orders",
                         false,
                         std::nullopt,
                         std::nullopt,
                         {column("id", "int"), column("customer_id", "int"),
                          column("status", "enum('a','it''s','b\\\\c')")},
                         {quarn::ForeignKey{"fk", {"customer_id"}, "", "customers", {"id"}}}},
    };
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quarn::CompletionEngine engine(catalog());
    static const quarn::CompletionEngine few = [] {
        quarn::CompletionEngine e(catalog());
        e.maxResults = 1;
        return e;
    }();
    if (size < 2) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::int64_t length = quarn::SQLLexer::utf16Length(text);
    const std::int64_t cursor = (static_cast<std::int64_t>(data[0]) << 8 | data[1]) % (length + 2);
    const auto result = engine.complete(text, cursor);
    const std::int64_t c = std::min(cursor, length);
    if (result.replace.location < 0 || result.replace.length < 0 || result.replace.end() != c) std::abort();
    if (static_cast<std::int64_t>(result.items.size()) > engine.maxResults) std::abort();
    const auto first = few.complete(text, cursor);
    if (first.items.size() != std::min<std::size_t>(1, result.items.size())) std::abort();
    if (!first.items.empty() && !(first.items[0] == result.items[0])) std::abort();
    return 0;
}
