/*
 * Maps, compares, splits, trims and matches UTF-8 text with ICU. Many functions convert to UTF-16,
 * work there and convert back, while ASCII input often takes a byte loop that gives the same
 * answer sooner. Cluster functions instead lay a UText over the original bytes, so their
 * boundaries are byte offsets that can cut the input directly. Regular expressions share a
 * compiled pattern and a locked pool of matchers; each match borrows one matcher, runs on a
 * converted copy of the text and returns owned strings.
 */
#include "platform/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numfmt.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace quarn::platform {

namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// Keywords and identifiers are nearly always ASCII: those are mapped without a round trip through
// UTF-16.
void lowercaseInto(std::string_view text, std::string& out) {
    if (isASCII(text)) {
        // assign() writes into the storage `out` already has, which is what makes repeated calls
        // cheap. The view must not point into `out` itself.
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return;
    }
    // The root locale keeps the result the same on every host: "I" becomes "i" even where the
    // default locale is Turkish. The mapped text can differ in length from the input.
    out = toUTF8(unicode(text).toLower(icu::Locale::getRoot()));
}

std::string lowercased(std::string_view text) {
    std::string out;
    lowercaseInto(text, out);
    return out;
}

std::string uppercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    return toUTF8(unicode(text).toUpper(icu::Locale::getRoot()));
}

std::string caseFolded(std::string_view text) { return toUTF8(unicode(text).foldCase()); }

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    icu::UnicodeString t = unicode(text);
    icu::UnicodeString n = unicode(needle);
    // Both sides are folded in full, so one letter can match two: "Straße" folds to "strasse" and
    // contains "SS". Positions in the folded text therefore don't correspond to positions in the
    // original, and only the yes or no is returned.
    return t.foldCase().indexOf(n.foldCase()) >= 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Unequal lengths settle the matter only when both sides are ASCII. Otherwise texts of
    // different byte lengths can be equal: the Kelvin sign takes three bytes and folds to "k",
    // which takes one.
    if (isASCII(a) && isASCII(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
            if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
            if (x != y) return false;
        }
        return true;
    }
    return compareIgnoringCase(a, b) == 0;
}

int compareIgnoringCase(std::string_view a, std::string_view b) {
    // The order is that of the folded UTF-16 code units, not a dictionary order for any language.
    return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT);
}

namespace {

// Grapheme-break classes that break from each other whatever stands around them (Other, Control,
// CR, LF; CR before LF excepted). Every ASCII character is one of them.
bool alwaysBreaks(UChar32 c) {
    if (c < 0x80) return true;
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER:
        case U_GCB_CONTROL:
        case U_GCB_CR:
        case U_GCB_LF:
            return true;
        default:
            return false;
    }
}

// The user-perceived characters of `text` from `from` (a character boundary) to its end. Runs of
// characters whose boundaries need no context are counted directly, eight ASCII bytes at a time;
// only the others go through the break iterator, which `it` holds over the same text.
std::int64_t charactersFrom(std::string_view text, std::size_t from, icu::BreakIterator& it) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::int64_t count = 0;
    std::size_t i = from, iteratorAt = SIZE_MAX;
    constexpr std::uint64_t high = 0x8080808080808080ULL, ones = 0x0101010101010101ULL, cr = 0x0D * ones;
    while (i < n) {
        // Nine ASCII bytes without a CR: the first eight are eight characters.
        if (i + 9 <= n) {
            std::uint64_t w;
            // memcpy reads the word at any alignment. Byte order doesn't matter, since the tests
            // below treat the eight bytes alike.
            std::memcpy(&w, p + i, 8);
            const std::uint64_t x = w ^ cr;
            // The XOR turns a CR byte into zero, and the subtraction then sets the high bit of a
            // zero byte: 0x00 becomes 0xFF, while "a" gives 0x6C, whose bit stays clear. The ninth
            // byte is checked because a combining mark there would belong to the eighth character.
            // CR is kept out because CR LF would be counted twice.
            if (((w & high) | (p[i + 8] & 0x80)) == 0 && ((x - ones) & ~x & high) == 0) {
                count += 8;
                i += 8;
                continue;
            }
        }
        int32_t k = static_cast<int32_t>(i);
        const auto end = static_cast<int32_t>(n);
        UChar32 c, d = U_SENTINEL;
        U8_NEXT(p, k, end, c);
        int32_t after = k;
        if (after < end) U8_NEXT(p, after, end, d);
        // A character can be counted alone only if nothing after it can attach to it, so the next
        // one is examined too. "e" before "x" is counted here; "e" before U+0301 goes to the
        // iterator. An ill-formed sequence, where c or d is negative, goes there as well.
        if (c >= 0 && alwaysBreaks(c) && (static_cast<std::size_t>(k) == n || (d >= 0 && alwaysBreaks(d)))) {
            ++count;
            i = static_cast<std::size_t>(c == '\r' && d == '\n' ? after : k);
            continue;
        }
        // Marks, joiners, Hangul, emoji, invalid bytes: the iterator knows; it goes on from where it is.
        int32_t b = iteratorAt == i ? it.next() : it.following(static_cast<int32_t>(i));
        // Taking the end in place of DONE, which is negative, lets the loop finish.
        if (b == icu::BreakIterator::DONE) b = end;
        ++count;
        i = static_cast<std::size_t>(b);
        iteratorAt = i;
    }
    return count;
}

}  // namespace

GraphemePrefix graphemePrefix(std::string_view text, std::size_t count) {
    // `bytes` starts as the whole length and is replaced only when all `count` characters were
    // found, so a shorter text is kept entire.
    GraphemePrefix out{0, text.size()};
    if (text.empty()) return out;
    // The break iterator counts in 32-bit offsets: a longer text is judged on its first 2 GiB.
    const std::size_t length = std::min<std::size_t>(text.size(), INT32_MAX);
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the caller's bytes without copying them, and the boundaries come back as
    // byte offsets.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(length), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break rules every code point counts as one.
        utext_close(ut);
        // Continuation bytes have the form 10xxxxxx and are left out. "é" is C3 A9: C3 counts, A9
        // doesn't, so the total is one.
        for (unsigned char c : text) out.total += (c & 0xC0) != 0x80;
        return out;
    }
    it->setText(ut, status);
    // Only the first `count` characters go through the iterator; the rest is counted quickly.
    int32_t cutAt = 0;
    std::size_t kept = 0;
    while (kept < count) {
        int32_t b = it->next();
        if (b == icu::BreakIterator::DONE) break;
        cutAt = b;
        ++kept;
    }
    out.total = kept;
    if (kept == count) {
        // For "abc" and a count of 2 the iterator stops at byte 2, the fast count adds the one
        // character left, and the result is total 3, bytes 2.
        out.bytes = static_cast<std::size_t>(cutAt);
        if (static_cast<std::size_t>(cutAt) < length)
            out.total += static_cast<std::size_t>(
                charactersFrom(std::string_view(text.data(), length), static_cast<std::size_t>(cutAt), *it));
    }
    // The iterator reads through the UText, so it goes first.
    it.reset();
    utext_close(ut);
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        // In ASCII only CR LF forms a cluster of two.
        std::size_t n = text.size();
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' && text[i + 1] == '\n') --n;
        return n;
    }
    // With a count of 0 the boundary loop doesn't run, and the whole text goes through the fast
    // count.
    return graphemePrefix(text, 0).total;
}

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    if (isASCII(text)) {
        // ASCII clusters are single bytes, except CR LF which stays one.
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::size_t n = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            out.push_back(text.substr(i, n));
            // The loop adds one itself; this skips the LF of a pair. "a\r\nb" gives three views,
            // of 1, 2 and 1 bytes.
            i += n - 1;
        }
        return out;
    }
    // One character iterator per thread: making one is far dearer than a pass over a line.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (ut) utext_close(ut);
        // Without an iterator the text comes back as one piece, so the views still join up to the
        // input.
        out.push_back(text);
        return out;
    }
    it->setText(ut, status);
    int32_t start = it->first();
    // Each piece starts where the last one ended, leaving no gaps or overlaps. The views are valid
    // only as long as the caller's bytes.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    utext_close(ut);
    return out;
}

bool isWhiteSpace(char32_t c) {
    // Tab to carriage return and U+0085 are control characters by category, so the category test
    // below would miss them.
    if ((c >= 9 && c <= 13) || c == 0x85) return true;
    if (c > 0x10FFFF) return false;
    int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmedWhiteSpace(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t b = 0;
    while (b < n) {
        int32_t k = b;
        UChar32 c;
        U8_NEXT(p, k, n, c);
        if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
        b = k;
    }
    int32_t e = n;
    // The backward pass is bounded by `b`, not by 0. A text of nothing but white space leaves b
    // equal to n, so this loop is skipped and the result is empty.
    while (e > b) {
        int32_t k = e;
        UChar32 c;
        U8_PREV(p, b, k, c);
        if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
        e = k;
    }
    return text.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b));
}

std::string trimmingWhiteSpace(std::string_view text) {
    const std::string_view kept = trimmedWhiteSpace(text);
    // A bad byte stops the trim above; repaired, it is U+FFFD, which is not white space either.
    return toUTF8(unicode(kept));
}

bool isHorizontalSpace(char32_t c) {
    return c == '\t' || (c <= 0x10FFFF && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR);
}

bool hasNumericValue(char32_t c) {
    return c <= 0x10FFFF && u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
}

char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    auto at = static_cast<int32_t>(i);
    UChar32 c;
    // U8_NEXT reads a byte without checking the bound first, so `i` must be less than text.size().
    // It moves on past a bad sequence too, so a caller's loop still advances.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(at);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

CharacterKinds characterKinds(std::string_view cluster) {
    CharacterKinds k;
    if (cluster.empty()) return k;
    std::size_t next = 0;
    const auto first = static_cast<UChar32>(nextCodePoint(cluster, next));
    const bool oneScalar = next == cluster.size();
    const icu::UnicodeString u = unicode(cluster);
    icu::UnicodeString up = u, low = u;
    up.toUpper(icu::Locale::getRoot());
    low.toLower(icu::Locale::getRoot());
    // Case properties belong to single code points, so they are consulted only when the cluster is
    // just one. A longer cluster is judged by its mappings alone.
    const bool cased = oneScalar && u_hasBinaryProperty(first, UCHAR_CASED);
    // Being unchanged by uppercasing isn't enough, as digits are unchanged too; the lowercase form
    // must differ or the code point be cased. "E" with U+0301 passes because lowercasing changes
    // it. "1" is neither upper nor lower, and the titlecase letter "ǅ" changes both ways and is
    // neither as well.
    k.upper = (oneScalar && u_hasBinaryProperty(first, UCHAR_UPPERCASE)) || (up == u && (cased || low != u));
    k.lower = (oneScalar && u_hasBinaryProperty(first, UCHAR_LOWERCASE)) || (low == u && (cased || up != u));
    // Number and letter are judged by the first code point, so marks after a base character don't
    // alter the answer.
    k.numeric = u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    k.letter = u_hasBinaryProperty(first, UCHAR_ALPHABETIC);
    return k;
}

bool isAlphanumeric(char32_t c) {
    if (c > 0x10FFFF) return false;
    constexpr std::uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    // The category becomes a single bit, so one AND tests it against all the letter, mark and
    // number categories.
    return (U_MASK(u_charType(static_cast<UChar32>(c))) & mask) != 0;
}

std::optional<long long> decimalValue(std::string_view digits, long long limit) {
    const auto* p = reinterpret_cast<const uint8_t*>(digits.data());
    const auto n = static_cast<int32_t>(digits.size());
    long long v = 0;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // u_charDigitValue gives -1 for anything but a decimal digit, so "½" is refused although
        // it has a numeric value. Scripts may be mixed within one run.
        int32_t d = c < 0 ? -1 : u_charDigitValue(c);
        if (d < 0) return std::nullopt;
        // Tested before multiplying, so that v * 10 + d can't overflow. With a limit of 255, "255"
        // reaches v = 25 and d = 5, and 25 is not above 250 / 10; for "256" the bound is 249 / 10
        // = 24 and the run is refused.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string groupedInteger(std::int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !format) return std::to_string(value);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(value), text);
    return toUTF8(text);
}

std::string normalizedNFC(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString u = unicode(text);
    // The instance belongs to ICU and is not deleted. If getting it or normalising fails, the
    // repaired text is returned without being composed; otherwise "e" with U+0301 becomes the
    // single "é".
    if (U_SUCCESS(status) && nfc) {
        icu::UnicodeString n = nfc->normalize(u, status);
        if (U_SUCCESS(status)) u = n;
    }
    return toUTF8(u);
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    // A code point takes at least one byte, so the byte count is enough room and the loop doesn't
    // reallocate.
    out.reserve(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(p, i, n, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8(std::u32string_view points) {
    icu::UnicodeString s;
    for (char32_t c : points) s.append(static_cast<UChar32>(c));
    return toUTF8(s);
}

// ---- Regex

struct Regex::Impl {
    // Matchers refer to the pattern they came from. Declared before `idle`, it is destroyed after
    // them.
    std::unique_ptr<icu::RegexPattern> pattern;
    std::mutex lock;  // guards the idle matchers
    std::vector<std::unique_ptr<icu::RegexMatcher>> idle;

    std::unique_ptr<icu::RegexMatcher> take() {
        {
            std::lock_guard guard(lock);
            if (!idle.empty()) {
                auto m = std::move(idle.back());
                idle.pop_back();
                return m;
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        // A new matcher is built outside the lock, so other threads aren't held up by it. The
        // result is null on failure, and callers must check for that.
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(status));
        if (U_FAILURE(status)) m.reset();
        return m;
    }

    // A matcher for one match, given back when the lease ends (pointed at a lasting empty text,
    // as a matcher keeps a reference to its input).
    struct Lease {
        Impl& owner;
        std::unique_ptr<icu::RegexMatcher> matcher;
        ~Lease() {
            // Nothing is given back when take() failed.
            if (!matcher) return;
            static const icu::UnicodeString empty;
            // Done before the matcher enters the pool, so no idle matcher refers to a finished
            // call's input.
            matcher->reset(empty);
            std::lock_guard guard(owner.lock);
            // At most eight stay idle. Beyond that the matcher is destroyed with the lease, so a
            // burst of threads doesn't leave a large pool behind.
            if (owner.idle.size() < 8) owner.idle.push_back(std::move(matcher));
        }
    };
};

std::optional<Regex> Regex::compile(std::string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(unicode(source), 0, parse, status));
    if (U_FAILURE(status) || !p) return std::nullopt;
    // The pattern and its pool live together in one shared object, so copies of a Regex draw on
    // the same matchers.
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::move(p);
    return Regex(std::move(impl));
}

namespace {

// Runs `use(matcher, input)` with a pooled matcher set to `text`; nothing when the text is too long
// for ICU or no matcher could be made.
template <class Use>
auto withMatcher(Regex::Impl& impl, std::string_view text, Use use)
    -> decltype(use(std::declval<icu::RegexMatcher&>(), std::declval<const icu::UnicodeString&>())) {
    // nullopt has to convert to the result of `use`, so the callback must return an optional.
    if (text.size() > INT32_MAX / 2) return std::nullopt;
    Regex::Impl::Lease lease{impl, impl.take()};
    if (!lease.matcher) return std::nullopt;
    const icu::UnicodeString input = unicode(text);
    // The matcher refers to `input` and doesn't copy it, so callbacks must return owned strings
    // and not keep the matcher.
    lease.matcher->reset(input);
    return use(*lease.matcher, input);
}

}  // namespace

std::optional<Regex::Match> Regex::match(std::string_view text, bool anywhere) const {
    return withMatcher(*impl_, text,
                       [&](icu::RegexMatcher& m, const icu::UnicodeString& input) -> std::optional<Match> {
                           UErrorCode status = U_ZERO_ERROR;
                           // lookingAt() must start at the beginning but need not reach the end:
                           // "a" matches "abc" this way, while "b" is found only with find().
                           const bool found = anywhere ? m.find(status) : m.lookingAt(status);
                           if (!found || U_FAILURE(status)) return std::nullopt;
                           Match out;
                           const int32_t groups = m.groupCount();
                           out.groups.reserve(static_cast<std::size_t>(groups) + 1);
                           for (int32_t i = 0; i <= groups; ++i) {
                               // Each group has its own status, so an error on one doesn't make
                               // the later ICU calls do nothing.
                               UErrorCode st = U_ZERO_ERROR;
                               const int32_t start = m.start(i, st);
                               if (U_FAILURE(st) || start < 0) {
                                   // A group that took no part is stored as nothing, which differs
                                   // from one that matched an empty string. "(a)|(b)" on "xb!"
                                   // gives "b", nothing, "b", with "!" after it.
                                   out.groups.emplace_back();
                                   continue;
                               }
                               icu::UnicodeString g = m.group(i, st);
                               if (U_FAILURE(st)) return std::nullopt;
                               out.groups.emplace_back(toUTF8(g));
                           }
                           const int32_t end = m.end(status);
                           if (U_FAILURE(status)) return std::nullopt;
                           // `end` counts UTF-16 units, so the rest is cut from the converted
                           // input; as an offset into the UTF-8 bytes it would be wrong after
                           // non-ASCII text.
                           out.after = toUTF8(input.tempSubString(end));
                           return out;
                       });
}

std::optional<Regex::Match> Regex::find(std::string_view text) const { return match(text, true); }

std::optional<Regex::Match> Regex::matchAtStart(std::string_view text) const { return match(text, false); }

std::optional<std::string> Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    return withMatcher(*impl_, text,
                       [&](icu::RegexMatcher& m, const icu::UnicodeString&) -> std::optional<std::string> {
                           UErrorCode status = U_ZERO_ERROR;
                           // Text without a match comes back as given, bytes and all.
                           if (!m.find(status))
                               return U_FAILURE(status) ? std::nullopt : std::optional(std::string(text));
                           // replaceAll() resets the matcher first, so the match found above is
                           // replaced too: "(a)" with "[$1]" turns "banana" into "b[a]n[a]n[a]".
                           // The result comes from the converted text, so bad bytes outside the
                           // matches are repaired as well.
                           icu::UnicodeString out = m.replaceAll(unicode(replacement), status);
                           if (U_FAILURE(status)) return std::nullopt;
                           return toUTF8(out);
                       });
}

}  // namespace quarn::platform
