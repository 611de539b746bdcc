/*
 * Composes MySQL protocol messages as byte strings. Integer and string encoders feed the payload
 * builders, packet() puts the header in front, and login() and resultSet() chain whole packets.
 * Multi-byte integers go out lowest byte first. A payload builder's result has no header, so it
 * must pass through packet() with the sequence id due at that point.
 */
#pragma once
// Builds the server's side of a MySQL conversation as bytes, for driving the driver over a
// MemoryTransport in unit tests and the fuzz target. Header-only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test::wire {

// Values up to 250 take one byte; larger ones get a prefix that tells the width, so 251 becomes FC
// FB 00. A leading FB is never produced, which leaves it free as row()'s NULL mark.
inline std::string lenenc(std::uint64_t n) {
    std::string s;
    if (n < 0xFB) {
        s.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        s.push_back('\xFC');
        for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    } else if (n <= 0xFFFFFF) {
        s.push_back('\xFD');
        for (int i = 0; i < 3; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    } else {
        s.push_back('\xFE');
        for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return s;
}
inline std::string lenencStr(const std::string& s) { return lenenc(s.size()) + s; }
inline std::string u16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string u32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// The header is a three-byte payload length and the sequence id: five bytes with id 1 start 05 00
// 00 01. The payload must stay below 16 MiB, as higher length bits are dropped.
inline std::string packet(std::uint8_t seq, const std::string& payload) {
    std::string s;
    s.push_back(static_cast<char>(payload.size() & 0xFF));
    s.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    s.push_back(static_cast<char>((payload.size() >> 16) & 0xFF));
    s.push_back(static_cast<char>(seq));
    return s + payload;
}

// The value is 0x0028AA0D, which handshake() sends in two halves: 0D AA, and later 28 00.
inline constexpr std::uint32_t defaultCaps =
    1 | 4 | 8 | 0x200 | 0x800 | 0x2000 | 0x8000 | (1u << 19) | (1u << 21);
inline const std::string testNonce = "abcdefghijklmnopqrst";

inline std::string handshake(const std::string& plugin = "mysql_native_password",
                             std::uint32_t caps = defaultCaps) {
    std::string p;
    p.push_back(10);
    // The NUL is appended as a character because one written inside the literal would end the
    // string there.
    p += std::string("5.5.5-10.11.0-test") + '\0';
    p += u32(42);
    p += testNonce.substr(0, 8);
    p.push_back(0);
    p += u16(caps & 0xFFFF);
    p.push_back(45);
    p += u16(2);
    p += u16(caps >> 16);
    // Counts the nonce's 20 characters, sent as 8 and 12, plus the closing NUL.
    p.push_back(21);
    p += std::string(10, '\0');
    p += testNonce.substr(8) + '\0';
    p += plugin + '\0';
    return p;
}

inline std::string ok(std::uint64_t affected = 0, std::uint16_t status = 2) {
    return std::string(1, '\0') + lenenc(affected) + lenenc(0) + u16(status) + u16(0);
}
// The explicit length keeps the two zero bytes.
inline std::string eof(std::uint16_t status = 2) { return std::string("\xFE\x00\x00", 3) + u16(status); }
inline std::string err(std::uint16_t code, const std::string& state, const std::string& msg) {
    return "\xFF" + u16(code) + "#" + state + msg;
}
inline std::string column(const std::string& name, const std::string& table = "t", std::uint16_t flags = 0) {
    // 0x0C is the size of the fixed fields after it: 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes.
    return lenencStr("def") + lenencStr("db") + lenencStr(table) + lenencStr(table) + lenencStr(name) +
           lenencStr(name) + "\x0C" + u16(45) + u32(255) + std::string(1, '\xFD') + u16(flags) +
           std::string(1, '\0') + std::string(2, '\0');
}
inline std::string row(const std::vector<std::optional<std::string>>& values) {
    std::string p;
    // NULL is the single byte FB, while an empty string is a zero length byte.
    for (const auto& v : values) p += v ? lenencStr(*v) : std::string("\xFB");
    return p;
}

// The server's side of a login that succeeds at once (no EOF deprecation, no TLS).
inline std::string login() { return packet(0, handshake()) + packet(2, ok()); }

// A text result set answering a query (sequence ids from 1), classic EOF framing.
inline std::string resultSet(const std::vector<std::string>& names,
                             const std::vector<std::vector<std::optional<std::string>>>& rows) {
    // One column and one row use ids 1 to 5: count, column, EOF, row, EOF. Past 255 the id wraps
    // to 0.
    std::uint8_t seq = 1;
    std::string s = packet(seq++, lenenc(names.size()));
    for (const auto& n : names) s += packet(seq++, column(n));
    s += packet(seq++, eof());
    for (const auto& r : rows) s += packet(seq++, row(r));
    s += packet(seq++, eof());
    return s;
}

}  // namespace quarn::test::wire
