// Reply bodies of any shape: the first byte picks the dialect and the chunk size, the rest is the
// body. Lines stay within the limit, reply pieces are valid UTF-8, and the end marker is final.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ai/ai_stream_parser.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using namespace quarn;
    const AIWire wires[] = {AIWire::anthropic, AIWire::gemini, AIWire::openAICompatible};
    AIStreamParser parser(wires[data[0] % 3]);
    std::size_t chunk = 1 + (data[0] >> 2);
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr std::size_t maxLine = 4096;
    AILineSplitter lines(maxLine);
    auto onLine = [&](std::string_view line) {
        if (line.size() > maxLine || line.find_first_of("\r\n") != std::string_view::npos) std::abort();
        bool wasDone = parser.done;
        auto piece = parser.consume(line);
        if (piece && !platform::isValidUTF8(*piece)) std::abort();
        if (wasDone && !parser.done) std::abort();
        return true;
    };
    for (std::size_t at = 0; at < body.size(); at += chunk)
        if (lines.feed(body.substr(at, chunk), onLine) != AILineSplitter::Result::more) return 0;
    lines.finish(onLine);
    return 0;
}
