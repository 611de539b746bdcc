/*
 * Turns a grid's column names and rows into the bytes of one export format and appends them to a
 * sink. A Renderer serves a single call: it repairs the names once, wraps the caller's rows so
 * that their text is valid UTF-8, and picks the method for the format. Text formats and the
 * workbook read the rows through a second wrapper that shows binary cells as 0x and digits, while
 * the SQL formats read the repaired rows directly and write hexadecimal literals themselves. Apart
 * from JSON and the workbook, output collects in a block buffer that each method must flush at its
 * end.
 */
#include "core/data/exporter.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "core/data/xlsx_writer.h"
#include "core/sql/sql.h"
#include "platform/utf8.h"

namespace quarn {

namespace {

// One row of the format table; the three flags answer supportsHeader, isBinary and needsTable in
// that order.
struct FormatInfo {
    ExportFormat format;
    std::string_view label;
    std::string_view extension;
    bool header;
    bool binary;
    bool table;
};

// A new ExportFormat needs a row here as well as a case in Renderer::run, since lookups match on
// the enum value and not on the position.
constexpr FormatInfo kFormats[] = {
    {ExportFormat::csv, "CSV", "csv", true, false, false},
    {ExportFormat::xlsx, "Excel (.xlsx)", "xlsx", true, true, false},
    {ExportFormat::tsv, "TSV (spreadsheet paste)", "tsv", true, false, false},
    {ExportFormat::json, "JSON", "json", false, false, false},
    {ExportFormat::markdown, "Markdown table", "md", true, false, false},
    {ExportFormat::sqlInsert, "SQL INSERT", "sql", false, false, true},
    {ExportFormat::sqlUpdate, "SQL UPDATE", "sql", false, false, true},
    {ExportFormat::sqlDelete, "SQL DELETE", "sql", false, false, true},
};

const FormatInfo& info(ExportFormat f) {
    for (const auto& i : kFormats)
        if (i.format == f) return i;
    // A value without a row reads as CSV, so the lookup can return a reference in every case.
    return kFormats[0];
}

// 65536 bytes. The buffer is tested only between lines or statements, so a block can be longer
// than this.
constexpr std::size_t kFlushAt = 1 << 16;

// Text written in blocks into the sink, lines separated by LF with none after the last.
class TextOut {
  public:
    // Before a line starts the buffer normally holds less than the threshold, so with twice that
    // reserved a line of up to 64 KiB fits without a reallocation.
    explicit TextOut(ByteSink& sink) : sink_(sink) { buf_.reserve(kFlushAt * 2); }
    // Does not flush: when a row is refused midway, the text still in the buffer is dropped with
    // the exception.
    ~TextOut() = default;
    // Returns the whole buffer and not just the new line, so callers may only append to it. The
    // line break goes in front of every line but the first, which is why none follows the last.
    std::string& line() {
        if (lines_++ > 0) buf_ += '\n';
        return buf_;
    }
    void maybeFlush() {
        if (buf_.size() >= kFlushAt) flush();
    }
    void flush() {
        sink_.append(buf_);
        buf_.clear();
    }

  private:
    ByteSink& sink_;
    std::string buf_;
    std::size_t lines_ = 0;
};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks and upper-cases the digits of one binary cell. An odd count gets a leading zero so that
// the digits pair into bytes: "a1f" becomes "0A1F". The row index counts from zero and the message
// from one.
std::string hexDigits(const std::string& text, std::size_t row, const std::string& column) {
    std::string out;
    out.reserve(text.size() + 1);
    if (text.size() % 2) out += '0';
    for (char c : text) {
        if (!isHexDigit(c))
            throw DataError("Row " + std::to_string(row + 1) + " of binary column " + column +
                            " does not hold hexadecimal digits.");
        out += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    }
    return out;
}

// Presents the cells of binary columns as "0x" and their digits, for the formats that show text.
class BinaryShown final : public RowSource {
  public:
    // Keeps references to all three arguments, so they must outlive this object; Renderer passes
    // its own members.
    BinaryShown(RowSource& source, const std::vector<bool>& binary, const std::vector<std::string>& columns)
        : source_(source),
          binary_(binary),
          columns_(columns),
          any_(std::find(binary.begin(), binary.end(), true) != binary.end()) {}
    std::size_t count() const override { return source_.count(); }
    const GridRow& row(std::size_t index) override {
        // Without binary columns the source's row is handed on uncopied. Otherwise the row is
        // copied into row_, which the next call overwrites, as RowSource allows.
        if (!any_) return source_.row(index);
        row_ = source_.row(index);
        // Rows may be shorter or longer than the column list here, so both lengths bound the loop.
        // NULL cells stay NULL and get no prefix.
        for (std::size_t j = 0; j < row_.size() && j < binary_.size(); ++j)
            if (binary_[j] && row_[j]) row_[j] = "0x" + hexDigits(*row_[j], index, columns_[j]);
        return row_;
    }

  private:
    RowSource& source_;
    const std::vector<bool>& binary_;
    const std::vector<std::string>& columns_;
    const bool any_;
    GridRow row_;
};

// Every format writes text the same way: valid UTF-8, each invalid sequence of a cell or a name as
// U+FFFD, so no reader meets bytes it cannot decode and no two formats of one grid disagree.
std::vector<std::string> repairedNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(platform::repairUTF8(n));
    return out;
}

// Copies a row only when one of its cells needs repair, so a grid of valid text passes through at
// the cost of the check. The returned reference points either into the source or at row_, and both
// hold only until the next call.
class RepairedText final : public RowSource {
  public:
    explicit RepairedText(RowSource& source) : source_(source) {}
    std::size_t count() const override { return source_.count(); }
    const GridRow& row(std::size_t index) override {
        const GridRow& row = source_.row(index);
        auto invalid = [](const GridCell& c) { return c && !platform::isValidUTF8(*c); };
        auto first = std::find_if(row.begin(), row.end(), invalid);
        if (first == row.end()) return row;
        row_ = row;
        for (auto& cell : row_)
            if (invalid(cell)) cell = platform::repairUTF8(*cell);
        return row_;
    }

  private:
    RowSource& source_;
    GridRow row_;
};

// Quotes a field only if it contains the separator, a quote or a line break, and doubles the
// quotes inside: a"b is written as "a""b". The separator is a parameter, so a comma forces quotes
// in CSV but not in TSV.
void appendDelimited(std::string& out, std::string_view text, char sep) {
    bool quote = false;
    for (char c : text)
        if (c == sep || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// A bare pipe would end the cell and a bare line feed would end the table row, so both are
// replaced.
void appendMarkdown(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += "<br>";
        else
            out += c;
    }
}

// Every column keeps its value in JSON: a name seen before gets the first free suffix "_2", "_3"…
std::vector<std::string> uniqueNames(const std::vector<std::string>& columns) {
    // Holds every original name, so that a suffixed name cannot take one that a later column owns.
    // For a, a, a_2 the second column skips a_2 and becomes a_3, and the third keeps a_2.
    std::set<std::string> taken(columns.begin(), columns.end());
    // Names already given out; without it a third column called a would also become a_2.
    std::set<std::string> used;
    std::vector<std::string> out;
    for (const auto& name : columns) {
        if (used.insert(name).second) {
            out.push_back(name);
            continue;
        }
        for (int n = 2;; ++n) {
            std::string candidate = name + "_" + std::to_string(n);
            if (!taken.count(candidate) && used.insert(candidate).second) {
                out.push_back(candidate);
                break;
            }
        }
    }
    return out;
}

// Holds references to the exporter, the sink and the caller's rows, so it must not outlive the
// call that made it. Names and binary flags are worked out once in the constructor and share the
// column positions.
class Renderer {
  public:
    Renderer(const Exporter& e, ByteSink& sink, RowSource& rows)
        : e_(e), sink_(sink), rows_(rows), columns_(repairedNames(e.columns)) {
        // One flag per column. Positions outside the columns are ignored here, while keyPositions
        // refuses them.
        binary_.assign(e.columns.size(), false);
        for (auto j : e.binaryColumns)
            if (j >= 0 && static_cast<std::size_t>(j) < binary_.size())
                binary_[static_cast<std::size_t>(j)] = true;
    }

    void run(ExportFormat f) {
        // Only the text formats and the workbook use this view. The SQL methods read rows_
        // instead, because value() needs plain digits: the x of a 0x prefix would be refused by
        // hexDigits.
        BinaryShown shown(rows_, binary_, columns_);
        switch (f) {
            case ExportFormat::csv:
                delimited(shown, ',');
                break;
            case ExportFormat::tsv:
                delimited(shown, '\t');
                break;
            case ExportFormat::json:
                json(shown);
                break;
            case ExportFormat::markdown:
                markdown(shown);
                break;
            case ExportFormat::sqlInsert:
                inserts();
                break;
            case ExportFormat::sqlUpdate:
                updates();
                break;
            case ExportFormat::sqlDelete:
                deletes();
                break;
            case ExportFormat::xlsx:
                // The sheet is named after the table, or "Export" when no table is set.
                XLSXWriter::writeWorkbook(sink_, e_.table.empty() ? "Export" : e_.table, columns_, shown,
                                          e_.includeHeader);
                break;
        }
    }

  private:
    // Writes CSV and TSV. Rows are written with as many fields as they have cells, with no check
    // against the number of columns.
    void delimited(RowSource& rows, char sep) {
        TextOut out(sink_);
        if (e_.includeHeader) {
            std::string& line = out.line();
            for (std::size_t j = 0; j < columns_.size(); ++j) {
                if (j) line += sep;
                appendDelimited(line, columns_[j], sep);
            }
        }
        for (std::size_t r = 0; r < rows.count(); ++r) {
            const GridRow& row = rows.row(r);
            std::string& line = out.line();
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (j) line += sep;
                // NULL becomes an empty field in CSV and the word NULL in TSV.
                if (row[j])
                    appendDelimited(line, *row[j], sep);
                else if (sep == '\t')
                    line += "NULL";
            }
            out.maybeFlush();
        }
        out.flush();
    }

    void markdown(RowSource& rows) {
        TextOut out(sink_);
        // Shared by the header and the rows; cellAt returns a view, so the text behind it has to
        // live until it has been appended.
        auto lineOf = [&](std::string& line, std::size_t n, auto cellAt) {
            line += "| ";
            for (std::size_t j = 0; j < n; ++j) {
                if (j) line += " | ";
                appendMarkdown(line, cellAt(j));
            }
            line += " |";
        };
        if (e_.includeHeader) {
            lineOf(out.line(), columns_.size(),
                   [&](std::size_t j) -> std::string_view { return columns_[j]; });
            std::string& sep = out.line();
            sep += "|";
            // Builds the rule under the header: for two columns the pieces join to "| --- | ---
            // |".
            for (std::size_t j = 0; j < columns_.size(); ++j) sep += j ? "| --- " : " --- ";
            sep += "|";
        }
        for (std::size_t r = 0; r < rows.count(); ++r) {
            const GridRow& row = rows.row(r);
            lineOf(out.line(), row.size(), [&](std::size_t j) -> std::string_view {
                return row[j] ? std::string_view(*row[j]) : "NULL";
            });
            out.maybeFlush();
        }
        out.flush();
    }

    void json(RowSource& rows) {
        // A JSON object holds one value per key, so repeated column names are made distinct before
        // any row is written.
        const std::vector<std::string> names = uniqueNames(columns_);
        std::string buf;
        // An empty grid is written as [] on one line; the code below would put a line break
        // between the brackets.
        if (rows.count() == 0) {
            sink_.append("[]");
            return;
        }
        buf = "[\n";
        for (std::size_t r = 0; r < rows.count(); ++r) {
            const GridRow& row = rows.row(r);
            // nlohmann::json sorts object members by key, so they appear in name order and not in
            // column order.
            nlohmann::json object = nlohmann::json::object();
            // Runs over the names and not the cells, so every object has the same keys: a cell
            // missing from a short row is written as null, just like NULL.
            for (std::size_t j = 0; j < names.size(); ++j) {
                if (j < row.size() && row[j])
                    object[names[j]] = *row[j];
                else
                    object[names[j]] = nullptr;
            }
            std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            buf += "  ";
            // The object was rendered as if it stood at the top level; two more spaces after each
            // line break set it inside the array.
            for (char c : text) {
                buf += c;
                if (c == '\n') buf += "  ";
            }
            // JSON allows no comma after the last element, so the last row gets only the line
            // break.
            buf += r + 1 < rows.count() ? ",\n" : "\n";
            if (buf.size() >= kFlushAt) {
                sink_.append(buf);
                buf.clear();
            }
        }
        buf += "]";
        sink_.append(buf);
    }

    // Without a table name the statements carry the placeholder table_name.
    std::string target() const {
        return SQL::qualified(e_.schema, e_.table.empty() ? "table_name" : e_.table);
    }

    // Statements name each of these columns once, so their names must differ.
    void requireUnique(const std::vector<std::size_t>& positions, std::string_view what) const {
        // Compares the repaired names, since those are what the statement will show; two names
        // that differ only in invalid bytes can become equal here.
        std::unordered_set<std::string> seen;
        for (auto j : positions)
            if (!seen.insert(columns_[j]).second)
                throw DataError(
                    "Several columns are named " + SQL::ident(columns_[j]) + ", so " + std::string(what) +
                    " would name it twice; give the columns unique names (aliases) to export them as SQL.");
    }

    // The SQL methods index a row by column position, so a row of any other length is refused
    // before its cells are read.
    const GridRow& checkedRow(std::size_t r) {
        const GridRow& row = rows_.row(r);
        if (row.size() != columns_.size())
            throw DataError("Row " + std::to_string(r + 1) + " has " + std::to_string(row.size()) +
                            " cells for " + std::to_string(columns_.size()) +
                            " columns; nothing was exported.");
        return row;
    }

    // Gives the SQL text of one cell: NULL, a hexadecimal literal for a binary column, or
    // SQL::literal for the rest. An empty binary cell becomes X'', which stays distinct from NULL.
    std::string value(const GridRow& row, std::size_t j, std::size_t r) const {
        if (!row[j]) return "NULL";
        if (binary_[j]) return "X'" + hexDigits(*row[j], r, columns_[j]) + "'";
        return SQL::literal(*row[j]);
    }

    std::vector<std::size_t> allPositions() const {
        std::vector<std::size_t> all(columns_.size());
        for (std::size_t j = 0; j < all.size(); ++j) all[j] = j;
        return all;
    }

    // Without key columns a row is matched on all its columns. Only deletes() can reach that case,
    // because updates() refuses an empty key list first.
    std::vector<std::size_t> keyPositions() const {
        if (e_.keyColumns.empty()) return allPositions();
        std::vector<std::size_t> keys;
        for (auto k : e_.keyColumns) {
            if (k < 0 || static_cast<std::size_t>(k) >= columns_.size())
                throw DataError("Key column " + std::to_string(k) + " is not one of the " +
                                std::to_string(columns_.size()) + " columns.");
            keys.push_back(static_cast<std::size_t>(k));
        }
        return keys;
    }

    // Joins one test per key column with AND. NULL needs IS NULL, because in SQL a comparison with
    // = NULL is not true for any row.
    std::string condition(const GridRow& row, const std::vector<std::size_t>& keys, std::size_t r) const {
        std::string out;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i) out += " AND ";
            out += SQL::ident(columns_[keys[i]]);
            if (row[keys[i]])
                out += " = " + value(row, keys[i], r);
            else
                out += " IS NULL";
        }
        return out;
    }

    void inserts() {
        requireUnique(allPositions(), "an INSERT");
        // A batch below one counts as one; a zero step would keep the loop below from advancing.
        const std::size_t batch = e_.insertBatch < 1 ? 1 : static_cast<std::size_t>(e_.insertBatch);
        std::string head = "INSERT INTO " + target() + " (";
        for (std::size_t j = 0; j < columns_.size(); ++j) head += (j ? ", " : "") + SQL::ident(columns_[j]);
        head += ") VALUES ";
        TextOut out(sink_);
        // Each pass writes one statement. Five rows with a batch of 2 give statements of 2, 2 and
        // 1 rows, the end being clipped to the row count.
        for (std::size_t start = 0; start < rows_.count(); start += batch) {
            std::string& line = out.line();
            line += head;
            // Batches put each row's values on a line of their own; single-row statements stay on
            // one line.
            if (batch > 1) line += "\n  ";
            std::size_t end = std::min(rows_.count(), start + batch);
            for (std::size_t r = start; r < end; ++r) {
                if (r > start) line += ",\n  ";
                const GridRow& row = checkedRow(r);
                line += '(';
                for (std::size_t j = 0; j < row.size(); ++j) {
                    if (j) line += ", ";
                    line += value(row, j, r);
                }
                line += ')';
            }
            line += ';';
            // Tested after a whole statement, so a large batch is held in memory until it is
            // complete.
            out.maybeFlush();
        }
        out.flush();
    }

    void updates() {
        if (e_.keyColumns.empty())
            throw DataError(
                "An UPDATE export needs key columns: with none, every column would be set to the value it is "
                "matched on, which changes nothing.");
        std::vector<std::size_t> keys = keyPositions();
        // Splits the columns in two: key columns go into WHERE and the others into SET. A key
        // position listed twice still sets just one flag.
        std::vector<bool> isKey(columns_.size(), false);
        for (auto k : keys) isKey[k] = true;
        std::vector<std::size_t> assigned;
        for (std::size_t j = 0; j < columns_.size(); ++j)
            if (!isKey[j]) assigned.push_back(j);
        if (assigned.empty())
            throw DataError(
                "Every column is a key column, so an UPDATE would have nothing to set; choose fewer key "
                "columns.");
        // Every column appears in the statement, either in SET or in WHERE, so all names have to
        // differ.
        requireUnique(allPositions(), "an UPDATE");
        TextOut out(sink_);
        for (std::size_t r = 0; r < rows_.count(); ++r) {
            const GridRow& row = checkedRow(r);
            std::string& line = out.line();
            line += "UPDATE " + target() + " SET ";
            for (std::size_t i = 0; i < assigned.size(); ++i) {
                if (i) line += ", ";
                line += SQL::ident(columns_[assigned[i]]) + " = " + value(row, assigned[i], r);
            }
            // LIMIT 1 keeps each statement to one row of the table even if the key columns match
            // several.
            line += " WHERE " + condition(row, keys, r) + " LIMIT 1;";
            out.maybeFlush();
        }
        out.flush();
    }

    void deletes() {
        std::vector<std::size_t> keys = keyPositions();
        // Only the key columns are named in a DELETE, so repeated names among the others do no
        // harm. A key position listed twice is refused here too.
        requireUnique(keys, "a DELETE");
        TextOut out(sink_);
        for (std::size_t r = 0; r < rows_.count(); ++r) {
            const GridRow& row = checkedRow(r);
            // With no keys given, two identical grid rows yield two identical statements, each
            // removing at most one matching row.
            out.line() += "DELETE FROM " + target() + " WHERE " + condition(row, keys, r) + " LIMIT 1;";
            out.maybeFlush();
        }
        out.flush();
    }

    const Exporter& e_;
    ByteSink& sink_;
    // Wraps the caller's source, so every cell the Renderer reads has already been repaired.
    RepairedText rows_;
    const std::vector<std::string> columns_;
    std::vector<bool> binary_;
};

}  // namespace

std::string_view ExportFormats::label(ExportFormat f) { return info(f).label; }
std::string_view ExportFormats::fileExtension(ExportFormat f) { return info(f).extension; }
bool ExportFormats::supportsHeader(ExportFormat f) { return info(f).header; }
bool ExportFormats::isBinary(ExportFormat f) { return info(f).binary; }
bool ExportFormats::needsTable(ExportFormat f) { return info(f).table; }

void Exporter::write(ExportFormat format, ByteSink& out, RowSource& source) const {
    Renderer(*this, out, source).run(format);
}

void Exporter::write(ExportFormat format, ByteSink& out) const {
    // Refers to the rows member without copying it.
    VectorRowSource source(rows);
    write(format, out, source);
}

std::string Exporter::data(ExportFormat format) const {
    StringSink sink;
    write(format, sink);
    return std::move(sink.bytes());
}

std::string Exporter::render(ExportFormat format) const {
    // A workbook is not text, so CSV stands in for it; the other formats give the same bytes as
    // data().
    return data(format == ExportFormat::xlsx ? ExportFormat::csv : format);
}

}  // namespace quarn
