/*
 * Turns a streamed reply body into reply text and a final state. AILineSplitter::feed cuts the
 * arriving pieces into lines and hands them to a callback, and finish delivers a last line that
 * had no break. AIStreamParser::consume takes one such line, strips its "data:" prefix, parses the
 * JSON and passes it to the function for the parser's dialect. That function returns the text to
 * append and records the stop reason, error or end marker on the parser itself, so lines must be
 * consumed in arrival order.
 */
#include "core/ai/ai_stream_parser.h"

#include "core/model/json_codec.h"
#include "platform/unicode_text.h"

namespace quarn {
namespace {

// Without spaces, tabs and other spacing within a line at either end; line breaks stay.
std::string_view trimmedHorizontal(std::string_view s) {
    // The first loop moves start past leading spacing; the second walks on and moves end past each
    // code point that isn't spacing. For " a b " start is 1 and end finishes at 4, giving "a b".
    // Text made only of spacing leaves end equal to start, so the result is empty.
    size_t i = 0, start = 0;
    while (i < s.size()) {
        size_t next = i;
        if (!platform::isHorizontalSpace(platform::nextCodePoint(s, next))) break;
        i = start = next;
    }
    size_t end = start;
    while (i < s.size()) {
        if (!platform::isHorizontalSpace(platform::nextCodePoint(s, i))) end = i;
    }
    return s.substr(start, end - start);
}

// A value of the wrong type counts as missing, so the dialect functions need no exceptions for
// unexpected JSON. The pointer leads into j and is valid only while j lives.
const Json* objectAt(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_object() ? &*it : nullptr;
}

const Json* arrayAt(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? &*it : nullptr;
}

const std::string* textAt(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> anthropic(AIStreamParser& p, const Json& event) {
    const std::string* type = textAt(event, "type");
    if (!type) return std::nullopt;
    if (*type == "message_stop") {
        p.done = true;
        return std::nullopt;
    }
    if (*type == "content_block_delta") {
        const Json* delta = objectAt(event, "delta");
        if (!delta) return std::nullopt;
        const std::string* kind = textAt(*delta, "type");
        if (!kind || *kind != "text_delta") return std::nullopt;
        if (const std::string* text = textAt(*delta, "text")) return *text;
        return std::nullopt;
    }
    if (*type == "message_delta") {
        const Json* delta = objectAt(event, "delta");
        const std::string* reason = delta ? textAt(*delta, "stop_reason") : nullptr;
        // A message_delta without a textual stop_reason clears the one recorded before.
        p.stopReason = reason ? std::optional<std::string>(*reason) : std::nullopt;
        if (p.stopReason == "refusal") {
            const Json* details = objectAt(*delta, "stop_details");
            const std::string* explanation = details ? textAt(*details, "explanation") : nullptr;
            // The error is set even without an explanation, so a refusal always shows as a
            // present, possibly empty, error.
            p.error = explanation ? *explanation : std::string();
        }
    }
    return std::nullopt;
}

std::optional<std::string> gemini(AIStreamParser& p, const Json& chunk) {
    const Json* candidates = arrayAt(chunk, "candidates");
    if (!candidates || candidates->empty() || !(*candidates)[0].is_object()) {
        // A prompt blocked before any candidate is a refusal, not an empty reply.
        if (const Json* feedback = objectAt(chunk, "promptFeedback"))
            if (const std::string* block = textAt(*feedback, "blockReason")) {
                p.stopReason = "refusal";
                p.error = "The prompt was blocked (" + *block + ").";
            }
        return std::nullopt;
    }
    const Json& first = (*candidates)[0];
    // Recorded before the content is read, so a last chunk with a finish reason and no text still
    // counts.
    if (const std::string* finish = textAt(first, "finishReason")) p.stopReason = *finish;
    std::string out;
    if (const Json* content = objectAt(first, "content"))
        if (const Json* parts = arrayAt(*content, "parts"))
            for (const Json& part : *parts) {
                if (!part.is_object()) continue;
                auto thought = part.find("thought");
                // Parts flagged as thought are left out of the reply text.
                if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) continue;
                if (const std::string* text = textAt(part, "text")) out += *text;
            }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> openAI(AIStreamParser& p, const Json& chunk) {
    const Json* choices = arrayAt(chunk, "choices");
    if (!choices || choices->empty() || !(*choices)[0].is_object()) return std::nullopt;
    const Json& first = (*choices)[0];
    // Read before the delta check, because a closing chunk may carry a reason and no delta. A null
    // finish_reason isn't a string and leaves the stored value alone.
    if (const std::string* finish = textAt(first, "finish_reason")) p.stopReason = *finish;
    const Json* delta = objectAt(first, "delta");
    if (!delta) return std::nullopt;
    if (const std::string* content = textAt(*delta, "content")) return *content;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> AIStreamParser::consume(std::string_view line) {
    // Other event-stream fields and the blank lines between events carry nothing for the parser.
    if (!line.starts_with("data:")) return std::nullopt;
    std::string_view payload = trimmedHorizontal(line.substr(5));
    if (payload == "[DONE]") {
        done = true;
        return std::nullopt;
    }
    // The last argument turns parse exceptions off; a malformed payload comes back discarded and
    // the line is skipped.
    Json j = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    // Checked ahead of the dialects, so an error object is reported the same way for all of them.
    // Without a message string the whole object is kept as JSON text, with invalid UTF-8 replaced
    // instead of throwing.
    if (const Json* err = objectAt(j, "error")) {
        if (const std::string* message = textAt(*err, "message"))
            error = *message;
        else
            error = err->dump(-1, ' ', false, Json::error_handler_t::replace);
        return std::nullopt;
    }
    switch (wire) {
        case AIWire::anthropic:
            return anthropic(*this, j);
        case AIWire::gemini:
            return gemini(*this, j);
        case AIWire::openAICompatible:
            return openAI(*this, j);
    }
    return std::nullopt;
}

AILineSplitter::Result AILineSplitter::feed(std::string_view chunk, const OnLine& onLine) {
    size_t start = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
        char c = chunk[i];
        // The flag outlives the call so that a CRLF split between chunks ends one line, not two.
        // After "ab\r" delivers "ab", a following "\ncd" skips the LF and stores "cd" as pending.
        bool wasCR = afterCR_;
        afterCR_ = c == '\r';
        if (c == '\n' && wasCR) {  // the LF of a CRLF: the line already ended at the CR
            start = i + 1;
            continue;
        }
        if (c != '\n' && c != '\r') continue;
        // Counts the stored start of the line plus its part in this chunk, without the break. A
        // line of exactly maxLine_ bytes passes.
        if (pending_.size() + (i - start) > maxLine_) return Result::tooLong;
        bool keepOn;
        // A line wholly inside the chunk is passed as a view without copying. In either branch the
        // view holds only during the callback, since pending_ is cleared right after it.
        if (pending_.empty()) {
            keepOn = onLine(chunk.substr(start, i - start));
        } else {
            pending_.append(chunk.substr(start, i - start));
            keepOn = onLine(pending_);
            pending_.clear();
        }
        start = i + 1;
        if (!keepOn) return Result::stopped;
    }
    if (start < chunk.size()) {
        // Checking the unfinished tail too keeps pending_ within the limit when no break ever
        // arrives.
        if (pending_.size() + (chunk.size() - start) > maxLine_) return Result::tooLong;
        pending_.append(chunk.substr(start));
    }
    return Result::more;
}

AILineSplitter::Result AILineSplitter::finish(const OnLine& onLine) {
    if (pending_.empty()) return Result::more;
    std::string last;
    // Emptying pending_ before the callback means a second finish delivers nothing.
    last.swap(pending_);
    return onLine(last) ? Result::more : Result::stopped;
}

}  // namespace quarn
