/*
 * Parses, generates, prints and hashes 16-byte UUIDs. Text is accepted in either letter case but
 * written to JSON in upper case, so an id read in lower case is stored differently while comparing
 * the same.
 */
#include "core/model/uuid.h"

#include <openssl/rand.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quarn {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string format(const UUID& id, const char* digits) {
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4
        // hyphens fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[id.bytes[i] >> 4]);
        out.push_back(digits[id.bytes[i] & 0xF]);
    }
    return out;
}
}  // namespace

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UUID id;
    std::size_t b = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        // i + 1 stays in range and never meets a hyphen position, because each group has an even
        // number of digits; the last pair starts at 34.
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return id;
}

UUID UUID::random() {
    UUID id;
    if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1)
        throw std::runtime_error("The system random generator failed.");
    // Only the top bits are replaced: 0xA7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes
    // 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::string UUID::uuidString() const { return format(*this, "0123456789ABCDEF"); }
std::string UUID::lowercased() const { return format(*this, "0123456789abcdef"); }

void to_json(nlohmann::json& j, const UUID& id) { j = id.uuidString(); }

void from_json(const nlohmann::json& j, UUID& id) {
    auto parsed = UUID::parse(j.get<std::string>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "invalid UUID: " + j.get<std::string>(), &j);
    id = *parsed;
}

}  // namespace quarn

std::size_t std::hash<quarn::UUID>::operator()(const quarn::UUID& id) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    // Multiplying one half keeps ids with two equal halves from all cancelling to zero, as a plain
    // XOR would. The halves are read in the machine's byte order, so the hash is not a portable
    // value to store.
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}
