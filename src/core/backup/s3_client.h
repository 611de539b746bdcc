#pragma once
// Signed requests (AWS Signature Version 4) to the bucket of one CloudTarget: reachability check,
// listing, existence test, read, delete, delete under a prefix. It uploads only small bookkeeping
// objects (a run's reservation of its dump prefix); dumps are uploaded by MySQL Shell. An immutable
// value, safe to copy and to use from several threads at once; it keeps no state between requests.
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/cloud_target.h"
#include "platform/http.h"

namespace quarn {

struct S3Object {
    std::string key;
    std::int64_t size = 0;
    bool operator==(const S3Object&) const = default;
};

struct S3Listing {
    std::vector<S3Object> objects;
    std::vector<std::string> prefixes;
};

using S3Query = std::vector<std::pair<std::string, std::string>>;

class S3Client {
  public:
    // A reply outside 200-299: its status code and body.
    class S3Error : public std::exception {
      public:
        S3Error(int code, std::string body);
        int code() const noexcept { return code_; }
        const std::string& body() const noexcept { return body_; }
        // "Cloud storage said CODE: " + the Message, else the Code, else the first 200 characters.
        const char* what() const noexcept override { return description_.c_str(); }

      private:
        int code_;
        std::string body_;
        std::string description_;
    };

    // Without a secret, the target's secret is read from the keychain. Throws QuarnError::preflight
    // when the target is not set up or the secret is missing or empty.
    explicit S3Client(CloudTarget target, std::optional<std::string> secret = std::nullopt,
                      std::stop_token cancel = {});

    const CloudTarget& target() const { return target_; }

    void check() const;
    bool exists(const std::string& key) const;
    // Every page of ListObjectsV2; objects and common prefixes in page order.
    S3Listing list(const std::string& prefix,
                   const std::optional<std::string>& delimiter = std::nullopt) const;
    std::string get(const std::string& key) const;
    void deleteObject(const std::string& key) const;
    // Lists everything under the prefix and deletes it, at most 8 requests at a time; the number of
    // keys listed. Keys with a "." or ".." segment are not deleted: they go to `leftAlone` when
    // given, else the call throws QuarnError::preflight naming them once the rest is deleted.
    std::int64_t deleteAll(const std::string& prefix, std::vector<std::string>* leftAlone = nullptr) const;
    // The key has a "." or ".." segment between its slashes.
    static bool hasDotSegment(std::string_view key);
    // The report of keys a deletion under `prefix` left alone.
    std::string leftAloneMessage(const std::string& prefix, const std::vector<std::string>& keys) const;

    // True when no object lies under the prefix (one GET for a single key). A failed request or a
    // page that does not parse is thrown: an error is never read as "empty".
    bool isEmpty(const std::string& prefix) const;

    // Writes a small object only when no object has that key (If-None-Match: *).
    enum class ConditionalPut { written, alreadyThere, notSupported };
    // `notSupported`: the service refused the condition itself (501 NotImplemented), so it can't
    // tell. Every other failure is thrown.
    ConditionalPut putIfAbsent(const std::string& key, const std::string& body) const;
    // Writes a small object, replacing one of that key. Every failure is thrown.
    void putSmall(const std::string& key, const std::string& body) const;

    static constexpr int maxDeletesInFlight = 8;
    static constexpr std::chrono::seconds requestTimeout{60};

  private:
    // One signed request without a body; the empty key addresses the bucket itself.
    platform::http::Response send(const std::string& method, const std::string& key,
                                  const S3Query& query) const;

    platform::http::Response send(const std::string& method, const std::string& key, const S3Query& query,
                                  const std::string& body,
                                  const std::vector<std::pair<std::string, std::string>>& headers) const;

    CloudTarget target_;
    std::string secret_;
    std::stop_token cancel_;
};

}  // namespace quarn
