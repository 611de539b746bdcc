#pragma once
// The S3-compatible bucket a backup job writes to: provider, bucket, folder prefix, region,
// endpoint and access key id. The secret key is never a field: it lives in the keychain under
// "app.quarn.cloud" and the target's id. A plain value, safe to copy across threads.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/json_codec.h"
#include "core/model/uuid.h"

namespace quarn {

struct CloudTarget {
    enum class Provider { s3, r2, b2, custom };

    UUID id;
    Provider provider = Provider::s3;
    std::string bucket;
    std::string prefix;
    std::string region;
    std::string endpoint;
    std::string accessKeyID;

    static constexpr std::string_view keychainService = "app.quarn.cloud";
    // The public domain of Amazon S3, for virtual-hosted addresses.
    static constexpr std::string_view amazonS3Domain = "amazonaws.com";

    // region, or the provider's default region when empty.
    std::string resolvedRegion() const;
    // The address object keys are appended to: path style on the endpoint (any provider but s3, or
    // s3 with an endpoint), virtual-hosted otherwise. Absent when the text is not an absolute URL, or
    // when the bucket (or, virtual-hosted, the region) holds a character that would change the address.
    std::optional<std::string> baseURL() const;
    // A bucket and an access key id, and an endpoint unless the provider is s3.
    bool isConfigured() const;
    // The job's folder inside the bucket, without leading or trailing slash.
    std::string jobPrefix(std::string_view slug) const;
    // "s3://bucket/key", the key unchanged.
    std::string displayURL(std::string_view key) const;
    // s3BucketName, s3Region and, with an endpoint, s3EndpointOverride for MySQL Shell.
    Json shellOptions() const;
    // AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY (the secret key the caller read; empty when none is
    // stored) and AWS_REGION for a MySQL Shell child.
    std::map<std::string, std::string> shellEnvironment(const std::string& secretKey) const;

    bool operator==(const CloudTarget&) const = default;
};

QUARN_ENUM_TABLE(CloudTarget::Provider, {{CloudTarget::Provider::s3, "s3"},
                                         {CloudTarget::Provider::r2, "r2"},
                                         {CloudTarget::Provider::b2, "b2"},
                                         {CloudTarget::Provider::custom, "custom"}})

std::string_view label(CloudTarget::Provider provider);
std::string_view defaultRegion(CloudTarget::Provider provider);
// An example endpoint shown in an empty endpoint field; empty for s3.
std::string_view endpointHint(CloudTarget::Provider provider);

void to_json(Json& j, const CloudTarget& t);
// All seven keys are required.
void from_json(const Json& j, CloudTarget& t);

}  // namespace quarn
