/*
 * Answers questions about a saved MySQL connection from its fields alone, without using the
 * network, and converts it to and from JSON. isOnline obeys an explicit location first, then looks
 * at the SSH forward, then leaves the host to isLocalHost. Environment and colour are tied in both
 * directions: defaultColor supplies a colour where no tag is set, and environmentFromColor reads
 * the same pairs backwards for records without an environment, so the two switches must change
 * together.
 */
#include "core/model/connection.h"

#include <cctype>
#include <vector>

#include "core/model/record_support.h"
#include "platform/unicode_text.h"

namespace quarn {

// The fallback leaves out the port, so two unnamed connections with the same user and host read
// alike.
std::string ConnectionProfile::displayName() const { return name.empty() ? user + "@" + host : name; }

// The result can still be none, when neither a tag nor an environment is set.
ColorTag ConnectionProfile::effectiveColor() const {
    return colorTag != ColorTag::none ? colorTag : defaultColor(environment);
}

bool ConnectionProfile::isOnline() const {
    switch (location) {
        case ConnectionLocation::online:
            return true;
        case ConnectionLocation::local:
            return false;
        case ConnectionLocation::autoDetect:
            break;
    }
    if (ssh.enabled && !ssh.host.empty()) return true;
    return !isLocalHost(host);
}

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
// The size test must come first, since the subtraction would wrap for a text shorter than the
// suffix. startsWith needs none because substr shortens the count itself.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A whole base-10 integer: an optional sign, then one or more digits, no overflow.
std::optional<std::int64_t> parseInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // The digits are gathered as an unsigned magnitude, and the negative side reaches one further
    // than the positive.
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so value never overflows. For a positive number at
        // 922337203685477580, a next digit 7 gives exactly the limit and passes, while 8 lowers
        // the quotient to 922337203685477579 and is refused.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // The magnitude of INT64_MIN does not fit in a signed 64-bit integer, so it cannot be cast and
    // negated like the others.
    if (negative) return value == limit ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

}  // namespace

bool ConnectionProfile::isLocalHost(std::string_view hostText) {
    const std::string h = platform::lowercased(hostText);
    if (h == "localhost" || h == "::1" || endsWith(h, ".local") || startsWith(h, "127.") ||
        startsWith(h, "10.") || startsWith(h, "192.168."))
        return true;
    // In 172.x only second numbers 16 to 31 are private, which a prefix test cannot express, so
    // the number is read below.
    if (!startsWith(h, "172.")) return false;
    // The pieces are views into h, which must outlive them.
    std::vector<std::string_view> pieces;
    std::string_view rest = h;
    while (!rest.empty()) {
        auto dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (pieces.size() < 2) return false;
    auto second = parseInteger(pieces[1]);
    return second && *second >= 16 && *second <= 31;
}

std::string ConnectionProfile::shellURI(std::string_view hostText, std::int64_t portNumber) const {
    static constexpr std::string_view unreserved = "-._~!$&'()*+,;=";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // Encodes byte by byte, so a user "app@corp" becomes "app%40corp" and its "@" cannot be taken
    // for the one before the host. A multi-byte character yields one escape for each byte.
    for (unsigned char c : user) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            unreserved.find(static_cast<char>(c)) != std::string_view::npos) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            // High half first: 0x40 gives "4", then "0". The unsigned type keeps both indexes
            // within 0 to 15.
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0xF]);
        }
    }
    std::string hostPart(hostText);
    // The colons of an IPv6 address would run into the one before the port: "::1" with 3306 must
    // read "[::1]:3306". Callers pass the address without brackets.
    if (hostPart.find(':') != std::string::npos) hostPart = "[" + hostPart + "]";
    return "mysql://" + encoded + "@" + hostPart + ":" + std::to_string(portNumber);
}

std::string_view label(ConnectionProfile::TLSMode mode) {
    switch (mode) {
        case ConnectionProfile::TLSMode::disabled:
            return "Off";
        case ConnectionProfile::TLSMode::preferred:
            return "Preferred";
        case ConnectionProfile::TLSMode::verifyIdentity:
            return "Verify certificate";
    }
    return {};
}

std::string label(ColorTag color) {
    // Named for its effect: with no tag, effectiveColor takes the environment's colour.
    if (color == ColorTag::none) return "Automatic";
    std::string raw(rawValue(color));
    // The label comes from the stored name, "teal" to "Teal", so renaming a table entry changes
    // the display too. The cast is needed because toupper is undefined for negative values other
    // than EOF.
    raw[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(raw[0])));
    return raw;
}

std::string_view label(ConnectionEnvironment e) {
    switch (e) {
        case ConnectionEnvironment::none:
            return "Not set";
        case ConnectionEnvironment::local:
            return "Local";
        case ConnectionEnvironment::development:
            return "Development";
        case ConnectionEnvironment::testing:
            return "Testing";
        case ConnectionEnvironment::staging:
            return "Staging";
        case ConnectionEnvironment::production:
            return "Production";
    }
    return {};
}

std::string_view shortLabel(ConnectionEnvironment e) {
    switch (e) {
        case ConnectionEnvironment::none:
            return "";
        case ConnectionEnvironment::local:
            return "LOCAL";
        case ConnectionEnvironment::development:
            return "DEV";
        case ConnectionEnvironment::testing:
            return "TEST";
        case ConnectionEnvironment::staging:
            return "STAGING";
        case ConnectionEnvironment::production:
            return "PROD";
    }
    return {};
}

std::string_view symbol(ConnectionEnvironment e) {
    switch (e) {
        case ConnectionEnvironment::none:
            return "circle.dashed";
        case ConnectionEnvironment::local:
            return "laptopcomputer";
        case ConnectionEnvironment::development:
            return "hammer";
        case ConnectionEnvironment::testing:
            return "checkmark.seal";
        case ConnectionEnvironment::staging:
            return "theatermasks";
        case ConnectionEnvironment::production:
            return "exclamationmark.shield";
    }
    return {};
}

// Each environment but none needs a colour of its own, or environmentFromColor could not tell them
// apart.
ColorTag defaultColor(ConnectionEnvironment e) {
    switch (e) {
        case ConnectionEnvironment::none:
            return ColorTag::none;
        case ConnectionEnvironment::local:
            return ColorTag::green;
        case ConnectionEnvironment::development:
            return ColorTag::blue;
        case ConnectionEnvironment::testing:
            return ColorTag::purple;
        case ConnectionEnvironment::staging:
            return ColorTag::orange;
        case ConnectionEnvironment::production:
            return ColorTag::red;
    }
    return ColorTag::none;
}

std::string_view label(ConnectionLocation location) {
    switch (location) {
        case ConnectionLocation::autoDetect:
            return "Auto";
        case ConnectionLocation::local:
            return "Local";
        case ConnectionLocation::online:
            return "Online";
    }
    return {};
}

void to_json(Json& j, const ConnectionProfile& p) {
    j = Json{{"id", p.id},
             {"name", p.name},
             {"host", p.host},
             {"port", p.port},
             {"user", p.user},
             {"defaultSchema", p.defaultSchema},
             {"tls", p.tls},
             {"colorTag", p.colorTag},
             {"environment", p.environment},
             {"location", p.location},
             {"safeMode", p.safeMode},
             {"enabled", p.enabled},
             {"readOnly", p.readOnly},
             {"ssh", p.ssh}};
    // Without a project the key is left out instead of written as null.
    putOptional(j, "projectID", p.projectID);
}

namespace {

// Records written before environments existed carry the environment in their colour.
ConnectionEnvironment environmentFromColor(ColorTag color) {
    switch (color) {
        case ColorTag::green:
            return ConnectionEnvironment::local;
        case ColorTag::blue:
            return ConnectionEnvironment::development;
        case ColorTag::purple:
            return ConnectionEnvironment::testing;
        case ColorTag::orange:
            return ConnectionEnvironment::staging;
        case ColorTag::red:
            return ConnectionEnvironment::production;
        // Teal, pink, yellow, gray and none stand for no environment.
        default:
            return ConnectionEnvironment::none;
    }
}

}  // namespace

void from_json(const Json& j, ConnectionProfile& p) {
    // The fresh profile supplies the defaults, so a new member default in the header also changes
    // how records lacking that key are read. p is assigned only at the end and stays unchanged if
    // decoding throws.
    ConnectionProfile out;
    out.id = required<UUID>(j, "id");
    out.name = orDefault<std::string>(j, "name", out.name);
    out.host = orDefault<std::string>(j, "host", out.host);
    out.port = intOrDefault(j, "port", out.port);
    out.user = orDefault<std::string>(j, "user", out.user);
    out.defaultSchema = orDefault<std::string>(j, "defaultSchema", out.defaultSchema);
    out.tls = orDefault(j, "tls", out.tls);
    out.colorTag = orDefault(j, "colorTag", out.colorTag);
    out.safeMode = orDefault<bool>(j, "safeMode", out.safeMode);
    out.enabled = orDefault<bool>(j, "enabled", out.enabled);
    out.readOnly = orDefault<bool>(j, "readOnly", out.readOnly);
    out.ssh = orDefault(j, "ssh", out.ssh);
    out.projectID = optional<UUID>(j, "projectID");
    out.location = orDefault(j, "location", out.location);
    // A stored "none" counts as present and keeps the colour tag; only a missing or null key takes
    // the other branch.
    if (auto environment = optional<ConnectionEnvironment>(j, "environment")) {
        out.environment = *environment;
    } else {
        // Needs colorTag already read. A red record becomes production with no tag, and
        // effectiveColor still shows red through defaultColor.
        out.environment = environmentFromColor(out.colorTag);
        out.colorTag = ColorTag::none;
    }
    p = std::move(out);
}

}  // namespace quarn
