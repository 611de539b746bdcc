/*
 * Translates between MySQL packet payloads and structs, and computes the password replies used at
 * login. PayloadReader is a cursor over one payload that checks the remaining length before it
 * consumes a field, so a short packet ends in a protocol error and not in a read past its end. The
 * parse functions walk a reader through the fields in wire order, and sslRequest and
 * handshakeResponse do the reverse with PayloadWriter. The scramble functions build on OpenSSL
 * digests and RSA. Apart from OpenSSL's error queue, the functions share no state between calls.
 */
#include "platform/mysql/protocol.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace quarn::mysql {

Error::Error(Kind kind, std::string message, std::uint16_t code, std::string sqlState)
    : kind_(kind), code_(code), sqlState_(std::move(sqlState)), text_(std::move(message)) {}

// Builds the text shown to users while code and state stay available as separate fields. Code 1064
// with state 42000 gives "ERROR 1064 (42000): " and the message; without a state the parentheses
// are left out.
Error Error::server(std::uint16_t code, std::string sqlState, std::string message) {
    std::string text = sqlState.empty() ? fmt::format("ERROR {}: {}", code, message)
                                        : fmt::format("ERROR {} ({}): {}", code, sqlState, message);
    return Error(Kind::server, std::move(text), code, std::move(sqlState));
}

std::string theServer(std::string_view label) {
    return label.empty() ? std::string("the MySQL server") : fmt::format("the MySQL server at {}", label);
}

namespace {
// For messages that start with the result of theServer. Changes a leading ASCII letter only,
// independent of the locale.
std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}
[[noreturn]] void malformed(std::string_view server, const char* what) {
    throw Error(Error::Kind::protocol, fmt::format("Malformed packet from {}: {}.", theServer(server), what));
}
}  // namespace

// ---- PayloadReader

void PayloadReader::malformed(const char* what) const { mysql::malformed(server_, what); }

void PayloadReader::need(std::size_t n) const {
    // Compares with what is left instead of computing pos_ + n, which could overflow for a huge n.
    // pos_ never passes the end of the data, so the subtraction cannot wrap.
    if (n > data_.size() - pos_) malformed("the packet is shorter than its fields");
}
std::uint8_t PayloadReader::peek() const {
    need(1);
    return data_[pos_];
}
std::uint8_t PayloadReader::u8() {
    need(1);
    return data_[pos_++];
}
std::uint16_t PayloadReader::u16() {
    need(2);
    std::uint16_t v = data_[pos_] | (data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}
std::uint32_t PayloadReader::u24() {
    need(3);
    std::uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (data_[pos_ + 2] << 16);
    pos_ += 3;
    return v;
}
std::uint32_t PayloadReader::u32() {
    need(4);
    std::uint32_t v = std::uint32_t(data_[pos_]) | (std::uint32_t(data_[pos_ + 1]) << 8) |
                      (std::uint32_t(data_[pos_ + 2]) << 16) | (std::uint32_t(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return v;
}
std::uint64_t PayloadReader::u64() {
    // Two separate statements fix the order of the reads: the low half comes first on the wire.
    std::uint64_t lo = u32();
    std::uint64_t hi = u32();
    return lo | (hi << 32);
}
// Values below 0xFB are the byte itself; 0xFC, 0xFD and 0xFE announce 2, 3 or 8 more bytes, lowest
// first. FC 2C 01 gives 0x012C = 300. 0xFB and 0xFF are no integers, so a caller that allows NULL
// must peek for 0xFB first.
std::uint64_t PayloadReader::lenenc() {
    std::uint8_t b = u8();
    if (b < 0xFB) return b;
    switch (b) {
        case 0xFC:
            return u16();
        case 0xFD:
            return u24();
        case 0xFE:
            return u64();
        default:
            malformed("an invalid length-encoded integer");
    }
}
std::string_view PayloadReader::bytes(std::size_t n) {
    need(n);
    std::string_view s(reinterpret_cast<const char*>(data_.data()) + pos_, n);
    pos_ += n;
    return s;
}
std::string_view PayloadReader::lenencString() {
    std::uint64_t n = lenenc();
    // Compared while still 64 bits wide. Cast first, a huge length could shrink to a plausible one
    // where size_t has 32 bits.
    if (n > remaining()) malformed("a string longer than its packet");
    return bytes(static_cast<std::size_t>(n));
}
// A missing terminator is accepted, and the string then runs to the end of the payload. The result
// is a view into the payload, without the NUL.
std::string_view PayloadReader::nulString() {
    const char* start = reinterpret_cast<const char*>(data_.data()) + pos_;
    std::size_t n = 0;
    while (pos_ + n < data_.size() && data_[pos_ + n] != 0) ++n;
    std::string_view s(start, n);
    pos_ += n;
    if (pos_ < data_.size()) ++pos_;  // the NUL
    return s;
}
std::string_view PayloadReader::rest() { return bytes(remaining()); }
void PayloadReader::skip(std::size_t n) {
    need(n);
    pos_ += n;
}

// ---- PayloadWriter

void PayloadWriter::u16(std::uint16_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
}
void PayloadWriter::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8((v >> (8 * i)) & 0xFF);
}
// Picks the shortest form that PayloadReader::lenenc reads back: 250 is the byte FA, 251 becomes
// FC FB 00, and 65536 becomes FD 00 00 01.
void PayloadWriter::lenenc(std::uint64_t v) {
    if (v < 0xFB) {
        u8(static_cast<std::uint8_t>(v));
    } else if (v <= 0xFFFF) {
        u8(0xFC);
        u16(static_cast<std::uint16_t>(v));
    } else if (v <= 0xFFFFFF) {
        u8(0xFD);
        for (int i = 0; i < 3; ++i) u8((v >> (8 * i)) & 0xFF);
    } else {
        u8(0xFE);
        for (int i = 0; i < 8; ++i) u8((v >> (8 * i)) & 0xFF);
    }
}

// ---- packets

Handshake parseHandshake(std::span<const std::uint8_t> payload, std::string_view server) {
    PayloadReader r(payload, server);
    Handshake h;
    // A server may refuse the client at once, for example when it has too many connections, and
    // then sends an error packet in place of the greeting.
    if (!r.atEnd() && r.peek() == 0xFF) throw parseERR(payload, server);
    h.protocolVersion = r.u8();
    if (h.protocolVersion != 10)
        throw Error(Error::Kind::protocol,
                    fmt::format("{} speaks protocol version {}; only version 10 is supported.",
                                capitalized(theServer(server)), h.protocolVersion));
    h.serverVersion = std::string(r.nulString());
    h.connectionID = r.u32();
    std::string nonce(r.bytes(8));
    r.skip(1);
    h.capabilities = r.u16();
    // A greeting may end after the low half of the capabilities. The nonce is then just its first
    // 8 bytes, and authPlugin stays empty.
    if (r.atEnd()) {
        h.nonce = nonce;
        return h;
    }
    h.charset = r.u8();
    h.status = r.u16();
    // The upper 16 bits must be merged before the flags are tested below: a low half of 0xFFFF and
    // a high half of 0x0008 give 0x0008FFFF.
    h.capabilities |= std::uint32_t(r.u16()) << 16;
    std::uint8_t authLen = r.u8();
    r.skip(10);
    if (h.capabilities & cap::secureConnection) {
        // The announced length covers both pieces. With 21, the second has max(13, 21 - 8) = 13
        // bytes; its closing NUL is dropped, leaving 8 + 12 = 20 bytes of nonce. The cap at the
        // remaining bytes lets a shorter greeting through.
        std::size_t n = std::max<int>(13, int(authLen) - 8);
        n = std::min(n, r.remaining());
        std::string_view part2 = r.bytes(n);
        if (!part2.empty() && part2.back() == '\0') part2.remove_suffix(1);
        nonce += part2;
    }
    if (h.capabilities & cap::pluginAuth) h.authPlugin = std::string(r.nulString());
    h.nonce = std::move(nonce);
    return h;
}

// These 4 + 4 + 1 + 23 = 32 bytes are laid out like the start of handshakeResponse, which is sent
// in full after the TLS upgrade. A change to one layout has to be made in the other.
std::vector<std::uint8_t> sslRequest(std::uint32_t capabilities) {
    PayloadWriter w;
    w.u32(capabilities);
    w.u32(maxPacketSize);
    w.u8(utf8mb4GeneralCI);
    w.zeros(23);
    return w.data();
}

std::vector<std::uint8_t> handshakeResponse(const HandshakeResponse& r) {
    PayloadWriter w;
    w.u32(r.capabilities);
    w.u32(maxPacketSize);
    w.u8(utf8mb4GeneralCI);
    w.zeros(23);
    w.nulString(r.user);
    // The capability flags tell the server which fields follow and in what form, so each optional
    // field is written under the flag that announces it. The plain form has a single length byte,
    // hence the cut at 255; the scrambles of 20 or 32 bytes stay well below it.
    if (r.capabilities & cap::pluginAuthLenencData) {
        w.lenencString(r.authResponse);
    } else {
        w.u8(static_cast<std::uint8_t>(std::min<std::size_t>(r.authResponse.size(), 255)));
        w.bytes(std::string_view(r.authResponse).substr(0, 255));
    }
    if (r.capabilities & cap::connectWithDB) w.nulString(r.database);
    if (r.capabilities & cap::pluginAuth) w.nulString(r.authPlugin);
    return w.data();
}

// Skips the header byte without testing it, so it also serves for the 0xFE packet that ends a
// result set under deprecateEOF.
OKPacket parseOK(std::span<const std::uint8_t> payload, std::string_view server) {
    PayloadReader r(payload, server);
    r.u8();
    OKPacket ok;
    ok.affectedRows = r.lenenc();
    ok.lastInsertID = r.lenenc();
    if (r.remaining() >= 4) {
        ok.status = r.u16();
        ok.warnings = r.u16();
    }
    if (!r.atEnd()) {
        // Info text: length-encoded in the 4.1 protocol; tolerate a bare rest.
        std::size_t save = r.remaining();
        try {
            ok.info = std::string(r.lenencString());
        } catch (const Error&) {
            // The failed attempt has moved the reader, so a new one starts where the text began.
            // For a bare "Rows matched", the "R" is read as length 82, which exceeds the 11 bytes
            // left, and the fallback then takes all 12 characters.
            PayloadReader again(payload.subspan(payload.size() - save), server);
            ok.info = std::string(again.rest());
        }
    }
    return ok;
}

// Returns the error for the caller to throw. A payload too short for its code throws a protocol
// error from here instead, which Connection::query treats as a broken stream.
Error parseERR(std::span<const std::uint8_t> payload, std::string_view server) {
    PayloadReader r(payload, server);
    r.u8();
    std::uint16_t code = r.u16();
    std::string state;
    // The "#" marks a five-character SQL state. It is optional, and without it the message follows
    // the code directly.
    if (!r.atEnd() && r.peek() == '#') {
        r.u8();
        state = std::string(r.bytes(std::min<std::size_t>(5, r.remaining())));
    }
    return Error::server(code, std::move(state), std::string(r.rest()));
}

std::uint16_t parseEOFStatus(std::span<const std::uint8_t> payload, std::string_view server) {
    PayloadReader r(payload, server);
    r.u8();
    // A packet without these fields yields 0, which the caller takes as no further results. Here
    // the warning count comes before the status, the other way round from parseOK.
    if (r.remaining() < 4) return 0;
    r.u16();
    return r.u16();
}

ColumnDefinition parseColumnDefinition(std::span<const std::uint8_t> payload, std::string_view server) {
    PayloadReader r(payload, server);
    ColumnDefinition c;
    c.catalog = r.lenencString();
    c.schema = r.lenencString();
    c.table = r.lenencString();
    c.orgTable = r.lenencString();
    c.name = r.lenencString();
    c.orgName = r.lenencString();
    std::uint64_t fixed = r.lenenc();
    // The fixed fields below take 2 + 4 + 1 + 2 + 1 = 10 bytes. A larger announced size is
    // accepted, and what follows those 10 bytes is not read.
    if (fixed < 10) r.malformed("a column definition without its fixed fields");
    c.charset = r.u16();
    c.length = r.u32();
    c.type = r.u8();
    c.flags = r.u16();
    c.decimals = r.u8();
    return c;
}

// ---- scrambles

namespace {
// Hashes a followed by b as one message and returns the raw bytes, not hex: 20 for SHA-1 and 32
// for SHA-256.
std::string digest(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
        throw Error(Error::Kind::auth, "Could not compute a password digest.");
    return std::string(reinterpret_cast<char*>(out), len);
}
std::string sha1(std::string_view a, std::string_view b = {}) { return digest(EVP_sha1(), a, b); }
std::string sha256(std::string_view a, std::string_view b = {}) { return digest(EVP_sha256(), a, b); }
// Repeats b when it is shorter than a: with a 20-byte b, byte 20 of a meets b[0] again. b must not
// be empty, because the index is taken modulo its size.
std::string xorInto(std::string a, std::string_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i % b.size()]);
    return a;
}
// Reports the oldest queued error and clears the rest, so they do not turn up in the message of a
// later failure.
std::string opensslError() {
    unsigned long e = ERR_get_error();
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}
}  // namespace

// Computes SHA1(password) XOR SHA1(nonce + SHA1(SHA1(password))). The server stores the double
// hash, so it can undo the XOR, hash the result once more and compare. An empty password is
// answered with an empty reply, not with the hash of an empty text.
std::string nativePasswordScramble(std::string_view password, std::string_view nonce) {
    if (password.empty()) return {};
    std::string h1 = sha1(password);
    std::string h2 = sha1(h1);
    return xorInto(h1, sha1(nonce.substr(0, 20), h2));
}

std::string cachingSha2Scramble(std::string_view password, std::string_view nonce) {
    if (password.empty()) return {};
    std::string h1 = sha256(password);
    std::string h2 = sha256(h1);
    // Here the double hash comes before the nonce, the reverse of the native scramble. With the
    // order swapped, the server would reject the password.
    return xorInto(h1, sha256(h2, nonce.substr(0, 20)));
}

std::string rsaEncryptPassword(std::string_view password, std::string_view nonce, std::string_view pem,
                               std::string_view server) {
    // xorInto divides by the length of the nonce, so an empty one has to be caught before it gets
    // there.
    if (nonce.empty())
        throw Error(Error::Kind::auth,
                    fmt::format("{} sent an empty authentication nonce.", capitalized(theServer(server))));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key) {
        ERR_clear_error();
        throw Error(Error::Kind::auth, fmt::format("{} sent a public key that could not be read.",
                                                   capitalized(theServer(server))));
    }
    std::string plain(password);
    // The NUL is part of the encrypted text and is XORed along with the password. A password of 24
    // characters makes 25 bytes, so the 20-byte nonce starts over after byte 19.
    plain.push_back('\0');
    plain = xorInto(std::move(plain), nonce.substr(0, 20));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    std::size_t outLen = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, reinterpret_cast<const unsigned char*>(plain.data()),
                         plain.size()) <= 0)
        throw Error(Error::Kind::auth, fmt::format("The public key of {} could not be used: {}.",
                                                   theServer(server), opensslError()));
    std::string out(outLen, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                         reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) <= 0)
        throw Error(Error::Kind::auth, fmt::format("The public key of {} could not be used: {}.",
                                                   theServer(server), opensslError()));
    out.resize(outLen);
    OPENSSL_cleanse(plain.data(), plain.size());
    return out;
}

}  // namespace quarn::mysql
