#pragma once
// Inside the S3 client: the SigV4 signer and the ListObjectsV2 reader, kept apart so their tests
// can check them against other signers and recorded pages. Not part of the client's interface.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/s3_client.h"

namespace quarn {

// The pieces of one SigV4 signature, for the signer and for checking it against other signers.
namespace S3Signing {

struct Parts {
    std::string timestamp;  // yyyyMMddTHHmmssZ
    std::string hostValue;
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signature;
    std::string authorization;
};

inline constexpr std::string_view emptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The payload hash is signed as given ("UNSIGNED-PAYLOAD" or a body's SHA-256 for uploads).
Parts sigv4(const std::string& method, const std::string& url, const std::string& path,
            const std::string& query, const std::string& accessKey, const std::string& secret,
            const std::string& region, std::chrono::system_clock::time_point date, const std::string& service,
            std::string_view payloadHash = emptyPayloadHash);

// The headers of one signed request without a body: Authorization, x-amz-date,
// x-amz-content-sha256 and Host.
std::map<std::string, std::string> headers(const std::string& method, const std::string& url,
                                           const std::string& path, const std::string& query,
                                           const std::string& accessKey, const std::string& secret,
                                           const std::string& region,
                                           std::chrono::system_clock::time_point date,
                                           const std::string& service);

// The lower-case hexadecimal SHA-256 digest of the bytes.
std::string sha256Hex(std::string_view bytes);
// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ with upper-case hex digits.
std::string encode(std::string_view text);
// Each "/"-separated piece encoded, empty pieces kept.
std::string encodeKey(std::string_view key);
// name=value pairs encoded, sorted by name then value, joined with "&".
std::string encodeQuery(const S3Query& query);

}  // namespace S3Signing

// Reading ListObjectsV2 pages.
namespace ListParser {

struct Page {
    std::vector<S3Object> objects;
    std::vector<std::string> prefixes;
    std::optional<std::string> nextToken;  // only when IsTruncated is exactly "true"
};

// Throws QuarnError::preflight when the page does not parse whole (cut short, not XML).
Page parse(std::string_view xml);
// The text between the first <name> and the next </name>; a plain text search.
std::optional<std::string> tag(std::string_view name, std::string_view text);

}  // namespace ListParser

}  // namespace quarn
