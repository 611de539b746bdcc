/*
 * Derives the feature flags by comparing the first number triple in the version text with a
 * threshold for each flag. The constructor decides the server family first, because MariaDB and
 * MySQL number their releases separately and the same triple means different features.
 */
#include "core/admin/capabilities.h"

#include <array>
#include <charconv>
#include <vector>

#include "platform/unicode_text.h"

namespace quarn {
namespace {

// Compared member by member in declaration order, so 5.7.10 ranks above 5.7.6, which a text
// comparison would reverse.
struct Triple {
    long long major = 8, minor = 0, patch = 0;
    auto operator<=>(const Triple&) const = default;
};

// The first run of digits and dots, read as up to three numbers.
Triple versionTriple(std::string_view text) {
    std::size_t start = text.find_first_of("0123456789.");
    std::vector<long long> numbers;
    if (start != std::string_view::npos) {
        std::size_t end = text.find_first_not_of("0123456789.", start);
        std::string_view run =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t pos = 0;
        // A trailing dot leaves `pos` equal to the size; substr accepts that and gives an empty
        // piece, which is skipped.
        while (pos <= run.size()) {
            std::size_t dot = run.find('.', pos);
            std::string_view piece =
                run.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
            if (!piece.empty()) {
                long long v = 0;
                auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
                if (ec == std::errc() && ptr == piece.data() + piece.size()) numbers.push_back(v);
            }
            if (dot == std::string_view::npos) break;
            pos = dot + 1;
        }
    }
    // Missing numbers keep the defaults: "10.4" reads as 10.4.0, and text without digits as 8.0.0,
    // which turns roles on but leaves comments off, since they need 8.0.21.
    Triple t;
    if (numbers.size() > 0) t.major = numbers[0];
    if (numbers.size() > 1) t.minor = numbers[1];
    if (numbers.size() > 2) t.patch = numbers[2];
    return t;
}

}  // namespace

UserAdminCapabilities::UserAdminCapabilities(std::string_view version) {
    isMariaDB = platform::lowercased(version).find("mariadb") != std::string::npos;
    Triple v = versionTriple(version);
    if (isMariaDB) {
        roles = false;
        comment = false;
        accountLock = v >= Triple{10, 4, 2};
        passwordExpiry = v >= Triple{10, 4, 3};
        defaultPlugin = "mysql_native_password";
    } else {
        roles = v >= Triple{8, 0, 0};
        comment = v >= Triple{8, 0, 21};
        accountLock = v >= Triple{5, 7, 6};
        passwordExpiry = v >= Triple{5, 7, 4};
        defaultPlugin = v >= Triple{8, 0, 4} ? "caching_sha2_password" : "mysql_native_password";
    }
}

}  // namespace quarn
