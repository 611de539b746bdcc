// Server-sent-event lines of the three dialects.
#include "core/ai/ai_stream_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn {
namespace {

using Opt = std::optional<std::string>;

// Checks how a byte stream is cut into lines and how text is then read out of those lines, using
// tables of input and expected output. A parser row holds a wire dialect, lines fed in order to
// one parser, the piece expected back for each line, and the state expected after the last one.
// Splitter rows go through splitAll, which collects the lines and the final result. An absent
// piece and an empty one are different answers: {} is a line that carries no text, "" a text delta
// that was empty.
struct Case {
    const char* name;
    AIWire wire;
    std::vector<std::string> lines;
    std::vector<Opt> pieces;  // one per line
    Opt stopReason;
    Opt error;
    bool done;
    // The defaults let a row end after its pieces, which then means no stop reason, no error and a
    // stream not yet done.
    Case(const char* name, AIWire wire, std::vector<std::string> lines, std::vector<Opt> pieces,
         Opt stopReason = {}, Opt error = {}, bool done = false)
        : name(name),
          wire(wire),
          lines(std::move(lines)),
          pieces(std::move(pieces)),
          stopReason(std::move(stopReason)),
          error(std::move(error)),
          done(done) {}
};

TEST(AIStreamParser, Lines) {
    const AIWire A = AIWire::anthropic, G = AIWire::gemini, O = AIWire::openAICompatible;
    // State carries over between the lines of a row, and the dialects differ in it: a
    // message_delta without a delta clears the Anthropic stop reason, while an OpenAI
    // finish_reason of null, or a chunk without one, keeps the earlier "stop". A refusal sets both
    // stopReason and error, and without details the error is "" rather than absent. For Gemini
    // only the first candidate counts, and only a thought of JSON true hides a part: "yes"
    // doesn't, hence "ab".
    std::vector<Case> cases = {
        {"done with and without space", O, {"data: [DONE]", "data:[DONE]"}, {{}, {}}, {}, {}, true},
        {"done with tab and trailing blanks", A, {"data:\t[DONE] \xC2\xA0"}, {{}}, {}, {}, true},
        {"event name, comment, empty line", A, {"event: content_block_delta", ": ping", ""}, {{}, {}, {}}},
        {"not JSON", O, {"data: {nope", "data: [1,2]", "data: \"text\""}, {{}, {}, {}}},
        {"prefix is case-sensitive", O, {"Data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}"}, {{}}},
        {"anthropic text",
         A,
         {R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"SEL"}})",
          R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":""}})",
          R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"x"}})",
          R"(data: {"type":"ping"})"},
         {"SEL", "", {}, {}}},
        {"anthropic stop reason then cleared",
         A,
         {R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
          R"(data: {"type":"message_delta"})"},
         {{}, {}},
         {},
         {}},
        {"anthropic ordinary stop",
         A,
         {R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
          R"(data: {"type":"message_stop"})"},
         {{}, {}},
         "end_turn",
         {},
         true},
        {"anthropic refusal without details",
         A,
         {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})"},
         {{}},
         "refusal",
         ""},
        {"anthropic refusal with explanation",
         A,
         {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal","stop_details":{"explanation":"unsafe"}}})"},
         {{}},
         "refusal",
         "unsafe"},
        {"error with message, every dialect",
         G,
         {R"(data: {"error":{"code":429,"message":"quota"}})"},
         {{}},
         {},
         "quota"},
        {"error with message openai",
         O,
         {R"(data: {"error":{"message":"overloaded"}})"},
         {{}},
         {},
         "overloaded"},
        {"error without message",
         A,
         {R"(data: {"type":"error","error":{"type":"overloaded_error"}})"},
         {{}},
         {},
         R"({"type":"overloaded_error"})"},
        {"error not an object is ignored",
         O,
         {R"(data: {"error":"x","choices":[{"delta":{"content":"ok"}}]})"},
         {"ok"}},
        {"gemini parts joined, thought left out",
         G,
         {R"(data: {"candidates":[{"content":{"parts":[{"text":"a"},{"text":"hidden","thought":true},{"text":"b","thought":"yes"}]}},{"content":{"parts":[{"text":"second"}]}}]})"},
         {"ab"}},
        {"gemini no text parts",
         G,
         {R"(data: {"candidates":[{"content":{"parts":[{"inlineData":{}}]}}]})"},
         {{}}},
        {"gemini mistyped levels",
         G,
         {R"(data: {"candidates":{"content":1}})", R"(data: {"candidates":[]})"},
         {{}, {}}},
        {"gemini finish reason",
         G,
         {R"(data: {"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"MAX_TOKENS"}]})"},
         {"x"},
         "MAX_TOKENS"},
        {"gemini blocked prompt",
         G,
         {R"(data: {"promptFeedback":{"blockReason":"SAFETY"}})"},
         {{}},
         "refusal",
         "The prompt was blocked (SAFETY)."},
        {"openai finish null keeps reason",
         O,
         {R"(data: {"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})",
          R"(data: {"choices":[{"delta":{},"finish_reason":null}]})", R"(data: {"choices":[]})",
          R"(data: {"choices":[{"delta":{"content":""}}]})"},
         {"a", {}, {}, ""},
         "stop"},
        {"utf-8 text",
         O,
         {"data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}}]}"},
         {"caf\xC3\xA9 \xF0\x9F\x98\x80"}},
        {"invalid utf-8 payload", O, {"data: {\"choices\":[{\"delta\":{\"content\":\"\xFF\"}}]}"}, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each row, because stopReason, error and done would leak into the next
        // one.
        AIStreamParser p(c.wire);
        // Must come before the loop, which indexes pieces by line number and would read past its
        // end if a row had too few.
        ASSERT_EQ(c.lines.size(), c.pieces.size());
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(p.consume(c.lines[i]), c.pieces[i]) << c.lines[i];
        EXPECT_EQ(p.stopReason, c.stopReason);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.done, c.done);
    }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// Feeds the chunks to one splitter in order and returns the lines it hands out; last, when given,
// receives the result that ended the run.
std::vector<std::string> splitAll(const std::vector<std::string>& chunks, size_t maxLine,
                                  AILineSplitter::Result* last = nullptr) {
    AILineSplitter s(maxLine);
    std::vector<std::string> out;
    auto onLine = [&](std::string_view l) {
        // The view is copied into a string, so the collected lines don't depend on the splitter's
        // storage.
        out.emplace_back(l);
        return true;
    };
    // Starting with more means that finish is still called when there are no chunks.
    AILineSplitter::Result r = AILineSplitter::Result::more;
    for (const auto& c : chunks) {
        r = s.feed(c, onLine);
        if (r != AILineSplitter::Result::more) break;
    }
    // finish hands out a last line that has no break, such as "last" in "a\nlast". It is left out
    // once feed has ended the run, so that last keeps the reason.
    if (r == AILineSplitter::Result::more) r = s.finish(onLine);
    if (last) *last = r;
    return out;
}

TEST(AILineSplitter, Chunks) {
    // A break may fall across two chunks: "a\r" followed by "\nb" is one CRLF and must not add a
    // blank line between a and b. A final break closes its line without opening an empty one, so
    // "a\n" gives one line.
    struct {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {"lf", {"a\nb\n"}, {"a", "b"}},
        {"crlf split between chunks", {"a\r", "\nb\r\n"}, {"a", "b"}},
        {"lone cr", {"a\rb"}, {"a", "b"}},
        {"blank lines kept", {"a\n\nb\r\n\r\n"}, {"a", "", "b", ""}},
        {"line across chunks", {"da", "ta: x", "yz\n"}, {"data: xyz"}},
        {"last line without break", {"a\nlast"}, {"a", "last"}},
        {"utf-8 split mid character", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitAll(c.chunks, 100, nullptr), c.lines) << c.name;
}

TEST(AILineSplitter, LongLineFailsAndStopEnds) {
    AILineSplitter::Result r;
    // Each chunk of 40 is under the limit of 64, but together they form one unfinished line of 80,
    // so the length has to be counted across feeds. Nothing of that line is handed out, only the
    // earlier "ok".
    auto lines = splitAll({"ok\n", std::string(40, 'x'), std::string(40, 'x')}, 64, &r);
    EXPECT_EQ(r, AILineSplitter::Result::tooLong);
    EXPECT_EQ(lines, std::vector<std::string>{"ok"});
    // The limit is inclusive and leaves out the break: 64 characters plus "\n" still pass.
    auto exact = splitAll({std::string(64, 'y') + "\n"}, 64, &r);
    EXPECT_EQ(r, AILineSplitter::Result::more);
    EXPECT_EQ(exact.size(), 1u);

    AILineSplitter s(10);
    int seen = 0;
    // The callback returns true for a (1 < 2) and false for b (2 < 2), so feed stops there and c
    // is not handed out although it is in the same chunk.
    EXPECT_EQ(s.feed("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; }),
              AILineSplitter::Result::stopped);
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace quarn
