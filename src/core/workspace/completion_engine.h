#pragma once
// Schema-aware SQL completion: given the editor text and cursor, the statement at the cursor is cut
// out and tokenised, the word being typed and the context are found, candidates come from the
// vocabularies, the catalog snapshot and the statement itself, and are ranked against the word.
// A value holding its own catalog copy; complete() is pure and may run on any thread, several at
// once on copies. Positions are UTF-16 code units.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/schema_catalog.h"
#include "core/sql/sql_lexer.h"
#include "core/workspace/completion_types.h"
#include "core/workspace/completion_vocabulary.h"
#include "core/workspace/join_suggestions.h"
#include "core/workspace/statement_analysis.h"

namespace quarn {

struct CompletionEngine {
    using TableRef = completion::TableRef;
    using SelectItem = completion::SelectItem;
    using JoinCandidate = completion::JoinCandidate;

    std::int64_t maxResults = 60;

    CompletionEngine();
    explicit CompletionEngine(SchemaCatalog catalog);

    const SchemaCatalog& catalog() const { return catalog_; }
    // Replaces the snapshot; the join look-ups are made again from it.
    void setCatalog(SchemaCatalog catalog);

    // The ranked items for the cursor (beyond the end counts as the end) and the range they replace.
    CompletionResult complete(std::string_view text, std::int64_t cursor) const;

    // The context of the tokens before the word being typed; never `qualified`.
    CompletionContext context(const std::vector<SQLToken>& tokens) const;
    // The clause keyword that governs the end of the tokens ("GROUP BY", "WHERE"…), or "".
    static std::string clause(const std::vector<SQLToken>& tokens);
    // Duplicates (kind and label) dropped, matched against the partial, sorted and cut to maxResults.
    std::vector<Completion> rank(std::vector<Completion> candidates, std::string_view partial) const;
    // The match score of a lower-cased partial against a lower-cased label, or none.
    static std::optional<std::int64_t> match(std::string_view partial, std::string_view label);

    static std::string quote(std::string_view name) { return completion::quote(name); }
    static std::string compact(std::int64_t n) { return completion::compact(n); }

    // The statement's common table expressions as tables of "CTE column"s, keyed lower-cased.
    static std::map<std::string, TableInfo> cteTables(std::string_view text);

    // Producers.
    std::vector<Completion> keywords(const std::vector<std::string>& list, std::int64_t priority) const;
    std::vector<Completion> tables(const std::optional<std::string>& schema, std::int64_t priority) const;
    std::vector<Completion> columns(const TableInfo& table, std::int64_t priority,
                                    const std::optional<std::string>& qualifyWith) const;
    std::vector<Completion> snippets(std::int64_t priority) const;

    // Look-ups made once per catalog, when it is set (the engine's only set-up): tables by name,
    // the join rules' indexes and alias bases, and each schema's table names lower-cased with
    // their lengths for ranking.
    struct Prepared;

  private:
    struct Request;
    using Items = std::vector<Completion>;

    Request request(std::string_view text, std::int64_t cursor) const;
    const TableInfo* resolve(const Request& request, const TableRef& ref) const;
    const TableInfo* lookUp(std::string_view name,
                            const std::optional<std::string>& schema = std::nullopt) const;
    // The producers of each context, in production order.
    void statementStartItems(Items& out) const;
    void tableItems(const Request& request, Items& out) const;
    void schemaItems(std::int64_t score, bool withSystem, Items& out) const;
    void columnItems(const Request& request, Items& out) const;
    void afterTableItems(const Request& request, Items& out) const;
    void generalItems(Items& out) const;
    void qualifiedItems(const Request& request, const std::string& qualifier, Items& out) const;
    static void functionItems(std::int64_t score, Items& out);
    // tables() without the items that ranking would cut: at least maxResults tables outrank them.
    Items rankedTables(const std::optional<std::string>& schema, std::int64_t priority,
                       std::string_view partial) const;

    SchemaCatalog catalog_;
    // Made from catalog_ and never changed, so copies share it.
    std::shared_ptr<const Prepared> prepared_;
};

}  // namespace quarn
