/*
 * Carries out one blocking HTTP exchange per call on a fresh libcurl easy handle. Both send
 * overloads lead to perform, which checks the address, sets the options and headers, lets run
 * drive the transfer and has fail turn a bad result into an HTTPError. During the transfer libcurl
 * calls onHeader, onWrite and onProgress, which share the Transfer on perform's stack. libcurl
 * keeps bare pointers to that object, the header list and the request body, so they must stay in
 * place until run returns. Calls share nothing but the one-time library set-up.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace quarn::platform::http {
namespace {

// Concurrent first calls wait in call_once until one of them has finished the set-up, so no handle
// is created before it.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string scheme;
    std::string host;  // host[:port] for messages
};

UrlParts checkedUrl(const std::string& url) {
    auto parts = parseURL(url);
    if (!parts) throw HTTPError(HTTPError::Kind::invalidURL, "Invalid address: " + url);
    UrlParts p{parts->scheme, parts->host};
    if (p.scheme != "http" && p.scheme != "https")
        throw HTTPError(HTTPError::Kind::invalidURL,
                        "Unsupported address scheme \"" + p.scheme + "\" in " + url);
    if (p.host.empty()) throw HTTPError(HTTPError::Kind::invalidURL, "No host in address: " + url);
    if (!parts->port.empty()) p.host += ":" + parts->port;
    return p;
}

// What the callbacks need, handed to them as their user pointer. The pointers are borrowed, and
// one object serves one transfer.
struct Transfer {
    const Request* request = nullptr;
    const BodySink* sink = nullptr;
    Response response;
    CURL* curl = nullptr;
    bool sinkStopped = false;
};

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Without a sink the whole body gathers in memory, with no bound on its size.
    if (!t->sink) {
        t->response.body.append(data, n);
        return n;
    }
    long status = 0;
    // Headers come before the body, so the status is already known at the first chunk.
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!(*t->sink)(status, std::string_view(data, n))) {
        // Taking 0 bytes of a chunk makes libcurl end with CURLE_WRITE_ERROR; the flag lets
        // perform tell this wanted stop from a real failure.
        t->sinkStopped = true;
        return 0;
    }
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    // A new status line (after 100 Continue, say) starts a fresh header list.
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();
        return n;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers lands here. The full count is still returned, since any
    // other value aborts the transfer.
    if (colon == std::string_view::npos) return n;
    std::string name(line.substr(0, colon));
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // "Content-Type: text/plain\r\n" ends up as the pair "content-type" and "text/plain".
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    // A repeated name gets an entry of its own, so several Set-Cookie lines all survive.
    t->response.headers.emplace_back(std::move(name), std::string(value));
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, the same code run sets
    // when it notices the stop itself.
    return t->request->cancel.stop_requested() ? 1 : 0;
}

// The transfer's options: protocols, no redirects, verification, time-outs and the callbacks.
void configure(CURL* c, const Request& request, Transfer& t) {
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
    // Keeps libcurl from using signals for time-outs, which a program with several threads can't
    // tolerate.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (request.acceptNonHTTP) curl_easy_setopt(c, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // The progress callback is off by default; without this line onProgress would never be called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

    // Tells libcurl to expect no body; merely naming the method HEAD would leave it waiting for
    // the length the headers announce.
    if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.empty()) {
        // Setting POSTFIELDS below turns the request into a POST, so a GET with a body needs its
        // method named here as well.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.body.empty()) {
        // libcurl doesn't copy these bytes. The explicit size lets a body hold zero bytes, which
        // would otherwise end it early.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    if (request.idleTimeout.count() > 0) {
        // Fewer than 1 byte per second for the whole window: no byte at all.
        auto seconds = std::max<long>(1, static_cast<long>((request.idleTimeout.count() + 999) / 1000));
        // The window is rounded up, so 1500 ms gives (1500 + 999) / 1000 = 2 seconds; a window of
        // 0 would switch the check off.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    }
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The request's headers, refused when a name or value could split the header block; curl's own
// Expect and default Content-Type are switched off.
HeaderList headerList(const Request& request, const std::string& host) {
    HeaderList list(nullptr, curl_slist_free_all);
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw HTTPError(HTTPError::Kind::transport, "Out of memory building a request to " + host);
        // Appending to a non-empty list returns the same head, so reset without release would free
        // the list it is about to hold.
        list.release();
        list.reset(next);
    };
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            throw HTTPError(HTTPError::Kind::invalidURL, "Invalid header \"" + name + "\" for " + host);
        // Only the comparison uses lower case; the name goes out as the caller wrote it.
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        if (lower == "content-type") hasContentType = true;
        // libcurl reads "Name:" as an order to drop that header, and "Name;" as a header to send
        // with an empty value.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // A name with nothing after the colon removes libcurl's own header, so a large body isn't held
    // back for a 100 Continue.
    add("Expect:");
    // Otherwise libcurl would label the body as form data.
    if (!request.body.empty() && !hasContentType) add("Content-Type:");
    return list;
}

// Runs the transfer through the multi interface, so a stop request wakes the wait at once instead
// of at the next progress tick; removing the unfinished transfer closes its connection.
CURLcode run(CURL* c, const Request& request, const std::string& host) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK)
        throw HTTPError(HTTPError::Kind::transport, "Could not start a request to " + host);
    CURLM* m = multi.get();
    CURLcode rc = CURLE_OK;
    {
        // Waking is the one multi call allowed from another thread. The inner scope ends the
        // callback before the multi handle is cleaned up, and its destructor waits for a call
        // still running elsewhere.
        std::stop_callback wake(request.cancel, [m] { curl_multi_wakeup(m); });
        for (bool finished = false; !finished;) {
            int running = 0;
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            // The transfer's own result arrives only as a message; curl_multi_perform reports just
            // failures of the multi handle.
            while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    rc = msg->data.result;
                    finished = true;
                }
            }
            if (finished) break;
            // Sleeps until there is traffic, a wake-up or one second has passed. A wake-up sent
            // just before the poll still ends it at once, so a stop in that gap isn't missed.
            if (!request.cancel.stop_requested()) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
            if (request.cancel.stop_requested()) {
                rc = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
    }
    // The easy handle belongs to perform and must leave the multi handle before either is cleaned
    // up.
    curl_multi_remove_handle(m, c);
    return rc;
}

// The error a failed transfer is reported as.
[[noreturn]] void fail(CURLcode rc, const Request& request, const std::string& host) {
    std::string detail = curl_easy_strerror(rc);
    // Groups libcurl's codes into the kinds callers can act on. Codes not listed, including the
    // CURLE_FAILED_INIT that run sets, become transport errors.
    switch (rc) {
        case CURLE_ABORTED_BY_CALLBACK:
            throw HTTPError(HTTPError::Kind::cancelled, "The request to " + host + " was cancelled.");
        case CURLE_OPERATION_TIMEDOUT:
            throw HTTPError(HTTPError::Kind::timeout, "The request to " + host + " timed out.");
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            throw HTTPError(HTTPError::Kind::connect, "Could not connect to " + host + " (" + detail + ")");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            throw HTTPError(HTTPError::Kind::tls,
                            "Secure connection to " + host + " failed (" + detail + ")");
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            throw HTTPError(HTTPError::Kind::invalidURL, "Invalid address: " + request.url);
        default:
            throw HTTPError(HTTPError::Kind::transport,
                            "The request to " + host + " failed (" + detail + ")");
    }
}

Response perform(const Request& request, const BodySink* sink) {
    globalInit();
    UrlParts parts = checkedUrl(request.url);
    // A request cancelled beforehand ends here, without opening a connection.
    if (request.cancel.stop_requested())
        throw HTTPError(HTTPError::Kind::cancelled, "The request to " + parts.host + " was cancelled.");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw HTTPError(HTTPError::Kind::transport, "Could not start a request to " + parts.host);
    CURL* c = curl.get();
    Transfer t;
    t.request = &request;
    t.sink = sink;
    t.curl = c;
    configure(c, request, t);
    HeaderList headers = headerList(request, parts.host);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = run(c, request, parts.host);
    // A write error counts as success only when the sink asked for the stop; the response then
    // holds the status and headers received so far.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.sinkStopped)) fail(rc, request, parts.host);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
    // A member of a local variable isn't moved implicitly, so without std::move the body would be
    // copied.
    return std::move(t.response);
}

}  // namespace

std::optional<URLParts> parseURL(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                           CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // A part the URL doesn't have makes curl_url_get fail and leaves an empty string. The text it
    // returns is libcurl's allocation, hence curl_free.
    auto part = [&](CURLUPart which) {
        char* v = nullptr;
        std::string out;
        if (curl_url_get(u.get(), which, &v, 0) == CURLUE_OK && v) out = v;
        curl_free(v);
        return out;
    };
    URLParts p{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT), part(CURLUPART_PATH)};
    std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return p;
}

Response send(const Request& request) { return perform(request, nullptr); }
Response send(const Request& request, const BodySink& onBody) { return perform(request, &onBody); }

}  // namespace quarn::platform::http
