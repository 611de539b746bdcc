/*
 * Wraps the platform Unicode calls and builds trimming and scalar counting on top of them. Both
 * trims share one template that walks whole grapheme clusters and takes the white-space test as
 * its predicate, so a base character and its combining marks are kept or dropped together.
 * Returned views point into the caller's text and last only as long as it does.
 */
#include "core/admin/admin_text.h"

#include "platform/unicode_text.h"

namespace quarn::admin_text {
namespace {

// The first code point of a cluster; none for an empty one.
std::optional<char32_t> firstScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    return platform::nextCodePoint(text, i);
}

template <typename Pred>
std::string_view trimming(std::string_view text, Pred pred) {
    auto clusters = graphemes(text);
    std::size_t first = 0, last = clusters.size();
    while (first < last && pred(clusters[first])) ++first;
    while (last > first && pred(clusters[last - 1])) --last;
    if (first == last) return text.substr(0, 0);
    // The clusters are views into `text`, so pointer differences are byte offsets: for "\t a b "
    // they are 2 and 5, which leaves "a b".
    auto begin = static_cast<std::size_t>(clusters[first].data() - text.data());
    auto end = static_cast<std::size_t>(clusters[last - 1].data() + clusters[last - 1].size() - text.data());
    return text.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string_view> graphemes(std::string_view text) { return platform::graphemes(text); }

std::size_t graphemeCount(std::string_view text) { return platform::graphemeCount(text); }

std::size_t scalarCount(std::string_view text) {
    std::size_t n = 0;
    // nextCodePoint moves `i` past what it read, so the loop's own step only counts.
    for (std::size_t i = 0; i < text.size(); ++n) platform::nextCodePoint(text, i);
    return n;
}

std::string uppercased(std::string_view text) { return platform::uppercased(text); }

std::string lowercased(std::string_view text) { return platform::lowercased(text); }

bool isWhiteSpace(std::string_view cluster) {
    auto c = firstScalar(cluster);
    return c && platform::isWhiteSpace(*c);
}

bool isHorizontalSpace(std::string_view cluster) {
    auto c = firstScalar(cluster);
    return c && platform::isHorizontalSpace(*c);
}

std::string_view trimmingSpacesAndTabs(std::string_view text) { return trimming(text, isHorizontalSpace); }
std::string_view trimmingWhiteSpace(std::string_view text) { return trimming(text, isWhiteSpace); }

CharacterKinds kinds(std::string_view cluster) {
    const auto k = platform::characterKinds(cluster);
    return {k.upper, k.lower, k.numeric, k.letter};
}

}  // namespace quarn::admin_text
