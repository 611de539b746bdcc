/*
 * Runs each chat reply on a producer thread that fills a queue, which the consumer empties through
 * `next`. On that thread `produce` settles the model and key, sends the request, splits the body
 * into lines and feeds them to the parser, pushing each text piece as it comes. A failure is
 * thrown there, caught at the thread's edge and stored, so it reaches the consumer after the text
 * that arrived before it. Model listing is a plain blocking call, which `resolveLocal` also uses
 * to find out what a local server has installed.
 */
#include "core/ai/ai_client.h"

#include <functional>

#include "core/ai/ai_stream_parser.h"
#include "platform/http.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace quarn {

namespace http = platform::http;

// The stop request comes first so that the join that follows is short. `producer_` is the last
// member and so is destroyed first, joining the thread while the mutex and queue it uses still
// exist; keep it last.
AIStream::~AIStream() { cancel(); }

void AIStream::cancel() { producer_.request_stop(); }

// Blocks until there is a piece or the end. Queued pieces go out before the error is looked at,
// and the error is kept, so further calls throw it again.
std::optional<std::string> AIStream::next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !pieces_.empty() || finished_; });
    if (!pieces_.empty()) {
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        return piece;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

void AIStream::push(std::string piece) {
    std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
    ready_.notify_one();
}

void AIStream::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    // The first ending counts; a later one can't replace its error.
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
    ready_.notify_one();
}

namespace {

bool successful(long status) { return status >= 200 && status <= 299; }

// Appends `text` without its line breaks to `out`, holding at most `limit` characters in all
// (counted by lead bytes, so a character split between chunks counts once); false once reached.
bool appendCharacters(std::string& out, std::size_t& count, std::string_view text, std::size_t limit) {
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (ch == '\r' || ch == '\n') continue;
        bool lead = (byte & 0xC0) != 0x80;
        // Tested before counting, so the trailing bytes of the last allowed character still get
        // in. With a limit of 2, "aéb" gives "aé" and false at the b.
        if (lead && count == limit) return false;
        if (lead) ++count;
        out += ch;
    }
    return count < limit;
}

// How the provider's stop reason ends a reply that otherwise finished: a filter stop is a refusal
// and a token-limit stop a cut reply, never a normal end.
std::optional<AIError> stopFailure(AIWire wire, const std::optional<std::string>& reason) {
    if (!reason) return std::nullopt;
    const std::string& r = *reason;
    // Each dialect has its own spelling, compared exactly. A reason not listed here counts as a
    // normal end.
    switch (wire) {
        case AIWire::anthropic:
            if (r == "max_tokens") return AIError::truncated();
            break;
        case AIWire::openAICompatible:
            if (r == "length") return AIError::truncated();
            if (r == "content_filter")
                return AIError::refused("The provider's content filter stopped the reply.");
            break;
        case AIWire::gemini:
            if (r == "MAX_TOKENS") return AIError::truncated();
            if (r == "SAFETY" || r == "RECITATION" || r == "BLOCKLIST" || r == "PROHIBITED_CONTENT" ||
                r == "SPII" || r == "IMAGE_SAFETY")
                return AIError::refused("The provider's safety filter stopped the reply (" + r + ").");
            break;
    }
    return std::nullopt;
}

// Returns only when the reply ended normally with some text; every other outcome is an exception,
// which the caller hands to the consumer.
void produce(const std::function<void(std::string)>& push, const AIConfig& requested,
             const std::string& system, const std::vector<AIMessage>& messages, std::stop_token stop) {
    // For a local provider this makes a request of its own before the chat, so the stop token has
    // to reach it too. The request must be built from the resolved settings, not the requested
    // ones.
    AIConfig config = AIClient::resolveLocal(requested, stop);
    auto key = AIKeys::key(config.provider);
    if (AIProviders::needsKey(config.provider) && (!key || key->empty()))
        throw AIError::missingKey(config.provider);
    http::Request request = AIRequestBuilder::request(config, key, system, messages, 8000);
    request.cancel = stop;
    request.acceptNonHTTP = true;  // reported as status 0, not as a bad address

    const AIWire wire = AIProviders::wire(config.provider);
    AIStreamParser parser(wire);
    AILineSplitter lines(AIClient::maxLineBytes);
    bool textSeen = false, ended = false;
    long status = 0;
    std::string errorBody;
    std::size_t errorCharacters = 0;
    std::optional<AIError> failure;

    auto onLine = [&](std::string_view line) -> bool {
        // Text is pushed before the error and end checks, so a piece that shares a line with
        // either is not lost.
        if (auto piece = parser.consume(line)) {
            push(std::move(*piece));
            textSeen = true;
        }
        if (parser.error) {
            failure = parser.stopReason == "refusal" ? AIError::refused(*parser.error)
                                                     : AIError::http(status, *parser.error);
            return false;
        }
        if (parser.done) {
            ended = true;  // the end marker, whether or not the server closes
            return false;
        }
        return true;
    };
    bool stopped = false;
    // Gets body chunks, which need not end at line breaks. The status decides their use: an error
    // body is collected as text and never reaches the parser. Returning false ends the transfer.
    auto sink = [&](long st, std::string_view chunk) -> bool {
        status = st;
        if (!successful(status)) {
            // An error page is read only as far as the message needs, line breaks or not.
            stopped = !appendCharacters(errorBody, errorCharacters, chunk, AIClient::maxErrorCharacters);
            return !stopped;
        }
        auto r = lines.feed(chunk, onLine);
        // Three outcomes: more input is wanted, a line passed the limit, or `onLine` asked to
        // stop. The last two both end the transfer, but only the over-long line sets a failure
        // here.
        if (r == AILineSplitter::Result::tooLong)
            failure = AIError::http(status, "The reply held a line longer than " +
                                                std::to_string(AIClient::maxLineBytes) + " bytes.");
        stopped = r != AILineSplitter::Result::more;
        return !stopped;
    };
    http::Response response = http::send(request, sink);
    // The sink may never have run if the body was empty, which would leave the status at 0.
    status = response.status;
    // After a stop `onLine` must not run again, as it could push text past the end or replace the
    // recorded failure.
    if (!stopped) lines.finish(onLine);
    // The most specific cause is reported first. A reply cut at the token limit before any text is
    // therefore reported as truncated, not as empty.
    if (failure) throw *failure;
    if (!successful(status)) throw AIError::http(status, platform::repairUTF8(errorBody));
    if (auto f = stopFailure(wire, parser.stopReason)) throw *f;
    if (!textSeen) throw AIError::empty();
}

}  // namespace

// The thread keeps a plain pointer to the stream. That holds because the stream lives on the heap,
// can't be copied or moved, and joins the thread when destroyed. The settings and messages are
// moved into the thread, so the caller's own may go away.
std::unique_ptr<AIStream> makeAIStream(AIConfig config, std::string system, std::vector<AIMessage> messages) {
    std::unique_ptr<AIStream> s(new AIStream());
    AIStream* raw = s.get();
    s->producer_ = std::jthread([raw, config = std::move(config), system = std::move(system),
                                 messages = std::move(messages)](std::stop_token stop) {
        try {
            produce([raw](std::string piece) { raw->push(std::move(piece)); }, config, system, messages,
                    stop);
            raw->finish(nullptr);
        } catch (...) {
            raw->finish(std::current_exception());
        }
    });
    return s;
}

namespace AIClient {

std::unique_ptr<AIStream> stream(const AIConfig& config, const std::string& system,
                                 const std::vector<AIMessage>& messages) {
    return makeAIStream(config, system, messages);
}

// Blocks the calling thread. The base address is checked before a request carrying the key is
// built.
std::vector<std::string> listModels(const AIConfig& config, std::stop_token cancel) {
    auto key = AIKeys::key(config.provider);
    if (auto problem = AIRequestBuilder::baseURLProblem(config)) throw *problem;
    auto request = AIRequestBuilder::modelsRequest(config, key);
    if (!request) throw AIError::badURL();
    request->cancel = cancel;
    request->acceptNonHTTP = true;
    std::string body;
    bool tooLarge = false;
    auto response = http::send(*request, [&](long, std::string_view chunk) {
        // Checked before appending, so the body never grows past the limit.
        if (body.size() + chunk.size() > maxModelListBytes) {
            tooLarge = true;
            return false;
        }
        body.append(chunk);
        return true;
    });
    // Comes before the success check, because a body cut short must not be parsed as a full list.
    if (tooLarge)
        throw AIError::http(response.status,
                            "The model list is larger than " + std::to_string(maxModelListBytes) + " bytes.");
    if (successful(response.status))
        return AIRequestBuilder::parseModels(body, AIProviders::wire(config.provider));
    throw AIError::http(response.status, platform::repairUTF8(body));
}

// Other providers return at once without a request. For a local one, any failure to list models
// except a cancellation is reported as the server being down, including an error status or an
// over-large list.
AIConfig resolveLocal(const AIConfig& config, std::stop_token cancel) {
    if (config.provider != AIProvider::ollama && config.provider != AIProvider::lmstudio) return config;
    std::vector<std::string> installed;
    try {
        installed = listModels(config, cancel);
    } catch (const http::HTTPError& e) {
        if (e.kind() == http::HTTPError::Kind::cancelled)
            throw;  // the user stopped it; the server may be fine
        throw AIError::localServerDown(config.provider);
    } catch (...) {
        throw AIError::localServerDown(config.provider);
    }
    auto choice = bestLocalMatch(config.model, installed);
    if (!choice) throw AIError::noLocalModels(config.provider);
    AIConfig resolved = config;
    resolved.model = *choice;
    return resolved;
}

// Tries an exact name, then the same model under another tag, then any name containing "coder",
// then the first installed. Nothing is returned only when nothing is installed.
std::optional<std::string> bestLocalMatch(const std::string& wanted,
                                          const std::vector<std::string>& installed) {
    for (const auto& m : installed)
        if (m == wanted) return m;
    std::string base = wanted;
    size_t from = wanted.find_first_not_of(':');
    // Takes the part before the tag, skipping leading colons; without a tag the count runs past
    // the end and substr stops there. "llama3:8b" gives "llama3", which matches "llama3:70b" but
    // not "llama3.1:8b", because the colon is part of the comparison.
    if (from != std::string::npos) base = wanted.substr(from, wanted.find(':', from) - from);
    if (installed.empty()) return std::nullopt;
    for (const auto& m : installed)
        if (m == base || m.starts_with(base + ":")) return m;
    for (const auto& m : installed)
        if (platform::containsIgnoringCase(m, "coder")) return m;
    return installed.front();
}

}  // namespace AIClient
}  // namespace quarn
