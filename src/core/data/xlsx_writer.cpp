/*
 * Builds a one-sheet workbook as a ZIP of XML parts, written to a byte sink. writeWorkbook checks
 * the size limits first, adds the small fixed parts whole, and then streams the worksheet through
 * a buffer, so memory use doesn't grow with the number of rows. Cell text is stored inline in the
 * sheet, which avoids a shared-string table that would have to be collected beforehand. Every text
 * passes through appendEscaped, except numbers that isSafeNumber accepts, which go in as they are.
 */
#include "core/data/xlsx_writer.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>

#include "core/data/zip_writer.h"
#include "platform/text_cut.h"
#include "platform/utf8.h"

namespace quarn::XLSXWriter {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Only this many leading rows are measured for the column widths; a longer value further down
// doesn't widen its column.
constexpr std::size_t kWidthRows = 200;
constexpr std::size_t kFlushAt = 1 << 16;

// A cheap first test that spares plain ASCII text the full UTF-8 validation.
bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// A cell text within the limit: texts of no more bytes than units never hold more units.
std::string cutCell(std::string_view text) {
    if (static_cast<std::int64_t>(text.size()) <= maxCellLength) return std::string(text);
    // The limit counts UTF-16 units, so the cut does too.
    return platform::utf16Prefix(text, static_cast<std::size_t>(maxCellLength));
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `_xHHHH_` starts at position i, which readers would decode as an escaped character.
bool escapeSequenceAt(std::string_view t, std::size_t i) {
    // The sequence is seven characters long, as in _x000D_, and the length test comes first so
    // that the indexes after it stay in range.
    if (i + 7 > t.size() || t[i] != '_' || t[i + 1] != 'x' || t[i + 6] != '_') return false;
    return isHex(t[i + 2]) && isHex(t[i + 3]) && isHex(t[i + 4]) && isHex(t[i + 5]);
}

// Copies unchanged stretches in one go and interrupts them only where a character must be replaced
// or dropped. Invalid UTF-8 is repaired beforehand, because a single bad byte would make the whole
// part unreadable as XML.
void appendEscaped(std::string& out, std::string_view text) {
    // Declared outside the if because `text` may point into it for the rest of the function.
    std::string repaired;
    if (!isASCII(text) && !platform::isValidUTF8(text)) {
        repaired = platform::repairUTF8(text);
        text = repaired;
    }
    std::size_t run = 0;  // start of the pending run of bytes copied unchanged
    auto flushRun = [&](std::size_t i) { out.append(text.data() + run, i - run); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        std::string_view rep;
        std::size_t skip = 1;
        // Characters that need no attention just extend the pending run. 0xEF is let through to
        // the switch because it is the lead byte of U+FFFE and U+FFFF.
        if (c >= 0x20 && c != '"' && c != '&' && c != '<' && c != '>' && c != '_' && c != 0xEF) continue;
        switch (c) {
            case '"':
                rep = "&quot;";
                break;
            case '&':
                rep = "&amp;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
            // Both are valid XML characters and stay in the run.
            case '\t':
            case '\n':
                continue;
            // An XML parser turns a raw carriage return into a line feed, so it is written in the
            // spreadsheet's own escape form.
            case '\r':
                rep = "_x000D_";
                break;
            case '_':
                // Only an underscore that begins such a sequence is escaped: the literal text
                // _x0041_ becomes _x005F_x0041_, which reads back as typed instead of as "A".
                if (!escapeSequenceAt(text, i)) continue;
                rep = "_x005F_";
                break;
            case 0xEF:
                // U+FFFE and U+FFFF are not XML characters.
                if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                    (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
                     static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
                    // All three bytes are skipped and `rep` stays empty, so the character
                    // disappears from the output.
                    skip = 3;
                    break;
                }
                continue;
            default:
                break;  // other control characters are dropped
        }
        // Writes the run up to this character, then its replacement, and starts the next run
        // behind it. The loop's own ++i supplies the last step, hence skip - 1.
        flushRun(i);
        out += rep;
        run = i + skip;
        i += skip - 1;
    }
    flushRun(text.size());
}

void appendNumber(std::string& out, std::int64_t n) {
    // A 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

std::int64_t widthOf(const GridCell* cell) {
    // A NULL or absent cell asks for less than the minimum width applied later, so it never widens
    // a column.
    if (!cell || !*cell) return 6;
    return std::min<std::int64_t>(static_cast<std::int64_t>(platform::characterCount(**cell)) + 2, 60);
}

// The worksheet part, written into `buf` and handed to `flush` whenever it grows past a block.
void writeSheet(std::string& buf, const std::function<void(std::string&)>& flush,
                const std::vector<std::string>& columns, RowSource& rows, bool includeHeader) {
    auto maybeFlush = [&] {
        // Called only between rows, so a block can exceed the threshold by up to one row. `flush`
        // has to take the content at once, since the buffer is emptied right afterwards.
        if (buf.size() >= kFlushAt) {
            flush(buf);
            buf.clear();
        }
    };
    // Column letters are computed once, since every cell's reference needs them.
    std::vector<std::string> letters;
    letters.reserve(columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j)
        letters.push_back(columnLetter(static_cast<std::int64_t>(j)));

    buf += kDeclaration;
    buf += "<worksheet xmlns=\"";
    buf += kMainNS;
    buf += "\">";
    // Freezes the first row so that the header stays visible while scrolling. The worksheet schema
    // fixes the order of the elements: sheetViews, cols, sheetData, then autoFilter.
    if (includeHeader)
        buf +=
            R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)";
    // An empty <cols> element is not valid, so it is left out when there are no columns.
    if (!columns.empty()) {
        std::vector<std::int64_t> widths;
        widths.reserve(columns.size());
        for (const auto& name : columns)
            widths.push_back(static_cast<std::int64_t>(platform::characterCount(name)) + 2);
        // The sampled rows are read here and again when the cells are written, so the RowSource
        // must be able to return to row 0.
        std::size_t sample = std::min(rows.count(), kWidthRows);
        for (std::size_t r = 0; r < sample; ++r) {
            const GridRow& row = rows.row(r);
            for (std::size_t j = 0; j < columns.size(); ++j)
                widths[j] = std::max(widths[j], widthOf(j < row.size() ? &row[j] : nullptr));
        }
        buf += "<cols>";
        for (std::size_t j = 0; j < columns.size(); ++j) {
            buf += "<col min=\"";
            appendNumber(buf, static_cast<std::int64_t>(j + 1));
            buf += "\" max=\"";
            appendNumber(buf, static_cast<std::int64_t>(j + 1));
            buf += "\" width=\"";
            // A header "id" over short values measures 2 + 2 = 4 and is widened to 8; long texts
            // stop at 60.
            appendNumber(buf, std::clamp<std::int64_t>(widths[j], 8, 60));
            buf += "\" customWidth=\"1\"/>";
        }
        buf += "</cols>";
    }
    buf += "<sheetData>";
    std::int64_t rowNumber = 0;
    if (includeHeader) {
        rowNumber = 1;
        buf += "<row r=\"1\">";
        for (std::size_t j = 0; j < columns.size(); ++j) {
            buf += "<c r=\"";
            buf += letters[j];
            // Style 1 is the second cellXfs entry in styles.xml, the bold and filled one.
            // xml:space keeps leading and trailing spaces from being lost.
            buf += "1\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">";
            appendEscaped(buf, columns[j]);
            buf += "</t></is></c>";
        }
        buf += "</row>";
    }
    char num[24];
    const std::size_t count = rows.count();
    for (std::size_t r = 0; r < count; ++r) {
        ++rowNumber;
        auto end = std::to_chars(num, num + sizeof num, rowNumber).ptr;
        // A view into `num`, valid until the next row overwrites it; all cells of this row share
        // it.
        std::string_view number(num, static_cast<std::size_t>(end - num));
        buf += "<row r=\"";
        buf += number;
        buf += "\">";
        const GridRow& row = rows.row(r);
        for (std::size_t j = 0; j < row.size() && j < columns.size(); ++j) {
            // NULL writes no cell at all, whereas an empty string becomes an empty text cell, so
            // the two remain distinguishable. The letters still place later cells correctly after
            // a gap.
            if (!row[j]) continue;
            const std::string& text = *row[j];
            buf += "<c r=\"";
            buf += letters[j];
            buf += number;
            // An accepted number consists of digits, a minus sign and a point, so it needs no
            // escaping.
            if (isSafeNumber(text)) {
                buf += "\"><v>";
                buf += text;
                buf += "</v></c>";
            } else {
                buf += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
                // Texts within the limit in bytes go in directly, which saves the copy that
                // cutCell would make.
                if (static_cast<std::int64_t>(text.size()) > maxCellLength)
                    appendEscaped(buf, cutCell(text));
                else
                    appendEscaped(buf, text);
                buf += "</t></is></c>";
            }
        }
        buf += "</row>";
        maybeFlush();
    }
    buf += "</sheetData>";
    if (includeHeader && !columns.empty()) {
        // The range covers the header and all rows: three columns and ten rows give A1:C11.
        buf += "<autoFilter ref=\"A1:";
        buf += letters.back();
        appendNumber(buf, std::max<std::int64_t>(rowNumber, 1));
        buf += "\"/>";
    }
    buf += "</worksheet>";
}

std::int64_t sheetRows(RowSource& rows, bool includeHeader) {
    return static_cast<std::int64_t>(rows.count()) + (includeHeader ? 1 : 0);
}

// Runs before the first byte is written, so a sheet that is too large leaves the output untouched.
void checkSize(const std::vector<std::string>& columns, RowSource& rows, bool includeHeader) {
    if (static_cast<std::int64_t>(columns.size()) > maxColumns)
        throw DataError("The sheet would hold " + std::to_string(columns.size()) +
                        " columns, more than the 16,384 a worksheet can hold; nothing was written.");
    std::int64_t n = sheetRows(rows, includeHeader);
    if (n > maxRows)
        throw DataError("The sheet would hold " + std::to_string(n) +
                        " rows, more than the 1,048,576 a worksheet can hold" +
                        (includeHeader ? " (the header included)" : "") + "; nothing was written.");
}

std::string part(std::string_view body) {
    std::string s(kDeclaration);
    s += '\n';
    s += body;
    return s;
}

}  // namespace

// Bijective base 26, which has no zero digit, hence the n - 1 in each step. Index 26 starts with n
// = 27: 26 % 26 gives A, n becomes 1, and that gives A again, so "AA". Index 25 is "Z", and a
// negative index yields an empty string.
std::string columnLetter(std::int64_t index) {
    std::string out;
    for (std::int64_t n = index + 1; n > 0; n = (n - 1) / 26)
        out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

// Decides whether a text can become a numeric cell without losing anything visible in its digits.
// Whatever fails is kept as text, such as long identifiers, "1e5" or "+3".
bool isSafeNumber(std::string_view t) {
    // ^-?(0|[1-9][0-9]{0,14})(\.[0-9]{1,10})?$ with at most 17 characters, and no more than the 15
    // significant digits a spreadsheet's double keeps.
    if (t.empty() || t.size() > 17) return false;
    std::size_t i = 0;
    if (t[0] == '-') ++i;
    std::size_t intStart = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    std::size_t intDigits = i - intStart;
    if (intDigits == 0 || intDigits > 15) return false;
    // "007" stays text, because a number would lose its leading zeros.
    if (intDigits > 1 && t[intStart] == '0') return false;
    // A lone 0 before the point is not a significant digit.
    std::size_t significant = t[intStart] == '0' ? 0 : intDigits;
    if (i == t.size()) return true;
    if (t[i] != '.') return false;
    std::size_t fracStart = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    std::size_t fracDigits = i - fracStart;
    if (i != t.size() || fracDigits == 0 || fracDigits > 10) return false;
    std::string_view frac = t.substr(fracStart);
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    // In 0.0012 the zeros after the point only set the magnitude, so "0012" counts as 2 digits.
    // After a nonzero integer part they do count.
    if (significant == 0)
        while (!frac.empty() && frac.front() == '0') frac.remove_prefix(1);
    // 123456789012.3456 fits in 17 characters but has 12 + 4 = 16 significant digits, so it stays
    // text.
    return significant + frac.size() <= 15;
}

// The result is never empty and is at most 31 characters long, in UTF-16 units as well.
std::string sanitizeSheetName(std::string_view name) {
    // The name is written in an attribute, where XML reads TAB, LF and CR as spaces, and in the
    // filter's reference, where it keeps them: spaces in both. What XML cannot hold goes before the
    // cut and the trim, so the name written is the name returned.
    const std::string text = platform::repairUTF8(name);
    std::string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Spreadsheets forbid these characters in sheet names.
        if (c == '[' || c == ']' || c == ':' || c == '*' || c == '?' || c == '/' || c == '\\')
            s += '_';
        else if (c == '\t' || c == '\n' || c == '\r')
            s += ' ';
        else if (text.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < text.size() &&
                 (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
            i += 2;  // U+FFFE, U+FFFF
        else if (static_cast<unsigned char>(c) >= 0x20)
            s += c;
    }
    // Spreadsheets count the 31 characters of a sheet name in UTF-16 units.
    s = platform::utf16Prefix(platform::characterPrefix(s, 31), 31);
    // A sheet name may not begin or end with an apostrophe. Trimming comes after the cut, since
    // the cut may leave a quote or space at the end: 'Q1/Q2' with its quotes becomes Q1_Q2.
    std::size_t b = s.find_first_not_of("' ");
    // Nothing but quotes and spaces was left, or nothing at all.
    if (b == std::string::npos) return "Sheet1";
    std::size_t e = s.find_last_not_of("' ");
    return s.substr(b, e - b + 1);
}

std::string sheetXML(const std::vector<std::string>& columns, const std::vector<GridRow>& rows,
                     bool includeHeader) {
    VectorRowSource source(rows);
    std::string out;
    writeSheet(
        out, [](std::string&) {}, columns, source, includeHeader);
    return out;
}

std::string workbook(std::string_view sheetName, const std::vector<std::string>& columns,
                     const std::vector<GridRow>& rows, bool includeHeader) {
    VectorRowSource source(rows);
    StringSink sink;
    writeWorkbook(sink, sheetName, columns, source, includeHeader);
    // The sink is local and no longer needed, so its bytes are moved out rather than copied.
    return std::move(sink.bytes());
}

void writeWorkbook(ByteSink& out, std::string_view sheetName, const std::vector<std::string>& columns,
                   RowSource& rows, bool includeHeader) {
    checkSize(columns, rows, includeHeader);
    // Cleaned once and used for both the sheet and the filter's reference, which must agree.
    const std::string name = sanitizeSheetName(sheetName);
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

    ZipWriter zip(out);
    zip.add(
        "[Content_Types].xml",
        part(
            R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
            R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
            R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
            R"(</Types>)"));
    // The package's entry point: readers follow this relationship to find the workbook part.
    zip.add("_rels/.rels",
            part(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                 R"(<Relationship Id="rId1" Type=")" +
                 rels +
                 R"(officeDocument" Target="xl/workbook.xml"/>)"
                 R"(</Relationships>)"));

    // r:id must match the Id in workbook.xml.rels, which leads to the worksheet file.
    std::string wb = "<workbook xmlns=\"" + std::string(kMainNS) + "\" xmlns:r=\"" + std::string(kRelNS) +
                     "\"><sheets><sheet name=\"" + escape(name) + R"(" sheetId="1" r:id="rId1"/></sheets>)";
    // The hidden name that spreadsheets keep alongside an autoFilter, written under the same
    // condition as the filter itself.
    if (includeHeader && !columns.empty()) {
        std::string quoted;
        for (char c : name) {
            quoted += c;
            // Inside a quoted sheet reference an apostrophe is doubled. A sheet named Year's with
            // three columns and ten rows gives 'Year''s'!$A$1:$C$11.
            if (c == '\'') quoted += '\'';
        }
        wb += R"(<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">')" +
              escape(quoted) + "'!$A$1:$" + columnLetter(static_cast<std::int64_t>(columns.size()) - 1) +
              "$" + std::to_string(sheetRows(rows, includeHeader)) + "</definedName></definedNames>";
    }
    wb += "</workbook>";
    zip.add("xl/workbook.xml", part(wb));
    zip.add("xl/_rels/workbook.xml.rels",
            part(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                 R"(<Relationship Id="rId1" Type=")" +
                 rels +
                 R"(worksheet" Target="worksheets/sheet1.xml"/>)"
                 R"(<Relationship Id="rId2" Type=")" +
                 rels +
                 R"(styles" Target="styles.xml"/>)"
                 R"(</Relationships>)"));
    // The two cellXfs entries are what the cells' s attribute indexes: 0, the default, for data
    // and 1 for the header. Their fontId and fillId are positions in the lists above them, so
    // reordering those lists changes the look.
    zip.add(
        "xl/styles.xml",
        part(
            "<styleSheet xmlns=\"" + std::string(kMainNS) + "\">" +
            R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
            R"(<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
            R"(<fill><patternFill patternType="solid"><fgColor rgb="FFE8F5F2"/><bgColor indexed="64"/></patternFill></fill></fills>)"
            R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
            R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
            R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
            R"(<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/></cellXfs>)"
            R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
            "</styleSheet>"));

    // The sheet is the one part opened with begin and fed in pieces; it must be ended before the
    // archive is finished.
    zip.begin("xl/worksheets/sheet1.xml");
    std::string buf;
    // Twice the threshold leaves room for the row that crosses it, so the buffer seldom has to
    // grow.
    buf.reserve(kFlushAt * 2);
    writeSheet(
        buf, [&](std::string& block) { zip.write(block); }, columns, rows, includeHeader);
    // writeSheet leaves the last, partly filled block in `buf`, including the closing tags, so it
    // has to be written here.
    zip.write(buf);
    zip.end();
    zip.finish();
}

}  // namespace quarn::XLSXWriter
