#include "platform/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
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

std::string lowercased(std::string_view text) { return toUTF8(unicode(text).toLower(icu::Locale::getRoot())); }

std::string uppercased(std::string_view text) {
    // Keywords and identifiers are nearly always ASCII: map those without a round trip through UTF-16.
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
    return t.foldCase().indexOf(n.foldCase()) >= 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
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
    return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT);
}

GraphemePrefix graphemePrefix(std::string_view text, std::size_t count) {
    GraphemePrefix out{0, text.size()};
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break rules every code point counts as one.
        utext_close(ut);
        for (unsigned char c : text) out.total += (c & 0xC0) != 0x80;
        return out;
    }
    it->setText(ut, status);
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        ++out.total;
        if (out.total == count) out.bytes = static_cast<std::size_t>(b);
    }
    it.reset();
    utext_close(ut);
    if (count == 0) out.bytes = 0;
    return out;
}

std::size_t graphemeCount(std::string_view text) { return graphemePrefix(text, 0).total; }

bool isWhiteSpace(char32_t c) {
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

bool isAlphanumeric(char32_t c) {
    if (c > 0x10FFFF) return false;
    constexpr std::uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_MASK(u_charType(static_cast<UChar32>(c))) & mask) != 0;
}

std::optional<long long> decimalValue(std::string_view digits, long long limit) {
    const auto* p = reinterpret_cast<const uint8_t*>(digits.data());
    const auto n = static_cast<int32_t>(digits.size());
    long long v = 0;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        int32_t d = c < 0 ? -1 : u_charDigitValue(c);
        if (d < 0) return std::nullopt;
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string groupedInteger(std::int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !format) return std::to_string(value);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(value), text);
    return toUTF8(text);
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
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
            if (!matcher) return;
            static const icu::UnicodeString empty;
            matcher->reset(empty);
            std::lock_guard guard(owner.lock);
            if (owner.idle.size() < 8) owner.idle.push_back(std::move(matcher));
        }
    };
};

std::optional<Regex> Regex::compile(std::string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(unicode(source), 0, parse, status));
    if (U_FAILURE(status) || !p) return std::nullopt;
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::move(p);
    return Regex(std::move(impl));
}

namespace {

// Runs `use(matcher, input)` with a pooled matcher set to `text`; nothing when the text is too long
// for ICU or no matcher could be made.
template <class Use>
auto withMatcher(Regex::Impl& impl, std::string_view text, Use use) -> decltype(use(
    std::declval<icu::RegexMatcher&>(), std::declval<const icu::UnicodeString&>())) {
    if (text.size() > INT32_MAX / 2) return std::nullopt;
    Regex::Impl::Lease lease{impl, impl.take()};
    if (!lease.matcher) return std::nullopt;
    const icu::UnicodeString input = unicode(text);
    lease.matcher->reset(input);
    return use(*lease.matcher, input);
}

}  // namespace

std::optional<Regex::Match> Regex::match(std::string_view text, bool anywhere) const {
    return withMatcher(*impl_, text, [&](icu::RegexMatcher& m, const icu::UnicodeString& input) -> std::optional<Match> {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = anywhere ? m.find(status) : m.lookingAt(status);
        if (!found || U_FAILURE(status)) return std::nullopt;
        Match out;
        const int32_t groups = m.groupCount();
        out.groups.reserve(static_cast<std::size_t>(groups) + 1);
        for (int32_t i = 0; i <= groups; ++i) {
            UErrorCode st = U_ZERO_ERROR;
            const int32_t start = m.start(i, st);
            if (U_FAILURE(st) || start < 0) {
                out.groups.emplace_back();
                continue;
            }
            icu::UnicodeString g = m.group(i, st);
            if (U_FAILURE(st)) return std::nullopt;
            out.groups.emplace_back(toUTF8(g));
        }
        const int32_t end = m.end(status);
        if (U_FAILURE(status)) return std::nullopt;
        out.after = toUTF8(input.tempSubString(end));
        return out;
    });
}

std::optional<Regex::Match> Regex::find(std::string_view text) const { return match(text, true); }

std::optional<Regex::Match> Regex::matchAtStart(std::string_view text) const { return match(text, false); }

std::optional<std::string> Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    return withMatcher(*impl_, text, [&](icu::RegexMatcher& m, const icu::UnicodeString&) -> std::optional<std::string> {
        UErrorCode status = U_ZERO_ERROR;
        // Text without a match comes back as given, bytes and all.
        if (!m.find(status)) return U_FAILURE(status) ? std::nullopt : std::optional(std::string(text));
        icu::UnicodeString out = m.replaceAll(unicode(replacement), status);
        if (U_FAILURE(status)) return std::nullopt;
        return toUTF8(out);
    });
}

}  // namespace quarn::platform
