#pragma once
// Figures every benchmark may print: the median of its rounds and this process's peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace quarn::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The largest resident memory of this process so far, in KiB.
inline long peakKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace quarn::bench
