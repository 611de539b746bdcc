#pragma once
// Export of a result grid's columns and rows: CSV, TSV, JSON, a Markdown table, SQL INSERT,
// UPDATE and DELETE statements, and an XLSX workbook. Rendering is streamed into a byte sink (a
// grid too large to hold can come from a RowSource); nothing here touches a server or a file
// except through the sink the caller gives. What cannot be written faithfully (SQL naming one
// column twice, an UPDATE with nothing to set or nothing to match, a sheet past its limits) is
// refused with DataError. A value; safe to use from several threads when not modified.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/grid_io.h"
#include "core/model/json_codec.h"

namespace quarn {

enum class ExportFormat { csv, xlsx, tsv, json, markdown, sqlInsert, sqlUpdate, sqlDelete };
QUARN_ENUM_TABLE(ExportFormat, {{ExportFormat::csv, "csv"},
                                {ExportFormat::xlsx, "xlsx"},
                                {ExportFormat::tsv, "tsv"},
                                {ExportFormat::json, "json"},
                                {ExportFormat::markdown, "markdown"},
                                {ExportFormat::sqlInsert, "sqlInsert"},
                                {ExportFormat::sqlUpdate, "sqlUpdate"},
                                {ExportFormat::sqlDelete, "sqlDelete"}})

namespace ExportFormats {
inline constexpr std::array<ExportFormat, 8> allCases = {
    ExportFormat::csv,      ExportFormat::xlsx,      ExportFormat::tsv,       ExportFormat::json,
    ExportFormat::markdown, ExportFormat::sqlInsert, ExportFormat::sqlUpdate, ExportFormat::sqlDelete};
std::string_view label(ExportFormat format);
std::string_view fileExtension(ExportFormat format);
bool supportsHeader(ExportFormat format);  // honours includeHeader
bool isBinary(ExportFormat format);        // the file is not text
bool needsTable(ExportFormat format);      // writes statements against a named table
}  // namespace ExportFormats

struct Exporter {
    std::vector<std::string> columns;
    std::vector<GridRow> rows;
    bool includeHeader = false;
    std::string schema;                    // SQL formats; may be empty
    std::string table;                     // SQL formats and the sheet name; may be empty
    std::vector<std::int64_t> keyColumns;  // identify a row in UPDATE and DELETE; empty: every column
    std::int64_t insertBatch = 1;          // rows per INSERT
    // Columns of binary values. Their cells hold the bytes as hexadecimal digits (as HEX() reads
    // them): SQL formats write them as X'…' literals, the other formats as "0x" and the digits.
    std::vector<std::int64_t> binaryColumns = {};

    // The file's bytes: UTF-8 text without a byte-order mark, or the workbook. Throws DataError.
    std::string data(ExportFormat format) const;
    // The text of the format; the workbook format gives the CSV text. Throws DataError.
    std::string render(ExportFormat format) const;
    // data(), streamed into `out`.
    void write(ExportFormat format, ByteSink& out) const;
    // The same with the rows taken from `source` instead of `rows`.
    void write(ExportFormat format, ByteSink& out, RowSource& source) const;

    bool operator==(const Exporter&) const = default;
};

}  // namespace quarn
