/*
 * Finds the named parameters of a statement and replaces them with values rendered as SQL. One
 * token scan, find, serves the listing functions and the substitution, so they agree on what a
 * parameter is. Substitution looks values up by lower-cased name, renders each by its mode and
 * builds the text only once no value is missing. No state is kept between calls.
 */
#include "core/workspace/sql_parameters.h"

#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "core/sql/sql_lexer.h"
#include "core/storage/quarn_error.h"
#include "platform/unicode_text.h"

namespace quarn::SQLParameters {

namespace {

// Holds each position twice: the occurrence's range for callers, and byte offsets for cutting the
// UTF-8 text. In "'é' :id" the range is location 4, length 3, while the bytes run from 5 to 8.
struct Found {
    Occurrence occurrence;
    std::size_t byteBegin = 0;
    std::size_t byteEnd = 0;
};

// Keywords a routine label stands in front of ("lbl:LOOP"), which make the colon the label's.
bool opensLabelledBlock(const SQLToken& word) {
    static const std::array<std::string_view, 5> words{"BEGIN", "LOOP", "REPEAT", "WHILE", "FOR"};
    const std::string upper = word.upper();
    for (auto w : words)
        if (upper == w) return true;
    return false;
}

bool isColon(const SQLToken& t) { return t.kind == SQLToken::Kind::symbol && t.text == ":"; }

// Results are in text order and don't overlap, which substitute relies on when it copies the text
// between them.
std::vector<Found> find(std::string_view statement) {
    const auto tokens = SQLLexer::tokens(statement, true);
    std::vector<Found> out;
    // Looks at pairs of neighbouring tokens. Writing the bound as i + 1 keeps the unsigned
    // arithmetic right for an empty token list and leaves out a colon at the very end.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const SQLToken& colon = tokens[i];
        const SQLToken& name = tokens[i + 1];
        // The name has to touch the colon, so ": id" is no parameter.
        if (!isColon(colon) || name.kind != SQLToken::Kind::word || name.location != colon.end()) continue;
        if (i > 0) {
            const SQLToken& before = tokens[i - 1];
            // What stands before matters only when it touches the colon. The second colon of
            // "a::b" is skipped, and so is "lbl:LOOP", but " :loop" after a blank is a parameter,
            // and so is the "b" of "a:b".
            if (before.end() == colon.location) {
                if (isColon(before)) continue;
                if (before.kind == SQLToken::Kind::word && opensLabelledBlock(name)) continue;
            }
        }
        Found f;
        f.occurrence.name = std::string(name.text);
        f.occurrence.range = {colon.location, name.end() - colon.location};
        f.byteBegin = colon.offset;
        f.byteEnd = name.offset + name.text.size();
        out.push_back(std::move(f));
    }
    return out;
}

// Compares ASCII characters directly, so the locale has no say and bytes above 127 are simply no
// digits.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHorizontalBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<Occurrence> occurrences(std::string_view statement) {
    std::vector<Occurrence> out;
    for (auto& f : find(statement)) out.push_back(std::move(f.occurrence));
    return out;
}

std::vector<std::string> names(std::string_view statement) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // The key is made before the name is moved out, so ":Id" followed by ":ID" gives just "Id".
    for (auto& f : find(statement))
        if (seen.insert(platform::lowercased(f.occurrence.name)).second)
            out.push_back(std::move(f.occurrence.name));
    return out;
}

bool isPlainDecimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t whole = 0, fraction = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++whole;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++fraction;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "+", "." and the
    // empty text do not.
    if (whole + fraction == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && isDigit(text[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    // Whatever is left over makes the text no number, so "1 2", "0x10" and "12abc" fail here.
    return i == text.size();
}

std::string Value::sql() const {
    switch (mode) {
        case Mode::text:
            return SQL::literal(text);
        case Mode::raw:
            return text;
        case Mode::null:
            return "NULL";
        case Mode::autoDetect:
            break;
    }
    // Blanks are trimmed only for recognising NULL and numbers: " 42 " gives 42, but " abc " is
    // quoted with its blanks.
    std::size_t b = 0, e = text.size();
    while (b < e && isHorizontalBlank(text[b])) ++b;
    while (e > b && isHorizontalBlank(text[e - 1])) --e;
    const std::string_view trimmed = std::string_view(text).substr(b, e - b);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "NULL" and "Null" match as
    // well.
    if (trimmed.size() == 4 && (trimmed[0] | 0x20) == 'n' && (trimmed[1] | 0x20) == 'u' &&
        (trimmed[2] | 0x20) == 'l' && (trimmed[3] | 0x20) == 'l')
        return "NULL";
    if (isPlainDecimal(trimmed)) {
        // A leading zero that isn't "0" or "0." is a code ("007"), not a number; bare it would lose the
        // zeros.
        std::string_view unsigned_ = trimmed;
        // Reading the front is valid before and after the sign is removed, since a plain decimal
        // has at least one digit.
        if (unsigned_.front() == '+' || unsigned_.front() == '-') unsigned_.remove_prefix(1);
        // "-0.5", ".5" and "10" go in bare, while "-007" and "00" fall through to the quoted
        // literal, sign included.
        if (unsigned_.front() != '0' || unsigned_ == "0" || unsigned_.starts_with("0."))
            return std::string(trimmed);
    }
    return SQL::literal(text);
}

std::string substitute(std::string_view statement, const Values& values) {
    // The pointers refer into values, which outlives the map. Values is sorted, so when both "ID"
    // and "id" are given, "id" comes later and overwrites the other.
    std::unordered_map<std::string, const Value*> lookup;
    for (const auto& [name, value] : values) lookup[platform::lowercased(name)] = &value;

    const auto found = find(statement);
    std::vector<std::string> rendered(found.size());
    // Missing names are gathered over the whole statement, so one error lists them all, each once
    // whatever its letter case and in the spelling first met.
    std::vector<std::string> missing;
    std::unordered_set<std::string> missingSeen;
    for (std::size_t i = 0; i < found.size(); ++i) {
        auto key = platform::lowercased(found[i].occurrence.name);
        auto it = lookup.find(key);
        if (it == lookup.end()) {
            if (missingSeen.insert(key).second) missing.push_back(":" + found[i].occurrence.name);
            continue;
        }
        rendered[i] = it->second->sql();
    }
    if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
        throw QuarnError::preflight(std::string(missing.size() == 1
                                                    ? "No value was given for the parameter "
                                                    : "No value was given for the parameters ") +
                                    list + ".");
    }

    // One pass from the front gives the text the replacements from the end would, without moving the tail
    // each time.
    std::string out;
    out.reserve(statement.size());
    std::size_t at = 0;
    // Copies the text up to a parameter, then its value, and goes on behind the name. Inserted
    // values are not scanned again, so a value containing ":b" stays as it is.
    for (std::size_t i = 0; i < found.size(); ++i) {
        out.append(statement.substr(at, found[i].byteBegin - at));
        out += rendered[i];
        at = found[i].byteEnd;
    }
    // Adds the text behind the last parameter; without parameters this is the whole statement,
    // returned unchanged.
    out.append(statement.substr(at));
    return out;
}

}  // namespace quarn::SQLParameters
