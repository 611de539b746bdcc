#include "core/sql/redaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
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
    for (std::size_t i = 0; i + password.size() <= n; ++i) {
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

// Whether a quoted run or block comment was cut off by the end of the text it was read from.
bool cutOff(const SQLToken& t, std::string_view view, bool escapes) {
    if (static_cast<std::size_t>(t.text.data() - view.data()) + t.text.size() < view.size()) return false;
    return sql_detail::runsOpen(t, escapes);
}

// The tokens the server reads as code, without trivia: the inside of executable comments
// (/*! … */, /*M! … */, with or without a version number) and what follows a "--" that no blank
// follows (MySQL reads "--x" as two minus signs, then x). Offsets are bytes of the whole text.
class CodeWalker {
public:
    CodeWalker(std::string_view text, bool escapes) : base_(text.data()), escapes_(escapes) {
        stack_.push_back({SQLLexer::Scanner(text, escapes), text});
    }

    bool next(SQLToken& t) {
        while (!stack_.empty()) {
            Level& level = stack_.back();
            if (!level.scanner.next(t)) {
                stack_.pop_back();
                continue;
            }
            if (cutOff(t, level.view, escapes_)) clean_ = false;
            t.offset = static_cast<std::size_t>(t.text.data() - base_);
            if (t.kind == Kind::whitespace) continue;
            if (t.kind == Kind::comment) {
                enter(t.text);
                continue;
            }
            return true;
        }
        return false;
    }

    // No quote or comment of the text runs to its end unclosed.
    bool clean() const { return clean_; }

private:
    struct Level {
        SQLLexer::Scanner scanner;
        std::string_view view;
    };

    void enter(std::string_view c) {
        std::string_view inner;
        if (c.starts_with("/*!") || c.starts_with("/*M!")) {
            std::size_t k = c[2] == '!' ? 3 : 4;
            while (k < c.size() && c[k] >= '0' && c[k] <= '9') ++k;
            inner = c.substr(k);
            if (inner.ends_with("*/")) inner.remove_suffix(2);
        } else if (c.starts_with("--")) {
            std::size_t k = 0;
            while (k < c.size() && c[k] == '-') ++k;
            const bool comment = k == c.size() || static_cast<unsigned char>(c[k]) <= 0x20 || c[k] == 0x7F;
            if (comment) return;
            inner = c.substr(k);
        } else {
            return;
        }
        if (!inner.empty()) stack_.push_back({SQLLexer::Scanner(inner, escapes_), inner});
    }

    const char* base_;
    bool escapes_;
    bool clean_ = true;
    std::vector<Level> stack_;
};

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
        {"CREATE", "USER"},        {"REPLACE", "USER"},   {"ALTER", "USER"},   {"SET", "PASSWORD"},
        {"CHANGE", "MASTER"},      {"CHANGE", "REPLICATION"}, {"CREATE", "SERVER"}, {"REPLACE", "SERVER"},
        {"ALTER", "SERVER"},       {"START", "SLAVE"},    {"START", "REPLICA"}, {"START", "GROUP_REPLICATION"},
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

struct Reading {
    bool clean = true;
    std::vector<Span> spans;  // in text order, may overlap
};

// One reading of the statement: the strings to mask.
Reading read(std::string_view text, bool escapes) {
    Reading r;
    // The last three code tokens; `seen` counts them all.
    std::array<Seen, 3> recent{};
    std::size_t seen = 0, slot = 0;
    auto back = [&](std::size_t k) -> const Seen* { return k < seen ? &recent[(slot + 3 - 1 - k) % 3] : nullptr; };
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
    CodeWalker walker(text, escapes);
    SQLToken t;
    while (walker.next(t)) {
        if (t.kind == Kind::word) {
            const Seen* previous = back(0);
            const Keyword upper(t.text);
            if (opensSecrets(previous && previous->kind == Kind::word ? previous->upper.view() : "", upper.view()))
                account = true;
        } else if (t.kind == Kind::symbol && t.text == ";") {
            if (account) accountRegions.push_back({regionStart, t.offset});
            account = false;
            regionStart = t.offset + 1;
        } else if (t.kind == Kind::string) {
            std::size_t k = 0;
            if (const Seen* w = back(k); w && introduces(*w, t)) ++k;
            if (const Seen* s = back(k); s && (s->symbol == '=' || s->symbol == '(')) ++k;
            const Seen* lead = back(k);
            if (lead && lead->kind == Kind::word && leadsToSecret(lead->upper.view())) r.spans.push_back(spanOf(t));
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
    CodeWalker again(text, escapes);
    while (again.next(t)) {
        while (region < accountRegions.size() && accountRegions[region].to <= t.offset) ++region;
        if (t.kind == Kind::string && region < accountRegions.size() && accountRegions[region].from <= t.offset)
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
    std::vector<Reading> readings;
    readings.push_back(read(text, true));
    // Without backslash escapes (NO_BACKSLASH_ESCAPES, and ANSI_QUOTES for double quotes) the
    // quotes may pair up differently.
    if (text.find('\\') != std::string_view::npos) readings.push_back(read(text, false));
    bool anyClean = false;
    std::vector<Span> shown, all;
    for (const Reading& r : readings) {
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
std::string maskingFragment(std::string_view message, std::string_view statement, const std::vector<Span>& spans) {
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
        for (std::size_t p = statement.find(piece); p != std::string_view::npos; p = statement.find(piece, p + 1)) {
            found = true;
            auto s = std::lower_bound(spans.begin(), spans.end(), p, [](const Span& sp, std::size_t at) { return sp.to <= at; });
            for (; s != spans.end() && s->from < p + piece.size(); ++s)
                for (std::size_t k = std::max(s->from, p); k < std::min(s->to, p + piece.size()); ++k) marks[k - p] = true;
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
