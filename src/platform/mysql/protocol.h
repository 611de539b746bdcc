#pragma once
// The MySQL client/server wire format: packet payload reading and writing, the handshake,
// OK/ERR/EOF packets, column definitions and the authentication scrambles. Pure functions over
// bytes; every parser throws mysql::Error (kind protocol) on a short or malformed payload, naming
// the server (its label) the bytes came from.
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::mysql {

// A failure of the driver. Server errors carry the server's error number and SQL state, and their
// text reads "ERROR 1045 (28000): Access denied …"; the other kinds name the server they concern
// ("the MySQL server at host:port", or at its socket path).
class Error : public std::exception {
  public:
    enum class Kind { server, connect, protocol, closed, tls, auth, timeout };
    Error(Kind kind, std::string message, std::uint16_t code = 0, std::string sqlState = {});
    static Error server(std::uint16_t code, std::string sqlState, std::string message);

    Kind kind() const noexcept { return kind_; }
    std::uint16_t code() const noexcept { return code_; }
    const std::string& sqlState() const noexcept { return sqlState_; }
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& description() const noexcept { return text_; }

  private:
    Kind kind_;
    std::uint16_t code_;
    std::string sqlState_;
    std::string text_;
};

// How a message names the server: "the MySQL server at " + its label; just "the MySQL server"
// when the label is empty (the parsers below used on bytes of no particular server).
std::string theServer(std::string_view label);

namespace cap {
inline constexpr std::uint32_t longPassword = 1;
inline constexpr std::uint32_t longFlag = 4;
inline constexpr std::uint32_t connectWithDB = 8;
inline constexpr std::uint32_t protocol41 = 0x200;
inline constexpr std::uint32_t ssl = 0x800;
inline constexpr std::uint32_t transactions = 0x2000;
inline constexpr std::uint32_t secureConnection = 0x8000;
inline constexpr std::uint32_t multiStatements = 1u << 16;
inline constexpr std::uint32_t multiResults = 1u << 17;
inline constexpr std::uint32_t pluginAuth = 1u << 19;
inline constexpr std::uint32_t pluginAuthLenencData = 1u << 21;
inline constexpr std::uint32_t deprecateEOF = 1u << 24;
}  // namespace cap

inline constexpr std::uint16_t serverMoreResultsExist = 0x0008;
inline constexpr std::uint8_t utf8mb4GeneralCI = 45;
inline constexpr std::uint32_t maxPacketSize = 1u << 24;

// Reads fields from one packet payload; every read checks the bounds. `server` is the label of the
// server that sent it, for the error texts.
class PayloadReader {
  public:
    explicit PayloadReader(std::span<const std::uint8_t> data, std::string_view server)
        : data_(data), server_(server) {}
    bool atEnd() const { return pos_ >= data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::uint8_t peek() const;
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u24();
    std::uint32_t u32();
    std::uint64_t u64();
    std::uint64_t lenenc();
    std::string_view bytes(std::size_t n);
    std::string_view lenencString();
    std::string_view nulString();  // up to a NUL (consumed); the rest when there is none
    std::string_view rest();
    void skip(std::size_t n);
    // Throws the malformed-packet error naming the server.
    [[noreturn]] void malformed(const char* what) const;

  private:
    void need(std::size_t n) const;
    std::span<const std::uint8_t> data_;
    std::string_view server_;
    std::size_t pos_ = 0;
};

// Builds a packet payload.
class PayloadWriter {
  public:
    void u8(std::uint8_t v) { buf_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void lenenc(std::uint64_t v);
    void bytes(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }
    void lenencString(std::string_view s) {
        lenenc(s.size());
        bytes(s);
    }
    void nulString(std::string_view s) {
        bytes(s);
        u8(0);
    }
    void zeros(std::size_t n) { buf_.insert(buf_.end(), n, 0); }
    const std::vector<std::uint8_t>& data() const { return buf_; }

  private:
    std::vector<std::uint8_t> buf_;
};

struct Handshake {
    std::uint8_t protocolVersion = 0;
    std::string serverVersion;
    std::uint32_t connectionID = 0;
    std::string nonce;  // the scramble, without its trailing NUL
    std::uint32_t capabilities = 0;
    std::uint8_t charset = 0;
    std::uint16_t status = 0;
    std::string authPlugin;
};
Handshake parseHandshake(std::span<const std::uint8_t> payload, std::string_view server);

struct HandshakeResponse {
    std::uint32_t capabilities = 0;
    std::string user;
    std::string authResponse;
    std::string database;  // sent only with cap::connectWithDB
    std::string authPlugin;
};
std::vector<std::uint8_t> sslRequest(std::uint32_t capabilities);
std::vector<std::uint8_t> handshakeResponse(const HandshakeResponse& r);

struct OKPacket {
    std::uint64_t affectedRows = 0;
    std::uint64_t lastInsertID = 0;
    std::uint16_t status = 0;
    std::uint16_t warnings = 0;
    std::string info;
};
// `payload` starts with 0x00 (or 0xFE for an OK that ends a result with deprecated EOF).
OKPacket parseOK(std::span<const std::uint8_t> payload, std::string_view server);
// `payload` starts with 0xFF.
Error parseERR(std::span<const std::uint8_t> payload, std::string_view server);
// An EOF packet (0xFE, shorter than 9 bytes): its status flags.
std::uint16_t parseEOFStatus(std::span<const std::uint8_t> payload, std::string_view server);

struct ColumnDefinition {
    std::string catalog;
    std::string schema;
    std::string table;
    std::string orgTable;
    std::string name;
    std::string orgName;
    std::uint16_t charset = 0;
    std::uint32_t length = 0;
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::uint8_t decimals = 0;
    bool operator==(const ColumnDefinition&) const = default;
};
inline constexpr std::uint16_t primaryKeyFlag = 2;
ColumnDefinition parseColumnDefinition(std::span<const std::uint8_t> payload, std::string_view server);

// Scrambles of the two password plugins; an empty password gives an empty response.
std::string nativePasswordScramble(std::string_view password, std::string_view nonce);
std::string cachingSha2Scramble(std::string_view password, std::string_view nonce);
// RSA-OAEP of (password ‖ NUL) XOR the nonce repeated, with the server's PEM public key.
std::string rsaEncryptPassword(std::string_view password, std::string_view nonce, std::string_view pem,
                               std::string_view server);

}  // namespace quarn::mysql
