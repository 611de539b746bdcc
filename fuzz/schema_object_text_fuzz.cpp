// Object texts as servers and users hand them over: the first line is a schema name, the rest a
// CREATE text. Removing the schema's qualifier and DEFINER clauses must leave every string and
// comment as written, and the qualifier's removal must leave the other code tokens as they were
// (never two joined into one, nor a comment opened); reading the name and choosing the statement must not
// fail; the squashed form must be a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/schema_compare.h"
#include "core/schema/schema_objects.h"
#include "core/schema/schema_snapshot.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "platform/unicode_text.h"

namespace {

// The strings and comments of a text in order.
std::vector<std::string> literals(std::string_view text) {
    std::vector<std::string> out;
    quarn::SQLLexer::Scanner s(text);
    quarn::SQLToken t;
    while (s.next(t))
        if (t.kind == quarn::SQLToken::Kind::string || t.kind == quarn::SQLToken::Kind::comment)
            out.emplace_back(t.text);
    return out;
}

// The code tokens of `after` are those of `before` without some qualifier and dot tokens.
bool onlyQualifiersGone(std::string_view before, std::string_view after, std::string_view schema,
                        bool ignoreCase) {
    const std::string qualifier = quarn::SQL::ident(schema);
    auto was = quarn::SQLLexer::tokens(before, false), is = quarn::SQLLexer::tokens(after, false);
    auto removable = [&](const quarn::SQLToken& t) {
        if (t.kind == quarn::SQLToken::Kind::symbol && t.text == ".") return true;
        return t.kind == quarn::SQLToken::Kind::quotedIdent &&
               (ignoreCase ? quarn::platform::equalsIgnoringCase(t.text, qualifier) : t.text == qualifier);
    };
    std::size_t at = 0;
    for (auto& t : is) {
        while (at < was.size() && !(was[at].kind == t.kind && was[at].text == t.text)) {
            if (!removable(was[at])) return false;
            ++at;
        }
        if (at == was.size()) return false;
        ++at;
    }
    for (; at < was.size(); ++at)
        if (!removable(was[at])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t nl = input.find('\n');
    std::string_view schema = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
    std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

    std::string noDefiner = quarn::SchemaSnapshot::removingDefiners(text);
    std::string clean = quarn::SchemaSnapshot::removingQualifier(noDefiner, schema);
    // Only code goes: the strings and comments left are those of the input, in order (a removed
    // clause takes its quoted account and host with it).
    auto before = literals(text), after = literals(noDefiner);
    std::size_t at = 0;
    for (auto& l : after) {
        while (at < before.size() && before[at] != l) ++at;
        if (at == before.size()) std::abort();
        ++at;
    }
    if (clean.size() > noDefiner.size() || literals(clean) != after) std::abort();
    if (!onlyQualifiersGone(noDefiner, clean, schema, false)) std::abort();
    std::string folded = quarn::SchemaSnapshot::removingQualifier(noDefiner, schema, true);
    if (folded.size() > noDefiner.size() || literals(folded) != after ||
        !onlyQualifiersGone(noDefiner, folded, schema, true))
        std::abort();

    (void)quarn::ObjectDDL::name(text);
    (void)quarn::ObjectDDL::normalize(text);
    std::string squashed = quarn::SchemaCompare::squash(text);
    if (quarn::SchemaCompare::squash(squashed) != squashed) std::abort();
    return 0;
}
