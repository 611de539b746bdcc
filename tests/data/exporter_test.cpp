// Result export: every format on the awkward grid against golden files and read back by Python's
// csv and json readers; the Part's edge cases as one table; and the refusals of SQL exports that
// would name a column twice or change nothing.
#include "core/data/exporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "awkward_grid.h"
#include "export_peers.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace quarn {
namespace {

using test::awkwardColumns;
using test::awkwardExporter;
using test::awkwardRows;

std::filesystem::path golden(const std::string& name) {
    return test::sourceDir() / "tests/fixtures/data" / name;
}

// Each row of the table fixes one format's stored name, label, file extension and three traits.
// Only xlsx is binary, and only the three SQL formats need a table name.
TEST(ExportFormat, NamesAndTraits) {
    struct Case {
        ExportFormat f;
        std::string_view raw, label, ext;
        bool header, binary, table;
    } cases[] = {
        {ExportFormat::csv, "csv", "CSV", "csv", true, false, false},
        {ExportFormat::xlsx, "xlsx", "Excel (.xlsx)", "xlsx", true, true, false},
        {ExportFormat::tsv, "tsv", "TSV (spreadsheet paste)", "tsv", true, false, false},
        {ExportFormat::json, "json", "JSON", "json", false, false, false},
        {ExportFormat::markdown, "markdown", "Markdown table", "md", true, false, false},
        {ExportFormat::sqlInsert, "sqlInsert", "SQL INSERT", "sql", false, false, true},
        {ExportFormat::sqlUpdate, "sqlUpdate", "SQL UPDATE", "sql", false, false, true},
        {ExportFormat::sqlDelete, "sqlDelete", "SQL DELETE", "sql", false, false, true},
    };
    // The loop reads allCases by the same index, so the sizes must agree first. A format added
    // without a row here fails at this line.
    ASSERT_EQ(std::size(cases), ExportFormats::allCases.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.raw));
        EXPECT_EQ(ExportFormats::allCases[i], c.f);
        EXPECT_EQ(rawValue(c.f), c.raw);
        EXPECT_EQ(fromRawValue<ExportFormat>(c.raw), c.f);
        EXPECT_EQ(ExportFormats::label(c.f), c.label);
        EXPECT_EQ(ExportFormats::fileExtension(c.f), c.ext);
        EXPECT_EQ(ExportFormats::supportsHeader(c.f), c.header);
        EXPECT_EQ(ExportFormats::isBinary(c.f), c.binary);
        EXPECT_EQ(ExportFormats::needsTable(c.f), c.table);
    }
    // Stored names are matched with their letter case; the label CSV is not one.
    EXPECT_EQ(fromRawValue<ExportFormat>("CSV"), std::nullopt);
}

// The golden files show each format's text exactly; QUARN_UPDATE_GOLDEN=1 rewrites them.
TEST(Exporter, AwkwardGridMatchesGoldenFiles) {
    // xlsx has no golden file, since its bytes change with the time of writing.
    struct Case {
        ExportFormat f;
        const char* file;
    } cases[] = {
        {ExportFormat::csv, "awkward.csv"},
        {ExportFormat::tsv, "awkward.tsv"},
        {ExportFormat::json, "awkward.json"},
        {ExportFormat::markdown, "awkward.md"},
        {ExportFormat::sqlInsert, "awkward.insert.sql"},
        {ExportFormat::sqlUpdate, "awkward.update.sql"},
        {ExportFormat::sqlDelete, "awkward.delete.sql"},
    };
    const bool update = test::env("QUARN_UPDATE_GOLDEN").has_value();
    const Exporter e = awkwardExporter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = e.data(c.f);
        // Written before the file is read back, so a rewriting run compares the text with itself
        // and passes; what changed then shows only in the files.
        if (update) platform::writeFileAtomically(golden(c.file), text);
        auto expected = platform::readFile(golden(c.file));
        ASSERT_TRUE(expected) << "missing golden file " << golden(c.file);
        EXPECT_EQ(text, *expected);
        // For the text formats render() and data() must give the same bytes.
        EXPECT_EQ(e.render(c.f), text);
    }
}

// What a reader should get back from the text formats: binary cells shown as "0x" and their digits.
std::vector<std::vector<std::string>> expectedCells(const char* null) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : awkwardRows()) {
        std::vector<std::string> cells;
        for (std::size_t j = 0; j < row.size(); ++j) {
            // The caller says how its format shows a null, because CSV and TSV differ in this.
            if (!row[j]) {
                cells.push_back(null);
                continue;
            }
            if (static_cast<std::int64_t>(j) != test::awkwardBinaryColumn) {
                cells.push_back(*row[j]);
                continue;
            }
            // An odd number of digits gets a leading zero so that they pair up into bytes: abc
            // becomes 0ABC and is shown as 0x0ABC.
            std::string hex = row[j]->size() % 2 ? "0" + *row[j] : *row[j];
            // std::toupper is undefined for negative values, which a plain char can hold, hence
            // the cast to unsigned char first.
            for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            cells.push_back("0x" + hex);
        }
        out.push_back(cells);
    }
    return out;
}

TEST(Exporter, PythonReadsTheTextFormatsBackEqual) {
    test::TempDir dir;
    const Exporter e = awkwardExporter();
    struct Case {
        const char* name;
        ExportFormat f;
        const char* delimiter;
        // An empty CSV field reads back the same for a null and for an empty string, so the
        // expected text has to be the reader's view, not the cell itself.
        const char* null;
    } cases[] = {{"csv", ExportFormat::csv, ",", ""}, {"tsv", ExportFormat::tsv, "\t", "NULL"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = dir / (std::string("grid.") + c.name);
        platform::writeFileAtomically(file, e.data(c.f));
        // One reader mode serves both formats; only the delimiter differs.
        auto rows = test::readBack("csv", file, c.delimiter);
        auto expected = expectedCells(c.null);
        // The export begins with a header line, which the reader returns as an ordinary row.
        expected.insert(expected.begin(), awkwardColumns());
        EXPECT_EQ(rows, nlohmann::json(expected));
    }

    auto file = dir / "grid.json";
    platform::writeFileAtomically(file, e.data(ExportFormat::json));
    auto doc = test::readBack("json", file);
    nlohmann::json expected = nlohmann::json::array();
    // The text for null does not matter here: the loop below looks at the original cell and puts a
    // JSON null in its place, so null and an empty string stay apart.
    auto cells = expectedCells("");
    auto rows = awkwardRows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // JSON objects compare by key, so the order in which the exporter writes the columns is
        // not checked here but by the golden file.
        nlohmann::json o = nlohmann::json::object();
        for (std::size_t j = 0; j < rows[r].size(); ++j)
            o[awkwardColumns()[j]] = rows[r][j] ? nlohmann::json(cells[r][j]) : nlohmann::json(nullptr);
        expected.push_back(o);
    }
    EXPECT_EQ(doc, expected);
}

TEST(Exporter, EdgeCases) {
    using F = ExportFormat;
    const std::vector<std::string> two = {"id", "name"};
    // Most rows show one rule. Five rows in batches of two give INSERTs of 2, 2 and 1. In JSON,
    // the second of two id columns cannot become id_2 when a real column has that name, so it
    // becomes id_3; the keys come out sorted, which puts its value "2" after the "3" of id_2.
    struct Case {
        const char* name;
        // Filled by position: columns, rows, whether to write a header, schema, table, indexes of
        // the key columns, and rows per INSERT.
        Exporter e;
        F f;
        // Without key columns a DELETE puts every column in its WHERE, and a null becomes IS NULL
        // because = NULL matches no row. In Markdown a line feed turns into <br> while a lone
        // carriage return stays as it is, although CSV quotes both.
        std::string expected;
    } cases[] = {
        {"csv quotes separators, quotes and line breaks",
         {{"a"}, {{"x,y"}, {"say \"hi\""}, {"l\nf"}, {"c\rr"}, {"plain"}}, false, "", "", {}, 1},
         F::csv,
         "\"x,y\"\n\"say \"\"hi\"\"\"\n\"l\nf\"\n\"c\rr\"\nplain"},
        {"tsv quotes a tab, not a comma",
         {{"a", "b"}, {{"x,y", "t\tu"}}, false, "", "", {}, 1},
         F::tsv,
         "x,y\t\"t\tu\""},
        {"null in csv is an empty field, in tsv NULL",
         {two, {{std::nullopt, "n"}}, true, "", "", {}, 1},
         F::csv,
         "id,name\n,n"},
        {"null in tsv", {two, {{std::nullopt, "n"}}, false, "", "", {}, 1}, F::tsv, "NULL\tn"},
        {"null in markdown", {two, {{std::nullopt, "n"}}, false, "", "", {}, 1}, F::markdown, "| NULL | n |"},
        {"null in json",
         {two, {{std::nullopt, "n"}}, false, "", "", {}, 1},
         F::json,
         "[\n  {\n    \"id\": null,\n    \"name\": \"n\"\n  }\n]"},
        {"csv without rows or header is empty", {two, {}, false, "", "", {}, 1}, F::csv, ""},
        {"csv without rows is the header alone", {two, {}, true, "", "", {}, 1}, F::csv, "id,name"},
        {"json without rows", {two, {}, true, "", "", {}, 1}, F::json, "[]"},
        {"insert batches of two",
         {{"a"}, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}, false, "s", "t", {}, 2},
         F::sqlInsert,
         "INSERT INTO `s`.`t` (`a`) VALUES \n  ('1'),\n  ('2');\nINSERT INTO `s`.`t` (`a`) VALUES \n  "
         "('3'),\n  ('4');\n"
         "INSERT INTO `s`.`t` (`a`) VALUES \n  ('5');"},
        {"insert batch 0 writes one row per statement",
         {{"a"}, {{"1"}, {std::nullopt}}, false, "", "t", {}, 0},
         F::sqlInsert,
         "INSERT INTO `t` (`a`) VALUES ('1');\nINSERT INTO `t` (`a`) VALUES (NULL);"},
        {"empty table name",
         {{"a"}, {{"1"}}, false, "s", "", {}, 1},
         F::sqlDelete,
         "DELETE FROM `s`.`table_name` WHERE `a` = '1' LIMIT 1;"},
        {"update by key 0",
         {two, {{"1", "it's"}}, false, "", "t", {0}, 1},
         F::sqlUpdate,
         "UPDATE `t` SET `name` = 'it''s' WHERE `id` = '1' LIMIT 1;"},
        {"null key cell",
         {two, {{std::nullopt, "x"}}, false, "", "t", {}, 1},
         F::sqlDelete,
         "DELETE FROM `t` WHERE `id` IS NULL AND `name` = 'x' LIMIT 1;"},
        {"markdown pipe and line break with header",
         {{"a|b"}, {{"x | y\nz\rw"}}, true, "", "", {}, 1},
         F::markdown,
         "| a\\|b |\n| --- |\n| x \\| y<br>z\rw |"},
        {"markdown separator of two columns",
         {two, {}, true, "", "", {}, 1},
         F::markdown,
         "| id | name |\n| --- | --- |"},
        {"json keeps both columns of one name",
         {{"id", "id", "id_2"}, {{"1", "2", "3"}}, false, "", "", {}, 1},
         F::json,
         "[\n  {\n    \"id\": \"1\",\n    \"id_2\": \"3\",\n    \"id_3\": \"2\"\n  }\n]"},
        {"json keeps columns whose names differ only in invalid bytes",
         {{"a\xFF", "a\xFE"}, {{"1", "2"}}, false, "", "", {}, 1},
         F::json,
         "[\n  {\n    \"a\xEF\xBF\xBD\": \"1\",\n    \"a\xEF\xBF\xBD_2\": \"2\"\n  }\n]"},
        {"json of a short row",
         {two, {{"1"}}, false, "", "", {}, 1},
         F::json,
         "[\n  {\n    \"id\": \"1\",\n    \"name\": null\n  }\n]"},
        {"binary cells as hex literals",
         {{"b"}, {{"0aBc1"}, {std::nullopt}}, false, "", "t", {}, 2},
         F::sqlInsert,
         "INSERT INTO `t` (`b`) VALUES \n  (X'00ABC1'),\n  (NULL);"},
    };
    // The last case gets its binary column here, since its initialiser ends before that member. It
    // has to stay last, or another case would be changed. Its five digits 0aBc1 are padded to
    // 00ABC1.
    cases[std::size(cases) - 1].e.binaryColumns = {0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.e.data(c.f), c.expected);
    }
    const Exporter e = awkwardExporter();
    // A workbook has no text form, so render() gives the CSV text for it.
    EXPECT_EQ(e.render(F::xlsx), e.render(F::csv));
}

TEST(Exporter, RefusesWhatItCannotWriteFaithfully) {
    using F = ExportFormat;
    // A grid as a join returns it, with id from both tables. INSERT and UPDATE cannot name a
    // column twice, and a WHERE on id would not say which of the two values is meant.
    const std::vector<std::string> joined = {"id", "name", "id"};
    // The messages count differently: rows from 1, so the only row is "Row 1", but key columns by
    // index from 0, so "Key column 2" lies just past the two columns. A short row, which JSON
    // fills with null, is refused by INSERT.
    struct Case {
        const char* name;
        Exporter e;
        F f;
        std::string message;  // a part of the message
    } cases[] = {
        {"insert naming a column twice",
         {joined, {{"1", "a", "2"}}, false, "", "t", {}, 1},
         F::sqlInsert,
         "Several columns are named `id`"},
        {"update naming a column twice",
         {joined, {{"1", "a", "2"}}, false, "", "t", {1}, 1},
         F::sqlUpdate,
         "Several columns are named `id`"},
        {"delete matching a repeated name",
         {joined, {{"1", "a", "2"}}, false, "", "t", {}, 1},
         F::sqlDelete,
         "Several columns are named `id`"},
        {"update without key columns",
         {{"a", "b"}, {{"1", "2"}}, false, "", "t", {}, 1},
         F::sqlUpdate,
         "needs key columns"},
        {"update where every column is a key",
         {{"a", "b"}, {{"1", "2"}}, false, "", "t", {1, 0}, 1},
         F::sqlUpdate,
         "nothing to set"},
        {"key outside the columns",
         {{"a", "b"}, {{"1", "2"}}, false, "", "t", {2}, 1},
         F::sqlDelete,
         "Key column 2"},
        {"insert naming two columns alike once their invalid bytes are repaired",
         {{"a\xFF", "a\xFE"}, {{"1", "2"}}, false, "", "t", {}, 1},
         F::sqlInsert,
         "Several columns are named `a\xEF\xBF\xBD`"},
        {"row shorter than the columns",
         {{"a", "b"}, {{"1"}}, false, "", "t", {}, 1},
         F::sqlInsert,
         "Row 1 has 1 cells for 2 columns"},
        {"binary cell that is not hexadecimal",
         {{"b"}, {{"0xZZ"}}, false, "", "t", {}, 1, {0}},
         F::sqlInsert,
         "does not hold hexadecimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The text is dropped, as only the refusal counts. An exception other than DataError
            // is not caught here and fails the test.
            c.e.data(c.f);
            ADD_FAILURE() << "no refusal";
        } catch (const DataError& err) {
            // Only a part is compared, so the rest of the wording may change freely.
            EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << err.what();
        }
    }
    // A DELETE by a key whose name is not repeated is fine on a joined grid.
    Exporter byName{joined, {{"1", "a", "2"}}, false, "", "t", {1}, 1};
    // Only the key column enters the WHERE, so the repeated id is never named. The same grid
    // without a key is refused above.
    EXPECT_EQ(byName.data(F::sqlDelete), "DELETE FROM `t` WHERE `name` = 'a' LIMIT 1;");
}

// Invalid UTF-8 in cells and names comes out as U+FFFD in every format, the same way: each export of
// the grid equals the export of the grid already repaired.
TEST(Exporter, InvalidUTF8RepairedAlikeInEveryFormat) {
    // The three bytes of U+FFFD in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::string> badNames = {"id", "na\xFFme"};
    // Three kinds of damage: a lead byte followed by a space, a three-byte sequence that lacks its
    // last byte, and a byte that never occurs in UTF-8.
    const std::vector<GridRow> badRows = {{"1", "cut \xC3 lead \xE2\x82 end \xFF"}, {"2", std::nullopt}};
    const std::vector<std::string> goodNames = {"id", "na" + fffd + "me"};
    // The cut sequence of two bytes becomes one U+FFFD, not two, so the four bad bytes give three
    // replacements.
    const std::vector<GridRow> goodRows = {{"1", "cut " + fffd + " lead " + fffd + " end " + fffd},
                                           {"2", std::nullopt}};
    // The damaged column is the key on purpose: a DELETE writes only the key columns, so with key
    // 0 neither the bad name nor the bad cell would reach its output.
    const Exporter bad{badNames, badRows, true, "s", "t", {1}, 2};
    const Exporter good{goodNames, goodRows, true, "s", "t", {1}, 2};
    for (auto f : ExportFormats::allCases) {
        SCOPED_TRACE(std::string(rawValue(f)));
        const std::string out = bad.data(f);
        // This holds for xlsx as well, where the text can be found only while the entries are
        // stored uncompressed.
        EXPECT_NE(out.find(*goodRows[0][1]), std::string::npos) << out;
        EXPECT_NE(out.find(goodNames[1]), std::string::npos) << out;
        if (f == ExportFormat::xlsx) {  // entries carry the time they were written
            // The times have a fixed width, so the size stays comparable where the bytes do not.
            EXPECT_EQ(out.size(), good.data(f).size());
            continue;
        }
        EXPECT_TRUE(platform::isValidUTF8(out)) << out;
        EXPECT_EQ(out, good.data(f));
        EXPECT_EQ(bad.render(f), out);
    }
}

// A grid from a source streams into the sink as data() writes it whole.
TEST(Exporter, StreamsFromARowSource) {
    // Makes each row when it is asked for and hands out a reference to its one buffer. The
    // reference holds the row only until the next call, so a writer that kept it across rows would
    // show the wrong values.
    class Generated final : public RowSource {
      public:
        std::size_t count() const override { return 5000; }
        const GridRow& row(std::size_t i) override {
            // Every seventh row, beginning with row 0, has a null: row 7 is "7" and null, row 8 is
            // "8" and "v,8". The comma makes CSV quote the cell.
            row_ = {std::to_string(i), i % 7 ? GridCell("v," + std::to_string(i)) : std::nullopt};
            return row_;
        }
        GridRow row_;
    } source;
    Exporter whole{{"n", "v"}, {}, true, "", "t", {0}, 100};
    // push_back copies the row, which is needed because the next call overwrites it.
    for (std::size_t i = 0; i < source.count(); ++i) whole.rows.push_back(source.row(i));
    for (auto f : ExportFormats::allCases) {
        SCOPED_TRACE(std::string(rawValue(f)));
        StringSink sink;
        Exporter streamed = whole;
        // With its own rows gone, the exporter can take them only from the source. Columns, key
        // and batch size stay, so the 5000 rows still go in INSERTs of 100 in both outputs.
        streamed.rows.clear();
        streamed.write(f, sink, source);
        if (f == ExportFormat::xlsx)  // entries carry the time they were written
            EXPECT_EQ(sink.bytes().size(), whole.data(f).size());
        else
            EXPECT_EQ(sink.bytes(), whole.data(f));
    }
}

}  // namespace
}  // namespace quarn
