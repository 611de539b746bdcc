/*
 * Builds a password by drawing one character from each of four alphabets, filling up from all of
 * them joined and then shuffling, with `uniform` turning 64-bit draws into indexes at each step.
 * The random source is a parameter, so a fixed sequence of draws gives a repeatable result.
 * `strength` stands apart and rates text by length and variety alone, without looking for words or
 * patterns.
 */
#include "core/admin/passwords.h"

#include <openssl/rand.h>

#include <array>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/admin/account_model.h"
#include "core/admin/admin_text.h"

namespace quarn::UserAdminSQL {
namespace {
constexpr std::array<std::string_view, 4> classes = {"ABCDEFGHJKLMNPQRSTUVWXYZ", "abcdefghijkmnopqrstuvwxyz",
                                                     "23456789", "!#%+-=?@^_~"};
}

std::uint64_t systemRandom() {
    std::uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
        throw std::runtime_error("The system's secure random source failed.");
    return v;
}

// `n` must be above 0, since it is a divisor. With n = 6 the remainder is 4, so the top 4 values
// are redrawn and the accepted count divides evenly by 6; with n = 8 it is 0 and nothing is
// redrawn.
std::uint64_t uniform(std::uint64_t n, const RandomSource& random) {
    // 2^64 mod n values at the top of the range would map to low results once more than the rest.
    const std::uint64_t remainder = (std::numeric_limits<std::uint64_t>::max() % n + 1) % n;
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - remainder;  // last unbiased value
    while (true) {
        std::uint64_t x = random();
        if (remainder == 0 || x <= limit) return x % n;
    }
}

std::string generatePassword(std::int64_t length) { return generatePassword(length, systemRandom); }

std::string generatePassword(std::int64_t length, const RandomSource& random) {
    if (length > maxGeneratedPasswordLength)
        throw UserAdminPlanError("Generated passwords can be at most " +
                                 std::to_string(maxGeneratedPasswordLength) + " characters.");
    std::string pool;
    for (auto c : classes) pool += c;
    std::string out;
    for (auto c : classes) out += c[uniform(c.size(), random)];
    // A short, zero or negative length becomes 8.
    const std::size_t target = static_cast<std::size_t>(length > 8 ? length : 8);
    while (out.size() < target) out += pool[uniform(pool.size(), random)];
    // Without the shuffle the first four places would give away their kinds. The range i + 1 lets
    // a character stay where it is, which an even shuffle needs.
    for (std::size_t i = out.size() - 1; i > 0; --i) std::swap(out[i], out[uniform(i + 1, random)]);
    return out;
}

int strength(std::string_view password) {
    if (password.empty()) return 0;
    auto clusters = admin_text::graphemes(password);
    bool upper = false, lower = false, numeric = false, other = false;
    for (auto c : clusters) {
        auto k = admin_text::kinds(c);
        upper = upper || k.upper;
        lower = lower || k.lower;
        numeric = numeric || k.numeric;
        other = other || (!k.letter && !k.numeric);
    }
    const int kinds = upper + lower + numeric + other;
    const std::size_t n = clusters.size();
    // Length caps the rating: four kinds score 2 at 8 characters, 3 at 12 and 4 at 16.
    if (n < 8) return 1;
    if (n < 12) return std::min(kinds, 2);
    if (n < 16) return std::min(kinds, 3);
    return kinds < 3 ? 2 : kinds;
}

}  // namespace quarn::UserAdminSQL
