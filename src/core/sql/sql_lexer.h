#pragma once
// The one SQL tokenizer of the core: a single forward pass over UTF-8 text that knows quotes,
// comments, words, numbers and one-unit symbols, nothing more. Positions and lengths are UTF-16
// code units (the editor's unit); byte offsets into the UTF-8 text ride along for slicing.
// Tokens view the text they came from: keep the text alive while the tokens are used.
// Stateless and safe to use from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct SQLToken {
    enum class Kind { word, quotedIdent, string, number, symbol, comment, whitespace };

    Kind kind = Kind::symbol;
    std::string_view text;      // exactly as written: quotes, comment markers and escapes included
    std::int64_t location = 0;  // UTF-16 offset of the first unit
    std::int64_t length = 0;    // UTF-16 units of `text`
    std::size_t offset = 0;     // byte offset of `text` in the tokenized UTF-8 text

    std::int64_t end() const { return location + length; }
    bool isTrivia() const { return kind == Kind::whitespace || kind == Kind::comment; }
    // A quoted identifier without its quotes, doubled closing quotes made single; other kinds: `text`.
    std::string identifier() const;
    // `text` upper-cased as the platform's Unicode case mapping does it (ASCII fast path).
    std::string upper() const;

    bool operator==(const SQLToken&) const = default;
};

namespace SQLLexer {

// How a server reads the text. The default is the editor's reading: backslash escapes in both
// kinds of string, "--" always opens a comment, and every executable comment (/*! … */,
// /*M! … */) is code, so its comment token ends at the "*/" the server's lexer reaches, not at a
// "*/" inside one of its strings.
struct Reading {
    bool backslashEscapes = true;  // off: NO_BACKSLASH_ESCAPES
    bool ansiQuotes = false;       // "…" is a quoted identifier (never escaped)
    bool bracketQuotes = false;  // […] is a quoted identifier, "]]" inside it one "]" (MariaDB's MSSQL mode)
    bool serverDashes = false;   // "--" opens a comment only before a blank or control unit, or at the end
    // Executable comments: which server decides whether a versioned one runs.
    enum class Server { any, mariadb, mysql };
    Server server = Server::any;
    std::uint32_t version = UINT32_MAX;  // versioned comments up to this version run; the others are skipped
    bool sixDigitVersions = true;        // a sixth digit belongs to the version
    // The inside of an executable comment as tokens of its own between comment tokens for the
    // opening marker and the closing "*/", instead of one comment token.
    bool expandExecutable = false;
};

// Streams the tokens of one text without building a list. `next` returns false at the end.
class Scanner {
  public:
    explicit Scanner(std::string_view text, Reading reading = {}) : text_(text), reading_(reading) {}
    // `backslashEscapes` false treats a backslash inside quotes as an ordinary unit.
    Scanner(std::string_view text, bool backslashEscapes) : text_(text) {
        reading_.backslashEscapes = backslashEscapes;
    }
    bool next(SQLToken& token);
    // Moves to a byte offset that starts a token (outside executable comments), with the UTF-16
    // offset of that byte.
    void seek(std::size_t offset, std::int64_t location) {
        pos_ = offset;
        loc_ = location;
        inExecutable_ = false;
    }
    std::size_t offset() const { return pos_; }
    std::int64_t location() const { return loc_; }

  private:
    enum class Effect { none, opens, closes };
    // Where the token starting at `i` ends, its kind, and whether it opens or closes an executable
    // comment; one reader per kind of token.
    std::size_t scan(std::size_t i, SQLToken::Kind& kind, Effect& effect) const;
    std::size_t quoted(std::size_t i, SQLToken::Kind& kind) const;
    std::size_t bracketed(std::size_t i) const;
    std::size_t blockComment(std::size_t i, Effect& effect) const;
    std::size_t number(std::size_t i) const;
    std::size_t skipVersioned(std::size_t from) const;

    std::string_view text_;
    Reading reading_;
    std::size_t pos_ = 0;
    std::int64_t loc_ = 0;
    bool inExecutable_ = false;
};

// Every token of the text in source order; without trivia the whitespace and comment tokens are
// left out and the others keep their locations.
std::vector<SQLToken> tokens(std::string_view text, bool includeTrivia);

// One rule for bytes that are not valid UTF-8, wherever text is measured or cut: a well-formed
// sequence is one character (two UTF-16 units above U+FFFF), every other byte is a character of
// its own counting one unit. Positions handed out always fall between such characters.
std::int64_t utf16Length(std::string_view text);
// Whether a byte offset falls between two characters (not inside a well-formed sequence).
bool isCharacterBoundary(std::string_view text, std::size_t byte);
// The byte offset of a UTF-16 offset (clamped to the text; inside a surrogate pair: that character).
std::size_t byteOffset(std::string_view text, std::int64_t utf16Offset);

}  // namespace SQLLexer
}  // namespace quarn
