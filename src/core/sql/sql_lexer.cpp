#include "core/sql/sql_lexer.h"

#include <cstring>

#include "core/sql/quote_scan.h"
#include "platform/unicode_text.h"

namespace quarn {

namespace {

// Byte classes of the scanner. Every byte above 127 belongs to words and numbers.
enum : std::uint8_t { kOther = 0, kSpace = 1, kIdent = 2, kDigit = 4 };

struct ClassTable {
    std::uint8_t c[256]{};
    constexpr ClassTable() {
        for (unsigned char b : {' ', '\t', '\n', '\r'}) c[b] = kSpace;
        for (int b = 'a'; b <= 'z'; ++b) c[b] = kIdent;
        for (int b = 'A'; b <= 'Z'; ++b) c[b] = kIdent;
        c[static_cast<unsigned char>('$')] = c[static_cast<unsigned char>('_')] = kIdent;
        for (int b = '0'; b <= '9'; ++b) c[b] = kDigit;
        for (int b = 128; b < 256; ++b) c[b] = kIdent;
    }
};
constexpr ClassTable kClass;

inline std::uint8_t cls(unsigned char b) { return kClass.c[b]; }

// The units that end a run inside each kind of quote: the quote itself, and the backslash where it escapes.
struct StopTables {
    bool t[6][256]{};
    constexpr StopTables() {
        const unsigned char quotes[3] = {'\'', '"', '`'};
        for (int q = 0; q < 3; ++q)
            for (int e = 0; e < 2; ++e) {
                t[q * 2 + e][quotes[q]] = true;
                if (e && quotes[q] != '`') t[q * 2 + e][static_cast<unsigned char>('\\')] = true;
            }
    }
};
constexpr StopTables kStops;

inline const bool* stopTable(unsigned char quote, bool escapes) {
    int q = quote == '\'' ? 0 : quote == '"' ? 1 : 2;
    return kStops.t[q * 2 + (escapes ? 1 : 0)];
}

// Length of a valid UTF-8 sequence starting at p (n bytes left), or 0 when the bytes are not one.
inline std::size_t sequenceLength(const unsigned char* p, std::size_t n) {
    unsigned char b = p[0];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (len > n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return len;
}

std::int64_t unitsSlow(const unsigned char* p, std::size_t n);

// The eight bytes at p are all ASCII (each one UTF-16 unit).
inline bool eightASCII(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ULL) == 0;
}

inline std::int64_t units(const char* data, std::size_t n) {
    auto p = reinterpret_cast<const unsigned char*>(data);
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] >= 0x80) return unitsSlow(p, n);
        return static_cast<std::int64_t>(n);
    }
    return unitsSlow(p, n);
}

std::int64_t unitsSlow(const unsigned char* p, std::size_t n) {
    std::int64_t u = 0;
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n && eightASCII(p + i)) {
            u += 8;
            i += 8;
            continue;
        }
        if (p[i] < 0x80) {
            ++u;
            ++i;
            continue;
        }
        std::size_t len = sequenceLength(p + i, n - i);
        if (len == 0) {
            ++u;
            ++i;
        } else {
            u += len == 4 ? 2 : 1;
            i += len;
        }
    }
    return u;
}

}  // namespace

std::string SQLToken::identifier() const {
    if (kind != Kind::quotedIdent || text.size() < 2) return std::string(text);
    // A backtick, a double quote under ANSI_QUOTES, or brackets under MSSQL.
    const char quote = text[0] == '[' ? ']' : text[0];
    std::string_view inner = text.substr(1, text.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) ++i;
    }
    return out;
}

std::string SQLToken::upper() const { return platform::uppercased(text); }

namespace SQLLexer {

bool Scanner::next(SQLToken& token) {
    const std::size_t n = text_.size();
    if (pos_ >= n) return false;
    const std::size_t i = pos_;
    SQLToken::Kind kind;
    Effect effect;
    std::size_t j = scan(i, kind, effect);
    if (effect == Effect::opens) {
        inExecutable_ = true;
        if (!reading_.expandExecutable) {
            // One comment token up to the "*/" that closes it as code.
            while (j < n && inExecutable_) {
                SQLToken::Kind inner;
                Effect e;
                j = scan(j, inner, e);
                if (e == Effect::closes) inExecutable_ = false;
            }
            inExecutable_ = false;
        }
    } else if (effect == Effect::closes) {
        inExecutable_ = false;
    }

    const char* s = text_.data();
    token.kind = kind;
    token.text = text_.substr(i, j - i);
    token.offset = i;
    token.location = loc_;
    token.length = units(s + i, j - i);
    loc_ += token.length;
    pos_ = j;
    return true;
}

// A versioned comment the server does not run: skipped to its "*/", with one level of nested
// block comment, and nothing inside (quotes, dashes) counts.
std::size_t Scanner::skipVersioned(std::size_t from) const {
    const std::size_t n = text_.size();
    bool nested = false;
    for (std::size_t k = from; k + 1 < n; ++k) {
        if (!nested && text_[k] == '/' && text_[k + 1] == '*') {
            nested = true;
            ++k;
        } else if (text_[k] == '*' && text_[k + 1] == '/') {
            if (!nested) return k + 2;
            nested = false;
            ++k;
        }
    }
    return n;
}

std::size_t Scanner::scan(std::size_t i, SQLToken::Kind& kind, Effect& effect) const {
    const std::size_t n = text_.size();
    const char* s = text_.data();
    auto at = [s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    std::size_t j = i + 1;
    effect = Effect::none;

    if (inExecutable_ && c == '*' && j < n && at(j) == '/') {
        kind = SQLToken::Kind::comment;
        effect = Effect::closes;
        return i + 2;
    }
    if (cls(c) == kSpace) {
        while (j < n && cls(at(j)) == kSpace) ++j;
        kind = SQLToken::Kind::whitespace;
        return j;
    }
    if (c == '\'' || c == '"' || c == '`') return quoted(i, kind);
    if (c == '[' && reading_.bracketQuotes) {
        kind = SQLToken::Kind::quotedIdent;
        return bracketed(i);
    }
    if (c == '-' && j < n && at(j) == '-' && (reading_.serverDashes || inExecutable_)) {
        // The server reads "--1" as two minus signs: only a blank or control unit makes a comment.
        const bool comment = j + 1 >= n || at(j + 1) <= 0x20 || at(j + 1) == 0x7F;
        if (!comment) {
            kind = SQLToken::Kind::symbol;
            return j;
        }
    }
    if (c == '#' || (c == '-' && j < n && at(j) == '-')) {
        const void* lf = std::memchr(s + i, '\n', n - i);
        kind = SQLToken::Kind::comment;
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s) : n;
    }
    if (c == '/' && j < n && at(j) == '*') {
        kind = SQLToken::Kind::comment;
        return blockComment(i, effect);
    }
    if (cls(c) == kDigit) {
        kind = SQLToken::Kind::number;
        return number(i);
    }
    if (cls(c) == kIdent) {
        while (j < n && (cls(at(j)) & (kIdent | kDigit))) ++j;
        kind = SQLToken::Kind::word;
        return j;
    }
    kind = SQLToken::Kind::symbol;
    return j;
}

// A quoted string or name: a doubled quote stays inside, and so does an escaped unit where the
// reading lets a backslash escape; an unclosed one runs to the end.
std::size_t Scanner::quoted(std::size_t i, SQLToken::Kind& kind) const {
    const std::size_t n = text_.size();
    const char* s = text_.data();
    auto at = [s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    const bool escapes = c == '\''  ? reading_.backslashEscapes
                         : c == '"' ? reading_.backslashEscapes && !reading_.ansiQuotes
                                    : false;
    const bool* stop = stopTable(c, escapes);
    std::size_t j = i + 1;
    for (;;) {
        // Jump to the next unit that matters inside the quotes.
        if (escapes) j = sql_detail::skipToQuoteOrBackslash(s, j, n, static_cast<char>(c));
        while (j < n && !stop[at(j)]) ++j;
        if (j >= n) {
            j = n;
            break;
        }
        if (at(j) == '\\') {
            j += 2;
            continue;
        }
        if (j + 1 < n && at(j + 1) == c) {
            j += 2;
            continue;
        }
        ++j;
        break;
    }
    if (j > n) j = n;
    kind =
        c == '`' || (c == '"' && reading_.ansiQuotes) ? SQLToken::Kind::quotedIdent : SQLToken::Kind::string;
    return j;
}

// MSSQL's [name], with "]]" standing for one bracket.
std::size_t Scanner::bracketed(std::size_t i) const {
    const std::size_t n = text_.size();
    std::size_t j = i + 1;
    for (;;) {
        while (j < n && text_[j] != ']') ++j;
        if (j + 1 < n && text_[j + 1] == ']') {
            j += 2;
            continue;
        }
        return j < n ? j + 1 : n;
    }
}

// A block comment, or the marker of an executable comment the reading runs (then only the marker
// is the token, and the code inside follows as tokens of its own).
std::size_t Scanner::blockComment(std::size_t i, Effect& effect) const {
    const std::size_t n = text_.size();
    const char* s = text_.data();
    auto at = [s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto digit = [&](std::size_t k) { return k < n && at(k) >= '0' && at(k) <= '9'; };
    std::size_t k = i + 2;
    bool mariadb = false, executable = false;
    if (k < n && at(k) == '!') {
        executable = true;
        k += 1;
    } else if (k + 1 < n && at(k) == 'M' && at(k + 1) == '!') {
        executable = mariadb = true;
        k += 2;
    }
    if (executable && !(mariadb && reading_.server == Reading::Server::mysql)) {
        // Five digits make a version, or six; fewer are code.
        std::size_t d = k;
        while (d - k < 6 && digit(d)) ++d;
        bool runs = true;
        if (d - k >= 5) {
            const std::size_t len = d - k == 6 && reading_.sixDigitVersions ? 6 : 5;
            std::uint32_t version = 0;
            for (std::size_t m = k; m < k + len; ++m) version = version * 10 + (at(m) - '0');
            k += len;
            // MariaDB leaves MySQL's own 5.7-and-later comments to MySQL, unless marked M!.
            if (reading_.server != Reading::Server::any)
                runs = version <= reading_.version && (reading_.server != Reading::Server::mariadb ||
                                                       version < 50700 || version > 99999 || mariadb);
        }
        if (!runs) return skipVersioned(k);
        // A marker inside an executable comment opens nothing.
        if (!inExecutable_) effect = Effect::opens;
        return k;
    }
    for (std::size_t m = i + 2; m + 1 < n; ++m)
        if (at(m) == '*' && at(m + 1) == '/') return m + 2;
    return n;
}

// Where the server's number ends: digits, a fraction, an exponent with digits. Digits that run on
// into letters are one identifier (12abc, 0x1FINTO, 1e); digits after a full stop are a fraction
// and end with it.
std::size_t Scanner::number(std::size_t i) const {
    const std::size_t n = text_.size();
    const char* s = text_.data();
    auto at = [s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto digit = [&](std::size_t k) { return k < n && at(k) >= '0' && at(k) <= '9'; };
    std::size_t j = i + 1;
    while (digit(j)) ++j;
    auto exponent = [&](std::size_t e) -> std::size_t {
        if (e >= n || (at(e) != 'e' && at(e) != 'E')) return 0;
        std::size_t m = e + 1;
        if (m < n && (at(m) == '+' || at(m) == '-')) ++m;
        if (!digit(m)) return 0;
        while (digit(m)) ++m;
        return m;
    };
    const bool fraction = i > 0 && at(i - 1) == '.';
    if (!fraction && j < n && at(j) == '.') {
        ++j;
        while (digit(j)) ++j;
        if (std::size_t e = exponent(j)) j = e;
    } else if (std::size_t e = exponent(j)) {
        j = e;
    } else if (!fraction && j < n && (cls(at(j)) & kIdent)) {
        while (j < n && (cls(at(j)) & (kIdent | kDigit))) ++j;
    }
    return j;
}

std::vector<SQLToken> tokens(std::string_view text, bool includeTrivia) {
    std::vector<SQLToken> out;
    out.reserve(text.size() / 4 + 1);
    Scanner scanner(text);
    SQLToken t;
    while (scanner.next(t))
        if (includeTrivia || !t.isTrivia()) out.push_back(t);
    return out;
}

std::int64_t utf16Length(std::string_view text) { return units(text.data(), text.size()); }

bool isCharacterBoundary(std::string_view text, std::size_t byte) {
    if (byte == 0 || byte >= text.size()) return byte <= text.size();
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    // A lead byte is never inside another sequence, so the nearest one within three bytes decides.
    for (std::size_t k = 1; k <= 3 && k <= byte; ++k) {
        unsigned char b = p[byte - k];
        if (b < 0x80) return true;
        if (b >= 0xC0) return sequenceLength(p + byte - k, text.size() - (byte - k)) <= k;
    }
    return true;
}

std::size_t byteOffset(std::string_view text, std::int64_t utf16Offset) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::int64_t u = 0;
    while (i < n && u < utf16Offset) {
        // Eight ASCII bytes at a time, while all eight fall before the offset.
        if (i + 8 <= n && u + 8 <= utf16Offset && eightASCII(p + i)) {
            u += 8;
            i += 8;
            continue;
        }
        std::size_t len = p[i] < 0x80 ? 1 : sequenceLength(p + i, n - i);
        if (len == 0) len = 1;
        u += len == 4 ? 2 : 1;
        i += len;
    }
    return i;
}

}  // namespace SQLLexer
}  // namespace quarn
