#pragma once
// Proposing random passwords that mix four kinds of character without look-alikes (I, O, l, 0, 1),
// drawn from the operating system's secure random source without modulo bias, and rating any
// password from 0 to 4. Safe from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quarn::UserAdminSQL {

inline constexpr std::int64_t maxGeneratedPasswordLength = 256;

// 64 random bits per call.
using RandomSource = std::function<std::uint64_t()>;
// OpenSSL's generator; throws std::runtime_error when it fails.
std::uint64_t systemRandom();

// At least 8 characters and one of each kind; a length over maxGeneratedPasswordLength throws
// UserAdminPlanError.
std::string generatePassword(std::int64_t length);
std::string generatePassword(std::int64_t length, const RandomSource& random);
// A uniform choice in 0..<n: draws in the remainder that would favour low values are drawn again.
std::uint64_t uniform(std::uint64_t n, const RandomSource& random);

int strength(std::string_view password);

}  // namespace quarn::UserAdminSQL
