#pragma once
// Small readers shared by the schema loaders: cells of information-schema rows by position (a cell
// past the end is NULL), and the ASCII case and blank trimming that the server's keyword texts need.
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
// Without spaces and tabs at both ends (line breaks stay).
inline std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace quarn::schema_rows
