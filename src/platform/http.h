#pragma once
// One HTTP(S) request over libcurl, used by the S3 client, webhooks and the AI providers.
// Only http and https are spoken, redirects are never followed, TLS peers are always verified,
// and the path is sent exactly as given ("./" and "../" are not squashed). Each call is
// independent and safe from any thread; it blocks until the exchange ends.
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;  // sent when non-empty
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // the whole exchange; 0: no limit
    // No byte received for this long ends the exchange with a time-out (whole seconds; 0: no limit).
    std::chrono::milliseconds idleTimeout{0};
    std::stop_token cancel;  // a stop request aborts the exchange and closes its connection at once
    std::string caFile;      // extra trust anchors (PEM); empty: the system's
    // A reply that is not HTTP at all is read as a bare body with status 0 instead of failing.
    bool acceptNonHTTP = false;
};

struct Response {
    long status = 0;
    Headers headers;   // names in lower case, in arrival order
    std::string body;  // empty when the body was streamed to a callback
};

// A failure below HTTP: a bad address, a refused connection, a time-out, a cancellation, TLS.
class HTTPError : public std::exception {
  public:
    enum class Kind { invalidURL, connect, timeout, cancelled, tls, transport };
    HTTPError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    Kind kind_;
    std::string message_;
};

// Receives the body piece by piece with the status already known; returning false stops the
// transfer, which then ends normally with what arrived so far.
using BodySink = std::function<bool(long status, std::string_view chunk)>;

// Any HTTP status is a response, not an error; throws HTTPError otherwise.
Response send(const Request& request);
Response send(const Request& request, const BodySink& onBody);

// An absolute URL split the way the requests read it (libcurl's parser, the path as given): the
// scheme in lower case, the host (IPv6 in brackets), the port only when the URL names one, the path
// undecoded. None when the text is not such a URL.
struct URLParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};
std::optional<URLParts> parseURL(const std::string& url);

}  // namespace quarn::platform::http
