#pragma once
// Inside a quoted string the scanners only care about the closing quote and the backslash: this jumps
// sixteen bytes at a time to the first of either (or to the last full block), where the byte-wise
// scan takes over.
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quarn::sql_detail {

inline std::size_t skipToQuoteOrBackslash(const char* d, std::size_t j, std::size_t n, char quote) {
#ifdef __SSE2__
    const __m128i q = _mm_set1_epi8(quote), slash = _mm_set1_epi8('\\');
    while (j + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j));
        int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, slash)));
        if (mask) return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        j += 16;
    }
#endif
    return j;
}

}  // namespace quarn::sql_detail
