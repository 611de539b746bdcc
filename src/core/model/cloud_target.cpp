/*
 * Turns a bucket's saved settings into what requests, MySQL Shell and the JSON store need. Nothing
 * but the decoder writes to a target, so each answer is computed afresh from the current fields.
 * resolvedRegion feeds the virtual-hosted address, the shell options and the shell environment,
 * which keeps the three in agreement. baseURL checks the separate parts first, then builds the
 * text and parses the whole, and gives no address if a check fails.
 */
#include "core/model/cloud_target.h"

#include <memory>

#include "platform/http.h"

namespace quarn {

std::string CloudTarget::resolvedRegion() const {
    return region.empty() ? std::string(defaultRegion(provider)) : region;
}

namespace {

// Whether the requests would take the text as an absolute URL with a host.
bool isAbsoluteURL(const std::string& text) {
    auto parts = platform::http::parseURL(text);
    return parts && !parts->host.empty();
}

// Bucket names and regions go into the address unescaped; a character that would end the host or
// path there (a slash, "?", "#", "@", ":", a blank) would send the signed requests elsewhere.
bool fitsInAddress(std::string_view text) {
    // The bytes are read as unsigned so that those of UTF-8 text, 0x80 and above, pass; as
    // negative chars they would fall under the 0x20 test.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F ||
            std::string_view("/?#@:\\%").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

}  // namespace

std::optional<std::string> CloudTarget::baseURL() const {
    if (!fitsInAddress(bucket)) return std::nullopt;
    std::string text;
    if (provider != Provider::s3 || !endpoint.empty()) {
        // The endpoint is a whole URL with a colon and slashes of its own, so it skips
        // fitsInAddress and is judged by the final parse.
        text = endpoint;
        if (!text.empty() && text.back() == '/') text.pop_back();
        text += "/" + bucket;
    } else {
        if (!fitsInAddress(resolvedRegion())) return std::nullopt;
        text = "https://" + bucket + ".s3." + resolvedRegion() + "." + std::string(amazonS3Domain);
    }
    // An r2 target with an empty endpoint ends here: its text is only "/" and the bucket, which
    // has no host.
    if (!isAbsoluteURL(text)) return std::nullopt;
    return text;
}

bool CloudTarget::isConfigured() const {
    return !bucket.empty() && !accessKeyID.empty() && (provider == Provider::s3 || !endpoint.empty());
}

std::string CloudTarget::jobPrefix(std::string_view slug) const {
    std::string joined;
    std::string_view rest = prefix;
    // Splits the prefix at slashes and rejoins the non-empty pieces: "/db//daily/" becomes
    // "db/daily", and with slug "shop" the result is "db/daily/shop".
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) {
            if (!joined.empty()) joined += '/';
            joined += piece;
        }
        // The last piece has no slash after it. Going on would add 1 to npos, which wraps to 0,
        // and the loop would never end.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // An empty prefix, or one of slashes alone, must not put a slash before the slug.
    if (joined.empty()) return std::string(slug);
    return joined + "/" + std::string(slug);
}

std::string CloudTarget::displayURL(std::string_view key) const {
    return "s3://" + bucket + "/" + std::string(key);
}

Json CloudTarget::shellOptions() const {
    Json options = {{"s3BucketName", bucket}, {"s3Region", resolvedRegion()}};
    if (!endpoint.empty()) options["s3EndpointOverride"] = endpoint;
    return options;
}

std::map<std::string, std::string> CloudTarget::shellEnvironment(const std::string& secretKey) const {
    return {{"AWS_ACCESS_KEY_ID", accessKeyID},
            {"AWS_SECRET_ACCESS_KEY", secretKey},
            {"AWS_REGION", resolvedRegion()}};
}

std::string_view label(CloudTarget::Provider provider) {
    switch (provider) {
        case CloudTarget::Provider::s3:
            return "Amazon S3";
        case CloudTarget::Provider::r2:
            return "Cloudflare R2";
        case CloudTarget::Provider::b2:
            return "Backblaze B2";
        case CloudTarget::Provider::custom:
            return "S3-compatible (MinIO, Wasabi, DigitalOcean…)";
    }
    return {};
}

std::string_view defaultRegion(CloudTarget::Provider provider) {
    switch (provider) {
        case CloudTarget::Provider::s3:
            return "us-east-1";
        case CloudTarget::Provider::r2:
            return "auto";
        case CloudTarget::Provider::b2:
            return "us-west-004";
        case CloudTarget::Provider::custom:
            return "us-east-1";
    }
    return {};
}

std::string_view endpointHint(CloudTarget::Provider provider) {
    switch (provider) {
        case CloudTarget::Provider::s3:
            return "";
        case CloudTarget::Provider::r2:
            return "https://<account-id>.r2.cloudflarestorage.com";
        case CloudTarget::Provider::b2:
            return "https://s3.us-west-004.backblazeb2.com";
        case CloudTarget::Provider::custom:
            return "https://minio.example.com:9000";
    }
    return {};
}

void to_json(Json& j, const CloudTarget& t) {
    j = Json{
        {"id", t.id},         {"provider", t.provider}, {"bucket", t.bucket},          {"prefix", t.prefix},
        {"region", t.region}, {"endpoint", t.endpoint}, {"accessKeyID", t.accessKeyID}};
}

void from_json(const Json& j, CloudTarget& t) {
    // Decoding into a local leaves t unchanged when a key is missing or malformed and required
    // throws.
    CloudTarget out;
    out.id = required<UUID>(j, "id");
    out.provider = required<CloudTarget::Provider>(j, "provider");
    out.bucket = required<std::string>(j, "bucket");
    out.prefix = required<std::string>(j, "prefix");
    out.region = required<std::string>(j, "region");
    out.endpoint = required<std::string>(j, "endpoint");
    out.accessKeyID = required<std::string>(j, "accessKeyID");
    t = std::move(out);
}

}  // namespace quarn
