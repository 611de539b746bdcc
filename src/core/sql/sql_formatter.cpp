#include "core/sql/sql_formatter.h"

#include <unordered_set>

#include "core/sql/open_runs.h"
#include "core/sql/sql.h"

namespace quarn::SQLFormatter {

namespace {

using Kind = SQLToken::Kind;

struct Clause {
    std::vector<std::string_view> words;
    std::string text;
};

const std::vector<Clause>& clauses() {
    static const std::vector<Clause> list = [] {
        const std::vector<std::vector<std::string_view>> words{{"SELECT"},
                                                               {"FROM"},
                                                               {"WHERE"},
                                                               {"GROUP", "BY"},
                                                               {"ORDER", "BY"},
                                                               {"HAVING"},
                                                               {"LIMIT"},
                                                               {"OFFSET"},
                                                               {"UNION", "ALL"},
                                                               {"UNION"},
                                                               {"VALUES"},
                                                               {"SET"},
                                                               {"ON", "DUPLICATE"},
                                                               {"LEFT", "OUTER", "JOIN"},
                                                               {"RIGHT", "OUTER", "JOIN"},
                                                               {"LEFT", "JOIN"},
                                                               {"RIGHT", "JOIN"},
                                                               {"INNER", "JOIN"},
                                                               {"CROSS", "JOIN"},
                                                               {"STRAIGHT_JOIN"},
                                                               {"JOIN"},
                                                               {"WINDOW"}};
        std::vector<Clause> out;
        for (const auto& w : words) {
            Clause c{w, {}};
            for (std::size_t k = 0; k < w.size(); ++k) {
                if (k) c.text += ' ';
                c.text += w[k];
            }
            out.push_back(std::move(c));
        }
        return out;
    }();
    return list;
}

// Upper-cased when formatting, function names too; apart on purpose from the keywords completion offers.
const std::unordered_set<std::string>& keywords() {
    static const std::unordered_set<std::string> set{
        "SELECT",   "FROM",      "WHERE",    "AND",       "OR",
        "NOT",      "NULL",      "IS",       "IN",        "LIKE",
        "BETWEEN",  "AS",        "ON",       "JOIN",      "LEFT",
        "RIGHT",    "INNER",     "OUTER",    "CROSS",     "GROUP",
        "BY",       "ORDER",     "HAVING",   "LIMIT",     "OFFSET",
        "UNION",    "ALL",       "DISTINCT", "INSERT",    "INTO",
        "VALUES",   "UPDATE",    "SET",      "DELETE",    "CREATE",
        "TABLE",    "ALTER",     "DROP",     "INDEX",     "VIEW",
        "CASE",     "WHEN",      "THEN",     "ELSE",      "END",
        "ASC",      "DESC",      "EXISTS",   "WITH",      "RECURSIVE",
        "OVER",     "PARTITION", "WINDOW",   "DUPLICATE", "KEY",
        "PRIMARY",  "DEFAULT",   "IF",       "REPLACE",   "IGNORE",
        "TRUE",     "FALSE",     "INTERVAL", "USING",     "STRAIGHT_JOIN",
        "COUNT",    "SUM",       "AVG",      "MIN",       "MAX",
        "COALESCE", "IFNULL",    "CONCAT",   "NOW",       "CAST",
        "CONVERT"};
    return set;
}

// Adjacent tokens that MySQL reads as one: two-unit operators (<=, !=, :=, ->, @@ …), user
// variables (@name), prefixed literals (N'…', X'…', _utf8mb4'…') and exponents (1e-5). A blank
// between them would change what the statement means or make it fail.
bool glued(const std::vector<SQLToken>& tokens, std::size_t i) {
    if (i == 0) return false;
    const SQLToken& a = tokens[i - 1];
    const SQLToken& b = tokens[i];
    if (a.end() != b.location || a.kind == Kind::comment || b.kind == Kind::comment) return false;
    if (a.kind == Kind::symbol && b.kind == Kind::symbol) {
        static const std::unordered_set<std::string_view> pairs{"<=", ">=", "<>", "!=", ":=", "||",
                                                                "&&", "<<", ">>", "->", "=>", "@@"};
        std::string pair{a.text[0], b.text[0]};
        return pairs.count(pair) > 0;
    }
    if (a.kind == Kind::symbol && a.text == "@")
        return b.kind == Kind::word || b.kind == Kind::quotedIdent || b.kind == Kind::string;
    if (a.kind == Kind::word && b.kind == Kind::string) return true;
    auto exponent = [](const SQLToken& t) {
        return t.kind == Kind::number && (t.text.back() == 'e' || t.text.back() == 'E');
    };
    if (exponent(a) && b.kind == Kind::symbol && (b.text == "-" || b.text == "+")) return true;
    if (i >= 2 && exponent(tokens[i - 2]) && glued(tokens, i - 1) && b.kind == Kind::number) return true;
    return false;
}

// Whether `b` written straight after `a` would read as other tokens ("1" "." is the number "1.",
// "'a'" "'b'" one string with a doubled quote, "-" "-" a comment, "." "12abc" a fraction and a
// word). `before` is the unit written before `a`: digits after a full stop read as a fraction.
bool wouldJoin(char before, Kind kind, std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    if (kind == Kind::string || kind == Kind::quotedIdent) return b[0] == a[0];
    if (kind == Kind::comment) return !a.starts_with("/*");
    SQLToken t;
    SQLLexer::Scanner alone(b);
    alone.next(t);
    const std::size_t first = t.text.size();
    std::string probe;
    if (before == '.') probe += before;
    probe.append(a).append(b.substr(0, first));
    SQLLexer::Scanner scanner(probe);
    if (before == '.') scanner.next(t);
    if (!scanner.next(t) || t.text.size() != a.size()) return true;
    return !scanner.next(t) || t.text.size() != first || scanner.next(t);
}

bool isDelimiterWord(const SQLToken& t) {
    if (t.kind != Kind::word || t.text.size() != 9) return false;
    for (std::size_t k = 0; k < 9; ++k)
        if ((t.text[k] | 0x20) != "delimiter"[k]) return false;
    return true;
}

// No quote or block comment runs to the end of the text unclosed.
bool lexesCleanly(std::string_view text) {
    SQLLexer::Scanner scanner(text);
    SQLToken t, last;
    bool any = false;
    while (scanner.next(t)) {
        last = t;
        any = true;
    }
    return !any || !sql_detail::runsOpen(last);
}

}  // namespace

bool betweenPending(const std::vector<SQLToken>& tokens, std::size_t index) {
    for (std::size_t back = 1; back <= 4 && back <= index; ++back) {
        const SQLToken& t = tokens[index - back];
        if (t.kind != Kind::word) continue;
        std::string u = t.upper();
        if (u == "BETWEEN") return true;
        if (u == "AND" || u == "OR" || u == "WHERE") return false;
    }
    return false;
}

namespace {

// The text being laid out, with what was written last: a token written straight after another
// must not read as one with it.
class Layout {
  public:
    explicit Layout(std::size_t size) { out_.reserve(size + size / 4); }

    void strip() {
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    }
    // A line already broken (after a line comment) is not broken again: an empty line inside a
    // statement could let a blank-line split cut it in two.
    void breakLine(int level) {
        strip();
        if (!out_.empty() && out_.back() != '\n') out_ += '\n';
        indent(level);
    }
    void indent(int level) {
        for (int k = 0; k < level; ++k) out_ += "  ";
    }
    void write(Kind kind, std::string_view text, std::string_view lastWord = {}) {
        const bool apart = out_.empty() || out_.back() == ' ' || out_.back() == '\n' || out_.back() == '\r';
        if (!apart && wouldJoin(beforeLast_, lastKind_, lastText_, text)) out_ += ' ';
        beforeLast_ = !lastWord.empty() ? ' ' : out_.empty() ? 0 : out_.back();
        out_ += text;
        lastKind_ = kind;
        lastText_ = lastWord.empty() ? text : lastWord;
    }
    void raw(std::string_view text) { out_ += text; }
    bool empty() const { return out_.empty(); }
    std::string text() const { return std::string(SQL::trimmed(out_)); }

  private:
    std::string out_;
    Kind lastKind_ = Kind::whitespace;
    std::string_view lastText_;
    char beforeLast_ = 0;
};

// The clause whose words start at token i, if any.
const Clause* clauseAt(const std::vector<SQLToken>& tokens, const std::vector<std::string>& upper,
                       std::size_t i) {
    for (const auto& c : clauses()) {
        if (c.words[0] != upper[i] || i + c.words.size() > tokens.size()) continue;
        bool all = true;
        for (std::size_t k = 1; k < c.words.size() && all; ++k)
            all = tokens[i + k].kind == Kind::word && upper[i + k] == c.words[k];
        if (all) return &c;
    }
    return nullptr;
}

// Punctuation that sits against its neighbours; false for any other token.
bool writePunctuation(const std::vector<SQLToken>& tokens, std::size_t i, Layout& layout, int& depth) {
    const SQLToken& t = tokens[i];
    if (t.kind != Kind::symbol) return false;
    if (t.text == "(") {
        if (i > 0 && (tokens[i - 1].kind == Kind::word || tokens[i - 1].kind == Kind::quotedIdent) &&
            tokens[i - 1].end() == t.location)
            layout.strip();
        layout.write(t.kind, t.text);
        ++depth;
        return true;
    }
    if (t.text == ")" || t.text == ",") {
        layout.strip();
        if (t.text == ")" && depth > 0) --depth;
        layout.write(t.kind, t.text);
        layout.raw(" ");
        return true;
    }
    if (t.text == ".") {
        layout.strip();
        layout.write(t.kind, t.text);
        return true;
    }
    return false;
}

}  // namespace

std::string formatStatement(std::string_view statement) {
    // Text that does not lex cleanly has no reliable tokens to lay out.
    if (!lexesCleanly(statement)) return std::string(statement);
    std::vector<SQLToken> tokens;
    std::vector<std::string> upper;
    {
        SQLLexer::Scanner scanner(statement);
        SQLToken t;
        while (scanner.next(t)) {
            if (t.kind == Kind::whitespace) continue;
            tokens.push_back(t);
            upper.push_back(t.kind == Kind::word ? t.upper() : std::string());
        }
    }
    Layout layout(statement.size());
    int depth = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SQLToken& t = tokens[i];
        if (glued(tokens, i)) {
            layout.strip();
            layout.write(t.kind, t.text);
            layout.raw(" ");
            continue;
        }
        if (t.kind == Kind::word) {
            if (const Clause* match = clauseAt(tokens, upper, i)) {
                if (!layout.empty()) layout.breakLine(depth);
                layout.write(Kind::word, match->text, match->words.back());
                layout.raw(" ");
                i += match->words.size() - 1;
                continue;
            }
            if ((upper[i] == "AND" || upper[i] == "OR") && !betweenPending(tokens, i)) {
                layout.breakLine(depth + 1);
                layout.write(Kind::word, upper[i]);
                layout.raw(" ");
                continue;
            }
        }
        if (writePunctuation(tokens, i, layout, depth)) continue;
        if (t.kind == Kind::comment && (t.text.starts_with("--") || t.text.starts_with("#"))) {
            layout.write(t.kind, t.text);
            // The comment's own trailing blanks are part of it: the line is broken without stripping.
            layout.raw("\n");
            layout.indent(depth);
            // A line that starts with DELIMITER would be read as the command; a carriage return
            // before the word keeps it a word, as the source had it.
            if (i + 1 < tokens.size() && isDelimiterWord(tokens[i + 1])) layout.raw("\r");
            continue;
        }
        layout.write(
            t.kind, t.kind == Kind::word && keywords().count(upper[i]) ? std::string_view(upper[i]) : t.text);
        layout.raw(" ");
    }
    return layout.text();
}

namespace {

bool endsInLineComment(std::string_view statement) {
    SQLLexer::Scanner scanner(statement);
    SQLToken t, last{};
    while (scanner.next(t)) last = t;
    return last.kind == Kind::comment && (last.text.starts_with("--") || last.text.starts_with("#"));
}

// A ";" the command-line client would split at: in the code, or inside an executable comment
// (dumps write triggers as /*!50003 … */).
bool holdsSemicolon(std::string_view statement) {
    SQLLexer::Scanner scanner(statement);
    SQLToken t;
    while (scanner.next(t)) {
        if (t.kind == Kind::symbol && t.text == ";") return true;
        if (t.kind == Kind::comment && (t.text.starts_with("/*!") || t.text.starts_with("/*M!")) &&
            t.text.find(';') != std::string_view::npos)
            return true;
    }
    return false;
}

// A delimiter that the text does not hold anywhere.
std::string freeDelimiter(std::string_view text) {
    for (std::string_view candidate : {"$$", "//", "$$$", "///", "@@@@"})
        if (text.find(candidate) == std::string_view::npos) return std::string(candidate);
    std::string candidate = "$$$$";
    while (text.find(candidate) != std::string_view::npos) candidate += '$';
    return candidate;
}

}  // namespace

std::string format(std::string_view script) {
    // A ";" inside an unclosed string or comment would be added again on every pass. A statement
    // that is cut inside a quote (by a delimiter the quote hides from the tokenizer) counts too.
    if (!lexesCleanly(script)) return std::string(script);
    const auto statements = SQL::split(script);
    for (const auto& st : statements)
        if (!lexesCleanly(st.text)) return std::string(script);
    std::string out;
    for (const auto& st : statements) {
        if (!out.empty()) out += "\n\n";
        std::string text = formatStatement(st.text);
        // A statement that starts with the word DELIMITER stays a statement, not the command.
        {
            SQLLexer::Scanner scanner(text);
            SQLToken first;
            if (scanner.next(first) && isDelimiterWord(first)) text = std::string("\r").append(text);
        }
        if (!holdsSemicolon(text)) {
            out += text;
            // A final line comment would swallow the semicolon.
            if (endsInLineComment(text)) out += '\n';
            out += ';';
            continue;
        }
        // A routine body keeps its own semicolons: it stays between DELIMITER lines, or the
        // formatted script would no longer run.
        const std::string delimiter = freeDelimiter(text);
        out += "DELIMITER ";
        out += delimiter;
        out += '\n';
        out += text;
        out += '\n';  // also keeps a final line comment from swallowing the delimiter
        out += delimiter;
        out += "\nDELIMITER ;";
    }
    return out;
}

}  // namespace quarn::SQLFormatter
