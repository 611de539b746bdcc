#include "core/sql/redaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/sql/open_runs.h"
#include "core/sql/sql_lexer.h"

namespace quarn::SQL {

namespace {

using Kind = SQLToken::Kind;

// A byte range of the statement that gets masked.
struct Span {
    std::size_t from = 0, to = 0;
};

inline char upperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Keywords are ASCII to the server, in a statement and in the SQL a string carries, so an ASCII
// case-insensitive search finds every mention that matters.
bool mentionsSecrets(std::string_view text) {
    static constexpr std::string_view identified = "identified", password = "password";
    const char* d = text.data();
    const std::size_t n = text.size();
    // Eight bytes at a time past blocks that hold no i or p in either case: long statements of data
    // are mostly such blocks.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
    auto hasZeroByte = [&](std::uint64_t v) { return ((v - ones) & ~v & high) != 0; };
    for (std::size_t i = 0; i + password.size() <= n; ++i) {
        while (i + 8 + password.size() <= n) {
            std::uint64_t w;
            std::memcpy(&w, d + i, 8);
            w |= 0x20 * ones;
            if (hasZeroByte(w ^ ('i' * ones)) || hasZeroByte(w ^ ('p' * ones))) break;
            i += 8;
        }
        const char c = static_cast<char>(d[i] | 0x20);
        if (c != 'i' && c != 'p') continue;
        std::string_view word = c == 'i' ? identified : password;
        if (i + word.size() > n) continue;
        std::size_t k = 1;
        while (k < word.size() && static_cast<char>(d[i + k] | 0x20) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// The tokens one reading of the server has as code, without trivia: the inside of executable
// comments (/*! … */, /*M! … */) included, "--" without a blank as two minus signs. Offsets are
// bytes of the whole text.
class CodeWalker {
  public:
    CodeWalker(std::string_view text, SQLLexer::Reading reading)
        : reading_(asCode(reading)), scanner_(text, reading_) {}

    bool next(SQLToken& t) {
        while (scanner_.next(t)) {
            last_ = t;
            any_ = true;
            if (t.kind == Kind::comment) {
                // The lexer opens one executable comment at a time; a marker inside it opens nothing.
                const bool marker =
                    (t.text.starts_with("/*!") || t.text.starts_with("/*M!")) && !t.text.ends_with("*/");
                if (marker && !inExecutable_) inExecutable_ = true;
                if (t.text == "*/" && inExecutable_) inExecutable_ = false;
                continue;
            }
            if (t.kind == Kind::whitespace) continue;
            return true;
        }
        return false;
    }

    // After the last token: no quote or comment ran to the end of the text unclosed.
    bool clean() const { return !inExecutable_ && !(any_ && sql_detail::runsOpen(last_, reading_)); }

  private:
    static SQLLexer::Reading asCode(SQLLexer::Reading r) {
        r.expandExecutable = true;
        r.serverDashes = true;
        return r;
    }

    SQLLexer::Reading reading_;
    SQLLexer::Scanner scanner_;
    SQLToken last_;
    bool any_ = false, inExecutable_ = false;
};

// Every way a server may pair the quotes of the text, whatever an earlier statement of the session
// set: with and without NO_BACKSLASH_ESCAPES, ANSI_QUOTES and MSSQL's brackets (each only where the
// text holds the unit it reads differently), and with versioned executable comments run or skipped
// (a skipped one ends at its first "*/", even inside quotes).
std::vector<SQLLexer::Reading> readingsOf(std::string_view text) {
    const bool backslashes = text.find('\\') != std::string_view::npos;
    const bool doubleQuotes = text.find('"') != std::string_view::npos;
    const bool brackets = text.find('[') != std::string_view::npos;
    const bool versioned =
        text.find("/*!") != std::string_view::npos || text.find("/*M!") != std::string_view::npos;
    std::vector<SQLLexer::Reading> out;
    for (bool skipped : {false, true})
        for (bool escapes : {true, false})
            for (bool ansi : {false, true})
                for (bool bracket : {false, true}) {
                    if ((skipped && !versioned) || (!escapes && !backslashes) || (ansi && !doubleQuotes) ||
                        (bracket && !brackets))
                        continue;
                    SQLLexer::Reading r{
                        .backslashEscapes = escapes, .ansiQuotes = ansi, .bracketQuotes = bracket};
                    if (skipped) {
                        r.server = SQLLexer::Reading::Server::mariadb;
                        r.version = 0;
                    }
                    out.push_back(r);
                }
    return out;
}

// A string, or a double-quoted name (ANSI_QUOTES): what may hold a password.
bool quotedText(const SQLToken& t) {
    return t.kind == Kind::string || (t.kind == Kind::quotedIdent && t.text.starts_with("\""));
}

// A word's text upper-cased when it is short enough to be a keyword, else empty.
class Keyword {
  public:
    Keyword() = default;
    explicit Keyword(std::string_view text) {
        if (text.size() > sizeof text_) return;
        for (std::size_t k = 0; k < text.size(); ++k) text_[k] = upperASCII(text[k]);
        size_ = static_cast<std::uint8_t>(text.size());
    }
    std::string_view view() const { return {text_, size_}; }

  private:
    char text_[24]{};
    std::uint8_t size_ = 0;
};

// Two words in a row that open a statement carrying secrets; IDENTIFIED alone does too.
bool opensSecrets(std::string_view previous, std::string_view word) {
    static constexpr std::pair<std::string_view, std::string_view> pairs[] = {
        {"CREATE", "USER"},   {"REPLACE", "USER"},       {"ALTER", "USER"},    {"SET", "PASSWORD"},
        {"CHANGE", "MASTER"}, {"CHANGE", "REPLICATION"}, {"CREATE", "SERVER"}, {"REPLACE", "SERVER"},
        {"ALTER", "SERVER"},  {"START", "SLAVE"},        {"START", "REPLICA"}, {"START", "GROUP_REPLICATION"},
        {"CLONE", "INSTANCE"}};
    if (word == "IDENTIFIED") return true;
    for (const auto& [first, second] : pairs)
        if (word == second && previous == first) return true;
    return false;
}

// Words after which a string is a password or its hash in any statement.
bool leadsToSecret(std::string_view word) {
    return word == "BY" || word == "AS" || word == "USING" || word == "PASSWORD" || word == "OLD_PASSWORD" ||
           word.ends_with("_PASSWORD");
}

// A code token seen a moment ago: what the masks look back at.
struct Seen {
    Kind kind = Kind::whitespace;
    char symbol = 0;  // symbols only
    std::size_t offset = 0, end = 0;
    Keyword upper;  // words only
};

// A character-set introducer or literal prefix before a string (_utf8mb4'…', N'…').
bool introduces(const Seen& seen, const SQLToken& string) {
    if (seen.kind != Kind::word) return false;
    std::string_view upper = seen.upper.view();
    if (upper.size() > 1 && upper[0] == '_') return true;
    return (upper == "N" || upper == "X" || upper == "B") && seen.end == string.offset;
}

// What one reading finds.
struct Found {
    bool clean = true;        // every quote and comment ends
    std::vector<Span> spans;  // in text order, may overlap
};

// One reading of the statement: the strings to mask.
Found read(std::string_view text, const SQLLexer::Reading& reading) {
    Found r;
    // The last three code tokens; `seen` counts them all.
    std::array<Seen, 3> recent{};
    std::size_t seen = 0, slot = 0;
    auto back = [&](std::size_t k) -> const Seen* {
        return k < seen ? &recent[(slot + 3 - 1 - k) % 3] : nullptr;
    };
    auto remember = [&](const SQLToken& t) {
        Seen& s = recent[slot];
        s.kind = t.kind;
        s.symbol = t.kind == Kind::symbol ? t.text[0] : 0;
        s.offset = t.offset;
        s.end = t.offset + t.text.size();
        s.upper = t.kind == Kind::word ? Keyword(t.text) : Keyword();
        slot = slot == 2 ? 0 : slot + 1;
        ++seen;
    };
    auto spanOf = [&](const SQLToken& s) {
        Span span{s.offset, s.offset + s.text.size()};
        if (const Seen* w = back(0); w && introduces(*w, s)) span.from = w->offset;
        return span;
    };

    std::vector<Span> accountRegions;
    std::size_t regionStart = 0;
    bool account = false;
    CodeWalker walker(text, reading);
    SQLToken t;
    while (walker.next(t)) {
        if (t.kind == Kind::word) {
            const Seen* previous = back(0);
            const Keyword upper(t.text);
            if (opensSecrets(previous && previous->kind == Kind::word ? previous->upper.view() : "",
                             upper.view()))
                account = true;
        } else if (t.kind == Kind::symbol && t.text == ";") {
            if (account) accountRegions.push_back({regionStart, t.offset});
            account = false;
            regionStart = t.offset + 1;
        } else if (quotedText(t)) {
            std::size_t k = 0;
            if (const Seen* w = back(k); w && introduces(*w, t)) ++k;
            if (const Seen* s = back(k); s && (s->symbol == '=' || s->symbol == '(')) ++k;
            const Seen* lead = back(k);
            if (lead && lead->kind == Kind::word && leadsToSecret(lead->upper.view()))
                r.spans.push_back(spanOf(t));
            // A string that holds an account statement (PREPARE, EXECUTE IMMEDIATE, a variable
            // set for them) may have its password in a neighbouring string.
            if (mentionsSecrets(t.text)) account = true;
        }
        remember(t);
    }
    if (account) accountRegions.push_back({regionStart, text.size()});
    r.clean = walker.clean();
    if (accountRegions.empty()) return r;

    // In a statement that carries secrets every string goes.
    seen = slot = 0;
    std::size_t region = 0;
    CodeWalker again(text, reading);
    while (again.next(t)) {
        while (region < accountRegions.size() && accountRegions[region].to <= t.offset) ++region;
        if (quotedText(t) && region < accountRegions.size() && accountRegions[region].from <= t.offset)
            r.spans.push_back(spanOf(t));
        remember(t);
    }
    return r;
}

std::vector<Span> merged(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && s.from <= out.back().to)
            out.back().to = std::max(out.back().to, s.to);
        else
            out.push_back(s);
    }
    return out;
}

struct Secrets {
    std::vector<Span> shown;  // what the log masks: the readings that end every quote and comment
    std::vector<Span> all;    // every reading's strings, open ones included
    bool unreadable = false;  // something to mask, and no reading that ends its quotes and comments
};

Secrets findSecrets(std::string_view text) {
    Secrets out;
    if (!mentionsSecrets(text)) return out;
    std::vector<Found> readings;
    for (const auto& reading : readingsOf(text)) readings.push_back(read(text, reading));
    bool anyClean = false;
    std::vector<Span> shown, all;
    for (const Found& r : readings) {
        all.insert(all.end(), r.spans.begin(), r.spans.end());
        if (!r.clean) continue;
        anyClean = true;
        shown.insert(shown.end(), r.spans.begin(), r.spans.end());
    }
    out.all = merged(std::move(all));
    out.shown = merged(std::move(shown));
    out.unreadable = !anyClean && !out.all.empty();
    return out;
}

std::string masked(std::string_view text, const std::vector<Span>& spans) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const Span& s : spans) {
        out.append(text.substr(at, s.from - at));
        out.append(secretMask);
        at = s.to;
    }
    out.append(text.substr(at));
    return out;
}

// The server's syntax error repeats the statement from where its reading failed, cut short after
// some bytes ("… near 'USERR 'u'@'%' IDENTIFIED BY 'sec...' at line 1"). The part of that piece
// that lies in a secret is masked; a piece that can't be found in the statement is masked whole.
std::string maskingFragment(std::string_view message, std::string_view statement,
                            const std::vector<Span>& spans) {
    static constexpr std::string_view opening = "near '", closing = "' at line ";
    std::size_t start = message.find(opening);
    if (start == std::string_view::npos) return std::string(message);
    start += opening.size();
    std::size_t end = message.rfind(closing);
    if (end == std::string_view::npos || end < start) end = message.size();
    std::string_view fragment = message.substr(start, end - start);
    if (fragment.empty()) return std::string(message);

    auto occurrences = [&](std::string_view piece, std::vector<bool>& marks) {
        bool found = false;
        for (std::size_t p = statement.find(piece); p != std::string_view::npos;
             p = statement.find(piece, p + 1)) {
            found = true;
            auto s = std::lower_bound(spans.begin(), spans.end(), p,
                                      [](const Span& sp, std::size_t at) { return sp.to <= at; });
            for (; s != spans.end() && s->from < p + piece.size(); ++s)
                for (std::size_t k = std::max(s->from, p); k < std::min(s->to, p + piece.size()); ++k)
                    marks[k - p] = true;
        }
        return found;
    };
    std::vector<bool> marks(fragment.size(), false);
    std::string_view piece = fragment;
    bool found = occurrences(piece, marks);
    if (!found && fragment.ends_with("...")) {
        piece = fragment.substr(0, fragment.size() - 3);
        found = !piece.empty() && occurrences(piece, marks);
    }
    std::string out(message.substr(0, start));
    if (!found) {
        out.append(secretMask);
    } else {
        for (std::size_t k = 0; k < piece.size();) {
            if (!marks[k]) {
                out.push_back(piece[k++]);
                continue;
            }
            while (k < piece.size() && marks[k]) ++k;
            out.append(secretMask);
        }
        out.append(fragment.substr(piece.size()));
    }
    out.append(message.substr(end));
    return out;
}

// Any other repetition of a hidden string, quotes and all, anywhere in the message.
std::string maskingRepeats(std::string message, std::string_view statement, const std::vector<Span>& spans) {
    std::unordered_set<std::string_view> hidden;
    std::size_t longest = 0;
    for (const Span& s : spans) {
        if (s.to - s.from > message.size()) continue;
        std::string_view piece = statement.substr(s.from, s.to - s.from);
        // An introducer or prefix stands before the quote; the message may repeat the string without it.
        std::size_t q = piece.find_first_of("'\"");
        if (q != std::string_view::npos && q > 0) piece.remove_prefix(q);
        hidden.insert(piece);
        longest = std::max(longest, piece.size());
    }
    if (hidden.empty()) return message;
    std::string out;
    std::size_t i = 0;
    while (i < message.size()) {
        const char q = message[i];
        bool replaced = false;
        if (q == '\'' || q == '"') {
            for (std::size_t j = message.find(q, i + 1); j != std::string::npos && j - i < longest;
                 j = message.find(q, j + 1)) {
                if (hidden.count(std::string_view(message).substr(i, j - i + 1))) {
                    // The longest match wins, so that an escaped or doubled quote inside stays masked.
                    std::size_t best = j;
                    for (std::size_t k = message.find(q, j + 1); k != std::string::npos && k - i < longest;
                         k = message.find(q, k + 1))
                        if (hidden.count(std::string_view(message).substr(i, k - i + 1))) best = k;
                    out.append(secretMask);
                    i = best + 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(message[i++]);
    }
    return out;
}

}  // namespace

std::string redactingSecrets(std::string_view text) {
    Secrets secrets = findSecrets(text);
    if (secrets.unreadable) return std::string(hiddenStatement);
    if (secrets.shown.empty()) return std::string(text);
    return masked(text, secrets.shown);
}

std::string redactingEchoedSecrets(std::string_view message, std::string_view statement) {
    Secrets secrets = findSecrets(statement);
    if (secrets.all.empty()) return std::string(message);
    return maskingRepeats(maskingFragment(message, statement, secrets.all), statement, secrets.all);
}

}  // namespace quarn::SQL
