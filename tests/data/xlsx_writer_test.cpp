// The workbook writer: its number test, column letters, sheet names and escaping as tables; the
// worksheet text of small grids; cuts, widths and the row limit; and the awkward grid read back by
// openpyxl and by LibreOffice (converted to CSV and compared with our own CSV).
#include "core/data/xlsx_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "awkward_grid.h"
#include "core/data/exporter.h"
#include "export_peers.h"
#include "platform/files.h"

namespace quarn {
namespace {

namespace X = XLSXWriter;

// A text becomes a numeric cell only if the number keeps its value and form: plain ASCII digits
// with an optional minus, no needless leading zero, at most 15 digits in all and at most ten
// decimals. So 12345678901234.5 (15 digits) passes, while 12345678901234.56 (16) stays text,
// because a double cannot hold every 16-digit value and a spreadsheet shows only 15.
TEST(XLSXWriter, NumberTest) {
    struct Case {
        const char* text;
        bool number;
    } cases[] = {
        {"42", true},
        {"-0.5", true},
        {"0", true},
        {"3.1415926535", true},
        {"-0", true},
        {"999999999999999", true},
        {"0.0000000001", true},
        {"12345678901234.5", true},
        {"1.5000000000", true},
        {"007", false},
        {"1e5", false},
        {"+1", false},
        {"1,000", false},
        {"1234567890123456", false},
        {"1.", false},
        {".5", false},
        {" 1", false},
        {"1 ", false},
        {"", false},
        {"-", false},
        {"1.12345678901", false},
        {"123456789012345.5", false},
        {"12345678901234.56", false},
        {"\xD9\xA1\xD9\xA2", false},
        {"0x1F", false},
        {"--1", false},
        {"1.2.3", false},
    };
    // The quotes in the message make leading and trailing spaces visible when a case fails.
    for (const auto& c : cases) EXPECT_EQ(X::isSafeNumber(c.text), c.number) << '"' << c.text << '"';
}

// Letters count in base 26 without a zero digit, so the boundaries are the risky spots: 25 is Z
// and 26 is AA, not BA; 701 is ZZ and 702 is AAA. Index 16383 is XFD, the last column of a
// worksheet.
TEST(XLSXWriter, ColumnLetters) {
    std::pair<std::int64_t, const char*> cases[] = {{0, "A"},    {25, "Z"},    {26, "AA"},    {51, "AZ"},
                                                    {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
    for (auto [index, letters] : cases) EXPECT_EQ(X::columnLetter(index), letters) << index;
}

TEST(XLSXWriter, SheetNames) {
    std::string thumbs;
    // Sixteen characters of two UTF-16 units each make 32 units, one over the limit of 31. Since
    // half a pair cannot stay, 15 characters remain: 30 units, or 60 bytes in UTF-8.
    for (int i = 0; i < 16; ++i) thumbs += "\xF0\x9F\x91\x8D";
    struct Case {
        const char* name;
        // The order of the steps shows in these pairs. Characters are dropped or replaced first,
        // then the name is cut to 31 units, then spaces and apostrophes are trimmed from the
        // edges. Thirty n's and "  tail" are cut after the first space, which the trim removes,
        // leaving 30. If nothing remains, the name is Sheet1.
        std::string input, expected;
    } cases[] = {
        {"forbidden characters", "a/b:c[d]e*f?g\\h", "a_b_c_d_e_f_g_h"},
        {"only apostrophes and spaces", "'' ' '", "Sheet1"},
        {"empty", "", "Sheet1"},
        {"edges trimmed", "' padded '", "padded"},
        {"forty characters keep 31", std::string(40, 'n'), std::string(31, 'n')},
        {"cut, then trimmed", std::string(30, 'n') + "  tail", std::string(30, 'n')},
        {"31 counted in UTF-16 units", thumbs, thumbs.substr(0, 15 * 4)},
        {"apostrophe inside kept", "it's", "it's"},
        {"tab, line feed and carriage return as spaces", "a\tb\nc\rd\r\ne", "a b c d  e"},
        {"line breaks at the edges trimmed", "\r\nname\t", "name"},
        {"what XML cannot hold goes before the trim", "\x01'x'\x1F\xEF\xBF\xBE", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(X::sanitizeSheetName(c.input), c.expected);
    }
}

// A carriage return has to be written as _x000D_ because an XML parser turns a bare one into a
// line feed. Text that already looks like such an escape gets its first underscore escaped, or a
// spreadsheet would decode _x0041_ to the letter A.
TEST(XLSXWriter, Escaping) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // The control character case needs the s suffix on its literal: built from a plain char
        // pointer, the string would end at its embedded NUL and test only the first letter.
        std::string input, expected;
    } cases[] = {
        {"markup", "a \"b\" & <c> 'd'", "a &quot;b&quot; &amp; &lt;c&gt; 'd'"},
        {"tab and line feed kept", "t\tl\n", "t\tl\n"},
        {"carriage return as its escape", "a\rb\r\n", "a_x000D_b_x000D_\n"},
        {"control characters dropped", "n\0u\vl\x1F\x1A."s, "nul."},
        {"non-characters dropped",
         "a\xEF\xBF\xBE"
         "b\xEF\xBF\xBF"
         "c\xEF\xBF\xBD",
         "abc\xEF\xBF\xBD"},
        {"a literal escape is escaped", "_x0041_ and _x000d_", "_x005F_x0041_ and _x005F_x000d_"},
        {"near-escapes left alone", "_x00G1_ _x004 x0041_ _X0041_", "_x00G1_ _x004 x0041_ _X0041_"},
        {"invalid UTF-8 repaired",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"non-ASCII passes", "zo\xC3\xAB \xF0\x9F\x91\x8D", "zo\xC3\xAB \xF0\x9F\x91\x8D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(X::escape(c.input), c.expected);
    }
}

const std::string kHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

// Whole worksheets are compared as text, so the order of the elements is checked along with their
// content. The format fixes that order: views, columns, data, then the filter.
TEST(XLSXWriter, SheetText) {
    struct Case {
        const char* name;
        std::vector<std::string> columns;
        // A NULL writes no cell, but its row element is still written, so later rows keep their
        // numbers: the third row below remains r="3" after a row of NULLs.
        std::vector<GridRow> rows;
        // A header takes row 1 in style 1, moves the data to row 2 and brings the frozen pane and
        // the filter. Without any columns the pane stays, but the column list and the filter are
        // left out.
        bool header;
        std::string expected;
    } cases[] = {
        {"header, no rows",
         {"a", "bb"},
         {},
         true,
         kHead +
             R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"
             R"(<cols><col min="1" max="1" width="8" customWidth="1"/><col min="2" max="2" width="8" customWidth="1"/></cols>)"
             R"(<sheetData><row r="1"><c r="A1" t="inlineStr" s="1"><is><t xml:space="preserve">a</t></is></c>)"
             R"(<c r="B1" t="inlineStr" s="1"><is><t xml:space="preserve">bb</t></is></c></row></sheetData><autoFilter ref="A1:B1"/></worksheet>)"},
        {"no header: data from row 1, NULLs write nothing",
         {"n", "t"},
         {{"42", "x < y"}, {std::nullopt, std::nullopt}, {"007", std::nullopt}},
         false,
         kHead +
             R"(<cols><col min="1" max="1" width="8" customWidth="1"/><col min="2" max="2" width="8" customWidth="1"/></cols>)"
             R"(<sheetData><row r="1"><c r="A1"><v>42</v></c><c r="B1" t="inlineStr"><is><t xml:space="preserve">x &lt; y</t></is></c></row>)"
             R"(<row r="2"></row><row r="3"><c r="A3" t="inlineStr"><is><t xml:space="preserve">007</t></is></c></row></sheetData></worksheet>)"},
        {"header without columns",
         {},
         {{}},
         true,
         kHead +
             R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"
             R"(<sheetData><row r="1"></row><row r="2"></row></sheetData></worksheet>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(X::sheetXML(c.columns, c.rows, c.header), c.expected);
    }
}

// The text of the first <t> element after `marker`.
std::string cellText(const std::string& xml, const std::string& marker) {
    auto at = xml.find(marker);
    // Cell text has its angle brackets escaped, so this marker cannot be mistaken for real
    // content.
    if (at == std::string::npos) return "<missing>";
    // The opening tag carries an xml:space attribute, so the text starts after the tag's closing
    // bracket and not at a fixed distance from its name.
    auto start = xml.find('>', xml.find("<t", at)) + 1;
    return xml.substr(start, xml.find("</t>", start) - start);
}

// A cell holds at most 32,767 UTF-16 units, and the cut never splits a character. After 32,766 x's
// a two-unit emoji would reach 32,768, so it goes completely; after 32,765 it ends exactly at the
// limit and stays. A letter whose combining mark falls beyond the limit is dropped along with the
// mark.
TEST(XLSXWriter, LongTextsCutAsSpreadsheetsCount) {
    const std::string thumb = "\xF0\x9F\x91\x8D";  // two UTF-16 units
    const std::string accented = "e\xCC\x81";      // two code points, one character
    struct Case {
        const char* name;
        std::string input, expected;
    } cases[] = {
        {"40,000 characters keep 32,767", std::string(40000, 'x'), std::string(32767, 'x')},
        {"exactly the limit", std::string(32767, 'y'), std::string(32767, 'y')},
        {"a surrogate pair across the limit", std::string(32766, 'x') + thumb + "z", std::string(32766, 'x')},
        {"a pair ending at the limit", std::string(32765, 'x') + thumb + "z",
         std::string(32765, 'x') + thumb},
        {"a combining mark across the limit", std::string(32766, 'x') + accented, std::string(32766, 'x')},
        {"long multi-byte text under the limit",
         std::string(20000, ' ') + std::string(12000 * 0, ' ') +
             [] {
                 // A loop is needed because the string constructor can repeat only a single byte,
                 // and this letter takes two.
                 std::string s;
                 for (int i = 0; i < 12000; ++i) s += "\xC3\xA9";
                 return s;
             }(),
         ""},
    };
    // The index must stay that of the multi-byte case, here the last one; inserting a case before
    // it means changing both uses.
    cases[5].expected = cases[5].input;  // 32,000 units in 44,000 bytes: nothing cut
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a header the only value lands in A1, where the lookup below expects it.
        auto xml = X::sheetXML({"c"}, {{c.input}}, false);
        EXPECT_EQ(cellText(xml, "r=\"A1\""), c.expected);
    }
}

// Collects the column widths from the worksheet text as a comma-separated list. The header is
// switched on here, so column names count toward the widths.
std::string widthsOf(const std::vector<std::string>& columns, const std::vector<GridRow>& rows) {
    auto xml = X::sheetXML(columns, rows, true);
    std::string out;
    // The search is case-sensitive and so passes over customWidth, whose W is a capital. The 7 is
    // the length of the searched text, which puts the start of the value right after its opening
    // quote.
    for (auto at = xml.find("width=\""); at != std::string::npos; at = xml.find("width=\"", at + 1))
        out += (out.empty() ? "" : ",") + xml.substr(at + 7, xml.find('"', at + 7) - at - 7);
    return out;
}

// A width is the longest text of the column plus 2, held between 8 and 60: a 20-character name
// gives 22, two characters give 8 and a hundred give 60.
TEST(XLSXWriter, ColumnWidths) {
    // If row 201 were measured, its 100 characters would raise the width from 8 to 60.
    std::vector<GridRow> late(200, GridRow{"s"});
    late.push_back({std::string(100, 'L')});  // row 201 is not looked at
    std::string graphemes;
    // Each round adds one visible character made of two code points and three bytes. Thirty of
    // them give 32; counting code points or bytes would end at the cap of 60.
    for (int i = 0; i < 30; ++i) graphemes += "e\xCC\x81";
    struct Case {
        const char* name;
        std::vector<std::string> columns;
        std::vector<GridRow> rows;
        std::string expected;
    } cases[] = {
        {"short values", {"a"}, {{"x"}, {"yy"}}, "8"},
        {"100-character values", {"a"}, {{std::string(100, 'v')}}, "60"},
        {"NULL and a missing cell count 6", {"a", "b"}, {{std::nullopt}}, "8,8"},
        {"the name counts", {std::string(20, 'n')}, {{"x"}}, "22"},
        {"only the first 200 rows", {"a"}, late, "8"},
        {"characters, not bytes", {"a"}, {{graphemes}}, "32"},
        {"CR LF is one character", {"a"}, {{"0123456789\r\n"}}, "13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(widthsOf(c.columns, c.rows), c.expected);
    }
}

// Claims any number of rows but hands out the same one-cell row for each, so a sheet of over a
// million rows can be tested without holding it in memory.
class EmptyRows final : public RowSource {
  public:
    explicit EmptyRows(std::size_t n) : n_(n) {}
    std::size_t count() const override { return n_; }
    // The index is ignored, and the reference points into this object, so it must not outlive the
    // source.
    const GridRow& row(std::size_t) override { return row_; }

  private:
    std::size_t n_;
    GridRow row_{GridCell("v")};
};

// Discards the bytes and keeps only their total, so the largest sheet can be written without
// memory or disk space for its output.
class CountingSink final : public ByteSink {
  public:
    void append(std::string_view bytes) override { size_ += bytes.size(); }
    // Overwriting replaces bytes already counted, so the total stays as it is.
    void overwrite(std::uint64_t, std::string_view) override {}
    std::uint64_t size() const override { return size_; }

  private:
    std::uint64_t size_ = 0;
};

TEST(XLSXWriter, RefusesASheetPastTheRowLimit) {
    test::TempDir dir;
    {
        // 1,048,576 data rows would fit by themselves; the header makes them 1,048,577.
        EmptyRows rows(static_cast<std::size_t>(X::maxRows));  // with the header one row too many
        FileSink sink(dir / "big.xlsx");
        try {
            X::writeWorkbook(sink, "s", {"c"}, rows, true);
            // Reached only if the writer did not throw; without it a missing refusal would pass
            // unnoticed.
            ADD_FAILURE() << "written";
        } catch (const DataError& e) {
            EXPECT_STREQ(
                e.what(),
                "The sheet would hold 1048577 rows, more than the 1,048,576 a worksheet can hold (the header "
                "included); nothing was written.");
        }
    }
    // The sink went out of scope with the block above, so its destructor has run before the folder
    // is inspected.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a refused workbook left a file behind";
    {
        // With no header to count, one more data row is needed to pass the limit, and the message
        // then leaves out its remark about the header.
        EmptyRows rows(static_cast<std::size_t>(X::maxRows) + 1);  // no header: the rows alone
        CountingSink sink;
        try {
            X::writeWorkbook(sink, "s", {"c"}, rows, false);
            ADD_FAILURE() << "written";
        } catch (const DataError& e) {
            EXPECT_STREQ(e.what(),
                         "The sheet would hold 1048577 rows, more than the 1,048,576 a worksheet can hold; "
                         "nothing was written.");
        }
    }

    // One column too many must be refused; after the pop the same list is exactly at the limit and
    // must pass, with XFD as the last column of the filter.
    std::vector<std::string> wide(static_cast<std::size_t>(X::maxColumns) + 1, "c");
    EXPECT_THROW(X::workbook("s", wide, {}, true), DataError);
    wide.pop_back();
    EXPECT_NE(X::workbook("s", wide, {}, true).find("<autoFilter ref=\"A1:XFD1\"/>"), std::string::npos);

    // The row limit itself is allowed: as many rows as a sheet can hold, with no header.
    EmptyRows full(static_cast<std::size_t>(X::maxRows));
    CountingSink counted;
    EXPECT_NO_THROW(X::writeWorkbook(counted, "s", {"c"}, full, false));
    // At more than 20 bytes a row, the total shows that the rows were really written and not just
    // accepted.
    EXPECT_GT(counted.size(), 1048576u * 20);
}

// Returns the path so that a call can stand directly inside a read-back.
std::filesystem::path write(const test::TempDir& dir, const std::string& name, const std::string& bytes) {
    auto file = dir / name;
    platform::writeFileAtomically(file, bytes);
    return file;
}

// openpyxl 3.0 hands inline strings over as written, without decoding the _xHHHH_ escapes that
// Excel and LibreOffice decode; its expected values carry the escapes.
std::string asOpenpyxlReads(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "_x000D_";
        } else if ((c == '\0' || c == '\v' || c == '\x1A')) {
            // The writer drops these characters, so they are missing from the expected text too.
            // It drops others as well, such as \x1F, and a grid using those would need them added
            // here.
            continue;
        } else {
            // An escape is seven bytes long with its closing underscore at i + 6, and the length
            // test must come before that access. Adding _x005F ahead of the underscore turns
            // _x0041_ into _x005F_x0041_. The four middle characters are not checked for being hex
            // digits, so the grid must not contain a near-escape such as _x00G1_.
            if (c == '_' && text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_')
                out += "_x005F";
            out += c;
        }
    }
    return out;
}

// The same file goes to unzip and Python's zipfile for the container, then to openpyxl for the
// content, so a broken archive shows up separately from a wrong cell.
TEST(XLSXWriter, AwkwardGridReadBackByOpenpyxl) {
    test::TempDir dir;
    const Exporter e = test::awkwardExporter();
    auto file = write(dir, "grid.xlsx", e.data(ExportFormat::xlsx));
    auto unzip = test::runPeer("/usr/bin/unzip", {"-t", file.string()});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    auto archive = test::readBack("zip", file);
    EXPECT_TRUE(archive["bad"].is_null());
    EXPECT_EQ(archive["entries"].size(), 6u);
    auto book = test::readBack("xlsx", file);
    // The lookups by key below need an object, so the test stops here if the peer returned
    // something else.
    ASSERT_TRUE(book.is_object());
    EXPECT_EQ(book["sheets"], nlohmann::json({"awkward"}));
    EXPECT_EQ(book["freeze"], "A2");
    // Six columns, and the header row plus eight rows of data.
    EXPECT_EQ(book["filter"], "A1:F9");
    EXPECT_EQ(book["bold"], nlohmann::json(std::vector<bool>(6, true)));
    EXPECT_EQ(book["widths"],
              nlohmann::json({{"A", 8.0}, {"B", 21.0}, {"C", 20.0}, {"D", 17.0}, {"E", 19.0}, {"F", 20.0}}));

    const auto& rows = book["rows"];
    // Fatal, because the loops below index rows by number.
    ASSERT_EQ(rows.size(), 9u);
    for (std::size_t j = 0; j < e.columns.size(); ++j)
        EXPECT_EQ(rows[0][j], nlohmann::json({"s", e.columns[j]}));
    auto expected =
        Exporter{e.columns, e.rows, false, "", "", {}, 1, e.binaryColumns};  // binary cells as shown
    // The grid is also exported as TSV without a header to get the text shown for each cell,
    // binary columns included. Its row r therefore matches row r + 1 of the workbook.
    auto shown = test::readBack("csv", write(dir, "shown.tsv", expected.data(ExportFormat::tsv)), "\t");
    for (std::size_t r = 0; r < e.rows.size(); ++r) {
        for (std::size_t j = 0; j < e.columns.size(); ++j) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + e.columns[j]);
            const auto& cell = rows[r + 1][j];
            // The grid itself decides what is NULL. Such a cell is never written, so openpyxl
            // finds no value there.
            if (!e.rows[r][j]) {
                EXPECT_TRUE(cell[1].is_null());
                continue;
            }
            std::string text = shown[r][j];
            // The writer's own number test chooses the expected cell type, so this checks that the
            // rule is applied; the rule itself has its table above.
            if (X::isSafeNumber(text)) {
                EXPECT_EQ(cell[0], "n");
                // Compared as doubles, since a number can come back spelled differently, for
                // example 1.50 as 1.5.
                EXPECT_DOUBLE_EQ(std::stod(cell[1].get<std::string>()), std::stod(text));
            } else {
                EXPECT_EQ(cell[0], "s");
                EXPECT_EQ(cell[1], asOpenpyxlReads(text));
            }
        }
    }

    // Without a header: no frozen pane, no filter, data from row 1.
    Exporter bare = e;
    bare.includeHeader = false;
    auto plain = test::readBack("xlsx", write(dir, "bare.xlsx", bare.data(ExportFormat::xlsx)));
    EXPECT_TRUE(plain["freeze"].is_null());
    EXPECT_TRUE(plain["filter"].is_null());
    ASSERT_EQ(plain["rows"].size(), 8u);
    // Row 0 is now the first data row, where a header would have put the column names.
    EXPECT_EQ(plain["rows"][0][1], nlohmann::json({"s", "plain"}));
}

bool haveLibreOffice() { return std::filesystem::exists("/usr/bin/soffice"); }

// LibreOffice's conversion of `book` to the format `to` ("csv:…", "xlsx"), written into dir/out.
void convertWithLibreOffice(const test::TempDir& dir, const std::filesystem::path& book,
                            const std::string& to) {
    // A profile inside the test's folder keeps the conversion apart from the user's settings and
    // from a LibreOffice already running, which could otherwise take over the request.
    auto r = test::runPeer("/usr/bin/soffice",
                           {"-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                            "--convert-to", to, "--outdir", (dir / "out").string(), book.string()});
    // A fatal assertion leaves only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

TEST(XLSXWriter, AwkwardGridThroughLibreOfficeEqualsOurCSV) {
    if (!haveLibreOffice()) GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is not installed";
    test::TempDir dir;
    const Exporter e = test::awkwardExporter();
    auto book = write(dir, "grid.xlsx", e.data(ExportFormat::xlsx));
    ASSERT_NO_FATAL_FAILURE(convertWithLibreOffice(
        dir, book, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false"));
    // The converted file keeps the base name of the workbook, so grid.xlsx becomes grid.csv.
    auto converted = test::readBack("csv", dir / "out" / "grid.csv", ",");
    auto ours = test::readBack("csv", write(dir, "ours.csv", e.data(ExportFormat::csv)), ",");
    ASSERT_EQ(converted.size(), ours.size());
    for (std::size_t r = 0; r < ours.size(); ++r) {
        for (std::size_t j = 0; j < ours[r].size(); ++j) {
            std::string expected;
            // What a workbook cannot hold (NUL, vertical tab, ^Z) is gone; LibreOffice writes CR LF as LF.
            for (char c : ours[r][j].get<std::string>())
                if (c != '\0' && c != '\v' && c != '\x1A') expected += c;
            // Only a carriage return directly before a line feed goes; a lone one stays. The
            // search restarts from the beginning each time, so CR CR LF also shrinks to a single
            // LF.
            for (auto at = expected.find("\r\n"); at != std::string::npos; at = expected.find("\r\n"))
                expected.erase(at, 1);
            EXPECT_EQ(converted[r][j], expected) << "row " << r << " column " << j;
        }
    }
}

// XML reads a TAB, LF or CR in an attribute as a space but keeps it in an element's text: the sheet
// name and the filter's reference to it must agree as a parser reads them, and LibreOffice, which
// drops a filter whose sheet it cannot find, keeps it.
TEST(XLSXWriter, LineBreaksInTheTableNameKeepTheFilterOnItsSheet) {
    test::TempDir dir;
    // Each tab, line feed and carriage return in the name becomes a space, and the two left by the
    // final CR LF are trimmed, which gives "tab here line cr".
    const Exporter e{{"a", "b"}, {{"1", "x"}, {"2", "y"}}, true, "", "tab\there\nline\rcr\r\n", {}, 1};
    auto book = write(dir, "names.xlsx", e.data(ExportFormat::xlsx));
    // The reference quotes the sheet name because it contains spaces, and ends at row 3: the
    // header and two rows.
    const nlohmann::json expected = {
        {"sheet", "tab here line cr"}, {"filter", "'tab here line cr'!$A$1:$B$3"}, {"autoFilter", "A1:B3"}};
    EXPECT_EQ(test::readBack("names", book), expected);
    EXPECT_EQ(test::readBack("xlsx", book)["sheets"], nlohmann::json({"tab here line cr"}));
    // The skip comes after the openpyxl checks, so those still run where LibreOffice is missing.
    if (!haveLibreOffice()) GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is not installed";
    // The result has the same file name as the source but goes to the out folder, so the
    // comparison below reads what LibreOffice saved.
    ASSERT_NO_FATAL_FAILURE(convertWithLibreOffice(dir, book, "xlsx"));
    EXPECT_EQ(test::readBack("names", dir / "out" / "names.xlsx"), expected);
}

TEST(XLSXWriter, WorkbookParts) {
    auto bytes = X::workbook("it's: a/b", {"a", "b"}, {{"1", "2"}, {"3", "4"}}, true);
    // The entries are stored without compression, so the XML of a part can be searched directly in
    // the archive's bytes.
    auto defined = bytes.find("<definedName ");
    ASSERT_NE(defined, std::string::npos);
    // The filter range refers to the sheet by its cleaned name in quotes, with the apostrophe
    // doubled: it's: a/b becomes 'it''s_ a_b'. The sheet element itself holds the name undoubled.
    EXPECT_EQ(
        bytes.substr(defined, bytes.find("</definedName>", defined) - defined),
        R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">'it''s_ a_b'!$A$1:$B$3)");
    EXPECT_NE(bytes.find(R"(<sheet name="it's_ a_b" sheetId="1" r:id="rId1"/>)"), std::string::npos);
    const Exporter untitled{{"a"}, {{"1"}}, true, "s", "", {}, 1};
    EXPECT_NE(untitled.data(ExportFormat::xlsx).find(R"(<sheet name="Export" sheetId="1" r:id="rId1"/>)"),
              std::string::npos);
    // Without a header there is no filter, and so no defined name for it either.
    auto bare = X::workbook("s", {"a"}, {{"1"}}, false);
    EXPECT_EQ(bare.find("definedNames"), std::string::npos);
    const char* names[] = {"[Content_Types].xml",        "_rels/.rels",   "xl/workbook.xml",
                           "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml"};
    std::size_t last = 0;  // each local header's name, in this order (names also occur inside parts)
    for (const char* n : names) {
        auto at = bytes.find(std::string("PK\x03\x04"), last);
        ASSERT_NE(at, std::string::npos) << n;
        // A local header has 30 fixed bytes, and the entry's name follows them directly.
        EXPECT_EQ(bytes.substr(at + 30, std::strlen(n)), n);
        // Moving one byte on keeps the next search from finding the same header again.
        last = at + 1;
    }
}

}  // namespace
}  // namespace quarn
