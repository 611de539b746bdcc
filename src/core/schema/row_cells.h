#pragma once
// Small readers shared by the schema loaders: cells of information-schema rows by position (a cell
// past the end is NULL), and the ASCII case and blank trimming that the server's keyword texts need.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/mysql/mysql_client.h"

namespace quarn::schema_rows {

inline const std::optional<std::string>& cell(const QueryResult::Cells& row, std::size_t i) {
    static const std::optional<std::string> null;
    return i < row.size() ? row[i] : null;
}
inline std::string text(const QueryResult::Cells& row, std::size_t i, std::string fallback = {}) {
    return cell(row, i).value_or(std::move(fallback));
}
inline bool is(const QueryResult::Cells& row, std::size_t i, std::string_view expected) {
    const auto& c = cell(row, i);
    return c && *c == expected;
}

inline std::string upperASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}
inline std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}
// The first letter upper-cased: "view" → "View".
inline std::string capitalizedASCII(std::string_view s) {
    std::string out(s);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
    return out;
}
// The lines joined by single line feeds, none after the last.
inline std::string joinedLines(std::initializer_list<std::string> lines) {
    std::string out;
    for (auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}
// Without spaces and tabs at both ends (line breaks stay).
inline std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace quarn::schema_rows
