#pragma once
// The fixed vocabularies of SQL completion (keyword phrases per context, function names, the words
// that decide a context, aggregate and generic column names, the words that force quoting), the
// rule by which a name is written into the editor, and the short row-count text.
// Each vocabulary is built once, on first use, and read-only afterwards; safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn::completion {

using WordSet = std::unordered_set<std::string>;

const std::vector<std::string>& startKeywords();       // 25 phrases for a statement's start
const std::vector<std::string>& afterTableKeywords();  // 13 phrases after a table reference
const std::vector<std::string>& expressionKeywords();  // 23 words and phrases inside expressions
const std::vector<std::string>& otherKeywords();       // 21 phrases
// The four lists joined, each phrase once, in code-point order.
const std::vector<std::string>& allKeywords();
const WordSet& tableKeywords();   // a table name follows
const WordSet& columnKeywords();  // a column or expression follows
// Single keyword words: the phrases' words, the table and column keywords and the join words.
const WordSet& allKeywordSet();
// Upper-cased words a bare name must not be: the keyword set, the words the server reserves and
// the string introducers (_latin1, _binary…).
const WordSet& reservedSet();
const std::vector<std::string>& functions();  // 66 names offered as calls
const WordSet& genericColumns();              // lower case; too common to join on alone
const WordSet& aggregates();

// A name as completion inserts it: bare when it is letters, marks, digits, "$" and "_", does not
// start numeric and is not reserved upper-cased; otherwise between back-quotes, inner ones doubled.
std::string quote(std::string_view name);
// 999, 1.2K, 1.5M, 2.0B.
std::string compact(std::int64_t n);

}  // namespace quarn::completion
