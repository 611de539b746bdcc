/*
 * Talks to S3-compatible storage: it signs requests with AWS Signature Version 4, sends them and
 * reads the XML listings that come back. Each client operation goes through send(), which encodes
 * path and query once, uses the same text for the signature and the URL, and turns a status
 * outside 200 to 299 into an S3Error. list() follows continuation tokens page by page through
 * ListParser, and deleteAll() builds on it with a pool of threads that share one copy of the
 * client and one stop signal.
 */
#include "core/backup/s3_client.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <thread>

#include "core/backup/internal/s3_signing.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "platform/date_format.h"

namespace quarn {
namespace {

const char* const notSetUp = "Cloud storage isn't fully set up (bucket, keys and endpoint).";
const char* const secretMissing = "The cloud secret key is missing. Enter it in the backup job.";
const char* const invalidEndpoint = "Invalid endpoint";

// Two lower-case digits per byte, so 0xAF gives "af". Signature Version 4 wants hashes and
// signatures in lower case, unlike the escapes made by encode().
std::string hex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Returns the 32 raw bytes, not hex, because sigv4() feeds each result in as the next key. The
// length is passed on explicitly since the bytes may include zeros.
std::string hmac(std::string_view key, std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
    return std::string(reinterpret_cast<char*>(md), len);
}

using Address = platform::http::URLParts;

std::optional<Address> parseAddress(const std::string& url) { return platform::http::parseURL(url); }

std::string utcStamp(std::chrono::system_clock::time_point date) {
    return platform::formatUTC(std::chrono::floor<std::chrono::seconds>(date), "yyyyMMddTHHmmssZ");
}

// The whole text must be a number: "+12" gives 12, as from_chars takes no plus sign itself, while
// "", "++5", "12 " and a value too large for 64 bits give 0.
std::int64_t readSize(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return 0;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return v;
}

}  // namespace

// ---- signing ----

namespace S3Signing {

std::string sha256Hex(std::string_view bytes) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    return hex(md, sizeof md);
}

// Leaves only the unreserved characters of RFC 3986 as they are: "a b/c" becomes "a%20b%2Fc". The
// loop variable must stay unsigned, or a byte above 0x7F would give a negative index into the
// digits.
std::string encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// Encodes between the slashes and keeps each slash, so "logs/a b" becomes "logs/a%20b". Empty
// segments survive too: "a//b" stays "a//b", which names a different object than "a/b".
std::string encodeKey(std::string_view key) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t slash = key.find('/', start);
        out += encode(
            key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        out.push_back('/');
        start = slash + 1;
    }
    return out;
}

// Sorting comes after encoding because the signature is defined over the order of the encoded
// names. A parameter with an empty value still gets its equals sign.
std::string encodeQuery(const S3Query& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(query.size());
    for (const auto& [n, v] : query) pairs.emplace_back(encode(n), encode(v));
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [n, v] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += n + "=" + v;
    }
    return out;
}

// Expects path and query already encoded, exactly as they appear in the URL; the server rebuilds
// this text from the request it receives, and one differing byte makes it reject the signature.
// The returned timestamp and host value must be sent as headers unchanged, as both are signed.
Parts sigv4(const std::string& method, const std::string& url, const std::string& path,
            const std::string& query, const std::string& accessKey, const std::string& secret,
            const std::string& region, std::chrono::system_clock::time_point date, const std::string& service,
            std::string_view payloadHash) {
    Parts p;
    p.timestamp = utcStamp(date);
    std::string dateStamp = p.timestamp.substr(0, 8);
    if (auto a = parseAddress(url)) {
        p.hostValue = a->host;
        if (!a->port.empty()) p.hostValue += ":" + a->port;
    }
    const std::string signedHeaders = "host;x-amz-content-sha256;x-amz-date";
    // Header lines are in lower case and sorted by name, in the same order as signedHeaders. Each
    // ends with a line break, and the extra one after them is the blank line the format requires.
    p.canonicalRequest = method + "\n" + (path.empty() ? "/" : path) + "\n" + query + "\n" +
                         "host:" + p.hostValue + "\n" + "x-amz-content-sha256:" + std::string(payloadHash) +
                         "\n" + "x-amz-date:" + p.timestamp + "\n" + "\n" + signedHeaders + "\n" +
                         std::string(payloadHash);
    std::string scope = dateStamp + "/" + region + "/" + service + "/aws4_request";
    p.stringToSign = "AWS4-HMAC-SHA256\n" + p.timestamp + "\n" + scope + "\n" + sha256Hex(p.canonicalRequest);
    // The signing key is derived step by step from day, region, service and a fixed ending, the
    // same parts in the same order as in scope. Changing one place without the other breaks the
    // signature.
    std::string k = hmac("AWS4" + secret, dateStamp);
    k = hmac(k, region);
    k = hmac(k, service);
    k = hmac(k, "aws4_request");
    std::string sig = hmac(k, p.stringToSign);
    p.signature = hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
    p.authorization = "AWS4-HMAC-SHA256 Credential=" + accessKey + "/" + scope +
                      ", SignedHeaders=" + signedHeaders + ", Signature=" + p.signature;
    return p;
}

}  // namespace S3Signing

// ---- listing pages ----

namespace ListParser {
namespace {

// Collects one listing page by visiting children before their parent. Key and Size are therefore
// already stored when end() reaches the enclosing Contents element and adds the object.
struct Walker {
    Page page;
    bool truncated = false;
    std::string key;
    std::int64_t size = 0;

    static std::string ownText(const pugi::xml_node& node) {
        // Character data since the element's last child element started.
        std::string text;
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element)
                text.clear();
            else if (c.type() == pugi::node_pcdata)
                text += c.value();
        }
        return text;
    }

    void walk(const pugi::xml_node& node, const char* parent) {
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) walk(c, node.name());
        end(node.name(), parent, node);
    }

    // The parent decides what a name means: a listing also repeats the requested prefix in a
    // Prefix element at the top level, and only those inside CommonPrefixes are results.
    void end(std::string_view n, std::string_view p, const pugi::xml_node& node) {
        if (p == "Contents" && n == "Key")
            key = ownText(node);
        else if (p == "Contents" && n == "Size")
            size = readSize(ownText(node));
        else if (n == "Contents")
            page.objects.push_back({key, size});
        else if (p == "CommonPrefixes" && n == "Prefix")
            page.prefixes.push_back(ownText(node));
        else if (n == "IsTruncated")
            truncated = ownText(node) == "true";
        else if (n == "NextContinuationToken")
            page.nextToken = ownText(node);
    }
};

}  // namespace

Page parse(std::string_view xml) {
    // parse_ws_pcdata keeps text that is white space only; without it a key consisting of one
    // space would read as empty.
    pugi::xml_document doc;
    // A page cut short (or no XML at all) would still give a partial tree: use nothing from it.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed)
        throw QuarnError::preflight(
            "Cloud storage sent a listing page that could not be read (" + std::string(parsed.description()) +
            " at byte " + std::to_string(parsed.offset) + " of " + std::to_string(xml.size()) + ").");
    Walker w;
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) w.walk(c, "");
    // list() goes on for as long as there is a token, so one on a page not marked as truncated is
    // dropped to end the loop.
    if (!w.truncated) w.page.nextToken.reset();
    return std::move(w.page);
}

// A plain text search for the first such element, so it also works on error bodies that are not
// well-formed XML. Opening tags with attributes don't match, entities stay undecoded, and a
// missing closing tag gives none.
std::optional<std::string> tag(std::string_view name, std::string_view text) {
    std::string open = "<" + std::string(name) + ">";
    std::string close = "</" + std::string(name) + ">";
    size_t a = text.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    a += open.size();
    size_t b = text.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(a, b - a));
}

}  // namespace ListParser

// ---- client ----

namespace {

// Cuts between characters, never inside one: the lead byte tells the length, and "é" counts once
// though it takes two bytes. Stray bytes count as one character, and the min() keeps a sequence
// cut off at the end within the text.
std::string utf8Prefix(const std::string& text, size_t characters) {
    size_t i = 0, count = 0;
    while (i < text.size() && count < characters) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i = std::min(text.size(), i + len);
        ++count;
    }
    return text.substr(0, i);
}

// Invalid UTF-8 becomes U+FFFD, so error texts are always valid text.
std::string validUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // 0xC0 and 0xC1 could only start overlong forms and nothing above 0xF4 is Unicode, so
        // these get length 0, as do stray continuation bytes.
        size_t len = c < 0x80                   ? 1
                     : (c >= 0xC2 && c <= 0xDF) ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would be a UTF-16 surrogate.
        if (ok && len == 3) {
            unsigned char d = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d > 0x9F);
        }
        // Likewise 0xF0 needs at least 0x90, and 0xF4 at most 0x8F to stay within U+10FFFF.
        if (ok && len == 4) {
            unsigned char d = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d > 0x8F);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            // Only one byte is skipped, so a valid character right after a broken one is kept. A
            // three-byte character cut after two bytes yields two replacement marks.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

// The detail is the service's Message, else its Code, else the first 200 characters of the body.
// The tags are read from body_, as the parameter has already been moved from.
S3Client::S3Error::S3Error(int code, std::string body) : code_(code), body_(std::move(body)) {
    std::string detail;
    if (auto m = ListParser::tag("Message", body_))
        detail = *m;
    else if (auto c = ListParser::tag("Code", body_))
        detail = *c;
    else
        detail = utf8Prefix(body_, 200);
    description_ = "Cloud storage said " + std::to_string(code_) + ": " + detail;
}

S3Client::S3Client(CloudTarget target, std::optional<std::string> secret, std::stop_token cancel)
    : target_(std::move(target)), cancel_(std::move(cancel)) {
    if (!target_.isConfigured()) throw QuarnError::preflight(notSetUp);
    if (!target_.baseURL()) throw QuarnError::preflight(notSetUp);
    // The keychain is asked only when the caller passed no secret at all; one passed as an empty
    // string is refused below instead of being replaced.
    if (!secret) secret = Keychain::cloudSecret(target_.id);
    if (!secret || secret->empty()) throw QuarnError::preflight(secretMissing);
    secret_ = std::move(*secret);
}

platform::http::Response S3Client::send(const std::string& method, const std::string& key,
                                        const S3Query& query) const {
    return send(method, key, query, {}, {});
}

platform::http::Response S3Client::send(
    const std::string& method, const std::string& key, const S3Query& query, const std::string& body,
    const std::vector<std::pair<std::string, std::string>>& headers) const {
    auto base = target_.baseURL();
    if (!base) throw QuarnError::preflight(invalidEndpoint);
    auto a = parseAddress(*base);
    if (!a || (a->scheme != "http" && a->scheme != "https") || a->host.empty())
        throw QuarnError::preflight(invalidEndpoint);
    // A bare "/" is dropped so that the path doesn't start with two slashes. With base path
    // "/bucket", the key "a b" gives "/bucket/a%20b" and an empty key gives "/bucket/", which the
    // listings use.
    std::string basePath = a->path == "/" ? "" : a->path;
    std::string path = basePath + "/" + S3Signing::encodeKey(key);
    std::string q = S3Signing::encodeQuery(query);
    std::string origin = a->scheme + "://" + a->host + (a->port.empty() ? "" : ":" + a->port);
    std::string url = origin + path + (q.empty() ? "" : "?" + q);

    const std::string payloadHash =
        body.empty() ? std::string(S3Signing::emptyPayloadHash) : S3Signing::sha256Hex(body);
    auto parts =
        S3Signing::sigv4(method, url, path, q, target_.accessKeyID, secret_, target_.resolvedRegion(),
                         std::chrono::system_clock::now(), "s3", payloadHash);
    platform::http::Request req;
    req.method = method;
    req.url = url;
    req.timeout = requestTimeout;
    req.connectTimeout = requestTimeout;
    req.cancel = cancel_;
    // The Host header is the signed host value exactly (curl would drop an explicit default port).
    req.headers = {{"Host", parts.hostValue},
                   {"x-amz-date", parts.timestamp},
                   {"x-amz-content-sha256", payloadHash},
                   {"Authorization", parts.authorization}};
    // These extra headers are sent but not signed, since sigv4() covers a fixed set of three. S3
    // requires x-amz- headers to be signed, so adding one here means extending that set too.
    req.headers.insert(req.headers.end(), headers.begin(), headers.end());
    req.body = body;
    auto res = platform::http::send(req);
    // Redirects count as errors here as well. The body is made valid UTF-8 first because S3Error
    // puts parts of it into its message.
    if (res.status < 200 || res.status > 299)
        throw S3Error(static_cast<int>(res.status), validUtf8(res.body));
    return res;
}

// For requests without a body: the payload hash sent is the constant for empty content and must
// equal the one sigv4() signs by default. Host is signed but not returned, so the caller has to
// send the host and port of the URL.
std::map<std::string, std::string> S3Signing::headers(const std::string& method, const std::string& url,
                                                      const std::string& path, const std::string& query,
                                                      const std::string& accessKey, const std::string& secret,
                                                      const std::string& region,
                                                      std::chrono::system_clock::time_point date,
                                                      const std::string& service) {
    auto p = S3Signing::sigv4(method, url, path, query, accessKey, secret, region, date, service);
    return {{"x-amz-date", p.timestamp},
            {"x-amz-content-sha256", std::string(S3Signing::emptyPayloadHash)},
            {"Authorization", p.authorization}};
}

// Proves that the bucket can be listed with these settings by asking for a single key and ignoring
// the answer; a failure throws. Empty segments are removed from the prefix first, so "/a//b/" is
// asked for as "a/b".
void S3Client::check() const {
    std::string joined;
    size_t start = 0;
    const std::string& prefix = target_.prefix;
    while (start <= prefix.size()) {
        size_t slash = prefix.find('/', start);
        if (slash == std::string::npos) slash = prefix.size();
        if (slash > start) {
            if (!joined.empty()) joined.push_back('/');
            joined += prefix.substr(start, slash - start);
        }
        start = slash + 1;
    }
    send("GET", "", {{"list-type", "2"}, {"max-keys", "1"}, {"prefix", joined}});
}

bool S3Client::exists(const std::string& key) const {
    try {
        send("HEAD", key, {});
        return true;
    } catch (const S3Error& e) {
        // Only 404 means absent. A refused or failed request is thrown on, so that it can't pass
        // for a missing key.
        if (e.code() == 404) return false;
        throw;
    }
}

S3Listing S3Client::list(const std::string& prefix, const std::optional<std::string>& delimiter) const {
    S3Query first = {{"list-type", "2"}, {"prefix", prefix}};
    if (delimiter) first.emplace_back("delimiter", *delimiter);
    S3Listing out;
    std::set<std::string> seenTokens;
    std::optional<std::string> token;
    do {
        // Each page repeats the same prefix and delimiter and adds only the token. An error on a
        // later page throws, so callers get the full listing or none.
        S3Query q = first;
        if (token) q.emplace_back("continuation-token", *token);
        auto res = send("GET", "", q);
        auto page = ListParser::parse(res.body);
        out.objects.insert(out.objects.end(), std::make_move_iterator(page.objects.begin()),
                           std::make_move_iterator(page.objects.end()));
        out.prefixes.insert(out.prefixes.end(), std::make_move_iterator(page.prefixes.begin()),
                            std::make_move_iterator(page.prefixes.end()));
        token = std::move(page.nextToken);
        // A service that hands back a token it gave before would make the listing loop forever.
        if (token && !seenTokens.insert(*token).second)
            throw QuarnError::preflight("Cloud storage repeated a listing page for \"" +
                                        target_.displayURL(prefix) + "\"; the listing was stopped.");
    } while (token);
    return out;
}

// One key is enough to decide. The prefix is matched as plain text, so "db" also finds "db2/x";
// end it with a slash to ask about a folder.
bool S3Client::isEmpty(const std::string& prefix) const {
    const auto page =
        ListParser::parse(send("GET", "", {{"list-type", "2"}, {"max-keys", "1"}, {"prefix", prefix}}).body);
    return page.objects.empty() && page.prefixes.empty();
}

// The If-None-Match header lets the server check and write in one step; exists() followed by
// putSmall() would leave a gap in which another writer could create the key. Errors other than the
// three statuses below are thrown.
S3Client::ConditionalPut S3Client::putIfAbsent(const std::string& key, const std::string& body) const {
    try {
        send("PUT", key, {}, body, {{"If-None-Match", "*"}, {"Content-Type", "application/json"}});
        return ConditionalPut::written;
    } catch (const S3Error& e) {
        // 412: the key exists; 409: another conditional write of that key is in flight.
        if (e.code() == 412 || e.code() == 409) return ConditionalPut::alreadyThere;
        if (e.code() == 501) return ConditionalPut::notSupported;
        throw;
    }
}

void S3Client::putSmall(const std::string& key, const std::string& body) const {
    send("PUT", key, {}, body, {{"Content-Type", "application/json"}});
}

std::string S3Client::get(const std::string& key) const { return send("GET", key, {}).body; }

void S3Client::deleteObject(const std::string& key) const { send("DELETE", key, {}); }

// Looks at whole segments: "a/../b" and "a/." match, "a/..b" doesn't. encode() leaves dots as they
// are, so such a segment would reach the URL unchanged.
bool S3Client::hasDotSegment(std::string_view key) {
    for (std::size_t start = 0;;) {
        const std::size_t slash = key.find('/', start);
        const std::string_view piece =
            key.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (piece == "." || piece == "..") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

std::string S3Client::leftAloneMessage(const std::string& prefix,
                                       const std::vector<std::string>& keys) const {
    std::string shown;
    const std::size_t limit = 5;
    for (std::size_t i = 0; i < keys.size() && i < limit; ++i)
        shown += (i ? ", " : "") + ("\"" + keys[i] + "\"");
    if (keys.size() > limit) shown += " and " + std::to_string(keys.size() - limit) + " more";
    return "Cloud storage listed " + std::to_string(keys.size()) + (keys.size() == 1 ? " key" : " keys") +
           " with a \".\" or \"..\" segment under \"" + target_.displayURL(prefix) +
           "\"; left alone, as a proxy could resolve it to another key: " + shown + ".";
}

// Returns how many keys were listed under the prefix, not how many were deleted: with 10 keys, 2
// of them dotted, it deletes 8 and returns 10. The prefix is plain text here too, so "db" takes
// "db2/x" with it.
std::int64_t S3Client::deleteAll(const std::string& prefix, std::vector<std::string>* leftAlone) const {
    auto listing = list(prefix, std::nullopt);
    // Only keys under the prefix are deleted, whatever else the service may list; keys with dot
    // segments are reported instead of deleted.
    std::vector<S3Object> objects;
    std::vector<std::string> dotted;
    for (auto& o : listing.objects) {
        if (!o.key.starts_with(prefix)) continue;
        if (hasDotSegment(o.key))
            dotted.push_back(std::move(o.key));
        else
            objects.push_back(std::move(o));
    }
    // Without a leftAlone list the dotted keys are reported by throwing. That happens after the
    // other keys have been deleted, so this exception doesn't mean that nothing was removed.
    auto reportDotted = [&] {
        if (dotted.empty()) return;
        if (!leftAlone) throw QuarnError::preflight(leftAloneMessage(prefix, dotted));
        leftAlone->insert(leftAlone->end(), dotted.begin(), dotted.end());
    };
    const auto listed = static_cast<std::int64_t>(objects.size() + dotted.size());
    if (objects.empty()) {
        reportDotted();
        return listed;
    }

    // A stop source of its own lets one failed delete cancel the others without touching the
    // caller's token, while the callback passes a stop from the caller on to them.
    std::stop_source stopRunning;
    std::stop_callback forward(cancel_, [&] { stopRunning.request_stop(); });
    S3Client worker = *this;
    worker.cancel_ = stopRunning.get_token();

    // Guards next, stopStarting and firstFailure, which the pool's threads share.
    std::mutex mutex;
    size_t next = 0;
    bool stopStarting = false;
    std::exception_ptr firstFailure;

    auto run = [&] {
        while (true) {
            size_t index;
            {
                // The lock covers only the taking of an index, so each key goes to one thread
                // while the requests themselves overlap.
                std::lock_guard lock(mutex);
                if (stopStarting || next >= objects.size()) return;
                index = next++;
            }
            try {
                worker.deleteObject(objects[index].key);
            } catch (...) {
                std::lock_guard lock(mutex);
                // Only the first error is kept, because cancelling can make other deletes fail too
                // and would hide the cause.
                if (!firstFailure) firstFailure = std::current_exception();
                // While keys still wait, a failure stops the rest and cancels what runs.
                if (next < objects.size() && !stopStarting) {
                    stopStarting = true;
                    stopRunning.request_stop();
                }
            }
        }
    };
    {
        // The jthreads join when this block ends, so firstFailure can be read below without the
        // lock.
        std::vector<std::jthread> pool;
        size_t n = std::min<size_t>(maxDeletesInFlight, objects.size());
        for (size_t i = 0; i < n; ++i) pool.emplace_back(run);
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
    reportDotted();
    return listed;
}

}  // namespace quarn
