// Builds table designs from arbitrary information-schema rows (MySQL and MariaDB readings) and an
// arbitrary SHOW CREATE TABLE text, and checks that no cell or text can add a clause or a
// statement: the CREATE TABLE keeps one top-level clause per element, and the ALTER statements
// keep their count, read as the session they are written for reads them. Lines are rows ("o"
// options, "c" column, "i" index part, "f" key part, then the cells split by tabs; "\N" is NULL);
// a line "x" makes the rest of the input the SHOW CREATE TABLE text. The first byte picks the
// server (bit 0), ANSI quotes in the text (bit 1) and a session without backslash escapes (bit 2).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/design_loader.h"
#include "core/schema/table_design.h"
#include "core/sql/sql_lexer.h"

namespace {

using Cells = quarn::QueryResult::Cells;

Cells cells(std::string_view line) {
    Cells out;
    std::size_t start = 0;
    while (true) {
        std::size_t tab = line.find('\t', start);
        std::string_view c =
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (c == "\\N")
            out.push_back(std::nullopt);
        else
            out.push_back(std::string(c));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return out;
}

// Commas inside the first outermost parentheses; statement ends and comments anywhere.
void shape(const std::string& sql, bool backslashEscapes, std::size_t& commas, std::size_t& hazards) {
    int depth = 0;
    bool closed = false;
    quarn::SQLLexer::Scanner s(sql, backslashEscapes);
    quarn::SQLToken t;
    while (s.next(t)) {
        if (t.kind == quarn::SQLToken::Kind::comment) ++hazards;
        if (t.kind != quarn::SQLToken::Kind::symbol) continue;
        if (t.text == "(")
            ++depth;
        else if (t.text == ")")
            closed |= --depth == 0;
        else if (t.text == ";")
            ++hazards;
        else if (t.text == "," && depth == 1 && !closed)
            ++commas;
    }
    if (depth != 0) ++hazards;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    auto server = data[0] & 1 ? quarn::TableDesign::Server::mariadb : quarn::TableDesign::Server::mysql;
    const bool ansiQuotes = data[0] & 2;
    const bool escapes = !(data[0] & 4);
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string_view createText;
    Cells info;
    std::vector<Cells> cols, idx, fks;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line == "x") {
            createText = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
            break;
        }
        if (!line.empty()) {
            Cells row = cells(line.substr(1));
            switch (line[0]) {
                case 'o':
                    info = row;
                    break;
                case 'c':
                    cols.push_back(row);
                    break;
                case 'i':
                    idx.push_back(row);
                    break;
                case 'f':
                    fks.push_back(row);
                    break;
                default:
                    break;
            }
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    quarn::TableDesign d = quarn::TableDesign::build("s", "t", info, cols, idx, fks, server);
    if (!createText.empty()) quarn::DesignLoader::carryCreateText(d, createText, ansiQuotes);
    if (!escapes) d.literalMode = quarn::SQL::LiteralMode::noBackslashEscapes;
    std::size_t commas = 0, hazards = 0;
    shape(d.createSQL(), escapes, commas, hazards);
    std::size_t clauses = d.columns.size() + d.indexes.size() + d.foreignKeys.size() + d.constraints.size();
    if (hazards != 0 || (clauses > 0 && commas != clauses - 1)) std::abort();

    quarn::TableDesign empty = quarn::TableDesign::build("s", "t", {}, {}, {}, {}, server);
    empty.literalMode = d.literalMode;
    auto statements = d.alterSQL(empty);
    if (statements.size() > 2) std::abort();
    for (auto& s : statements) {
        std::size_t c = 0, h = 0;
        shape(s, escapes, c, h);
        if (h != 0) std::abort();
    }
    return 0;
}
