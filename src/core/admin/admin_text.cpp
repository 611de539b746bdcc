#include "core/admin/admin_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

#include "core/model/unicode_text.h"

namespace quarn::admin_text {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

UChar32 firstScalar(std::string_view text) {
    if (text.empty()) return U_SENTINEL;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c < 0 ? 0xFFFD : c;
}

bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    if (isASCII(text)) {
        // ASCII clusters are single bytes, except CR LF which stays one.
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::size_t n = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            out.push_back(text.substr(i, n));
            i += n - 1;
        }
        return out;
    }
    // One character iterator per thread: making one is far dearer than a pass over a line.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (ut) utext_close(ut);
        out.push_back(text);
        return out;
    }
    it->setText(ut, status);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    utext_close(ut);
    return out;
}

std::size_t graphemeCount(std::string_view text) { return graphemes(text).size(); }

std::string uppercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString u = unicode(text);
    u.toUpper(icu::Locale::getRoot());
    return utf8(u);
}

std::string lowercased(std::string_view text) { return quarn::lowercased(text); }

bool isWhiteSpace(std::string_view cluster) {
    UChar32 c = firstScalar(cluster);
    return c != U_SENTINEL && u_isUWhiteSpace(c);
}

bool isHorizontalSpace(std::string_view cluster) {
    UChar32 c = firstScalar(cluster);
    return c == '\t' || (c != U_SENTINEL && u_charType(c) == U_SPACE_SEPARATOR);
}

namespace {
template <typename Pred>
std::string_view trimming(std::string_view text, Pred pred) {
    auto clusters = graphemes(text);
    std::size_t first = 0, last = clusters.size();
    while (first < last && pred(clusters[first])) ++first;
    while (last > first && pred(clusters[last - 1])) --last;
    if (first == last) return text.substr(0, 0);
    auto begin = static_cast<std::size_t>(clusters[first].data() - text.data());
    auto end = static_cast<std::size_t>(clusters[last - 1].data() + clusters[last - 1].size() - text.data());
    return text.substr(begin, end - begin);
}
}  // namespace

std::string_view trimmingSpacesAndTabs(std::string_view text) { return trimming(text, isHorizontalSpace); }
std::string_view trimmingWhiteSpace(std::string_view text) { return trimming(text, isWhiteSpace); }

CharacterKinds kinds(std::string_view cluster) {
    CharacterKinds k;
    UChar32 first = firstScalar(cluster);
    if (first == U_SENTINEL) return k;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(cluster.data()), i, static_cast<int32_t>(cluster.size()), c);
    bool oneScalar = static_cast<std::size_t>(i) == cluster.size();
    icu::UnicodeString u = unicode(cluster);
    icu::UnicodeString up = u, low = u;
    up.toUpper(icu::Locale::getRoot());
    low.toLower(icu::Locale::getRoot());
    bool cased = oneScalar && u_hasBinaryProperty(first, UCHAR_CASED);
    k.upper = (oneScalar && u_hasBinaryProperty(first, UCHAR_UPPERCASE)) || (up == u && (cased || low != u));
    k.lower = (oneScalar && u_hasBinaryProperty(first, UCHAR_LOWERCASE)) || (low == u && (cased || up != u));
    k.numeric = u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    k.letter = u_hasBinaryProperty(first, UCHAR_ALPHABETIC);
    return k;
}

}  // namespace quarn::admin_text
