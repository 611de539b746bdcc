#pragma once
// A one-sheet XLSX workbook (SpreadsheetML in a ZIP of stored entries) written by hand: the six
// package parts, inline-string and number cells, column widths from the first 200 rows, a frozen
// bold header row with an auto-filter. The sheet is streamed into the archive row by row, so memory
// stays bounded by a row whatever the sheet's size. Cells keep what they are given: a CR survives
// as _x000D_, edge blanks are preserved, long texts are cut as spreadsheets count (UTF-16 units, at
// a grapheme boundary), and numbers a spreadsheet would round stay text. A sheet past
// `maxRows` or `maxColumns`, or an archive past 4 GiB is refused with DataError before it is reported
// written. Pure functions, safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/grid_io.h"

namespace quarn::XLSXWriter {

inline constexpr std::int64_t maxRows = 1048576;      // sheet rows, the header included
inline constexpr std::int64_t maxColumns = 16384;     // A to XFD
inline constexpr std::int64_t maxCellLength = 32767;  // UTF-16 code units of one cell text

// The workbook file's bytes.
std::string workbook(std::string_view sheetName, const std::vector<std::string>& columns,
                     const std::vector<GridRow>& rows, bool includeHeader);
// The same, streamed into `out` with rows taken one at a time from `rows`.
void writeWorkbook(ByteSink& out, std::string_view sheetName, const std::vector<std::string>& columns,
                   RowSource& rows, bool includeHeader);

// The worksheet part's text.
std::string sheetXML(const std::vector<std::string>& columns, const std::vector<GridRow>& rows,
                     bool includeHeader);

std::string sanitizeSheetName(std::string_view name);
// Text safe for XML character data and attribute values, with CR and literal _xHHHH_ sequences
// written in the form spreadsheet readers decode.
std::string escape(std::string_view text);
// Whether a cell text is written as a number cell.
bool isSafeNumber(std::string_view text);
// Bijective base-26 letters of a 0-based column index: 0 → A, 26 → AA.
std::string columnLetter(std::int64_t index);

}  // namespace quarn::XLSXWriter
