/*
 * Runs a helper program with its standard streams on the null device, and builds the domain name,
 * folder and property list text that go with it. The program's path is the only shared state, and
 * program and setProgram reach it under one mutex. propertyListXML puts a fixed header and footer
 * around the output of write, which walks the JSON value recursively and passes each key and
 * string through xmlText. A value that can't be expressed throws on the way, so a caller never
 * receives half a document.
 */
#include "platform/launchctl.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/process.h"

namespace quarn::platform::Launchctl {
namespace {

std::mutex programMutex;
// Returns a reference to the one stored path, so callers must hold programMutex while they use it.
std::filesystem::path& programPath() {
    static std::filesystem::path path = "/bin/launchctl";
    return path;
}

// Checks UTF-8 and the characters XML 1.0 allows, and escapes the markup characters.
std::string xmlText(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that can't start one,
        // such as a stray continuation byte 0x80.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length is checked before the following bytes are read, so a sequence cut off at the
        // end is refused.
        if (len == 0 || i + len > s.size())
            throw std::invalid_argument("property list text is not valid UTF-8");
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) throw std::invalid_argument("property list text is not valid UTF-8");
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29
            // = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses a character written with more bytes than it needs, such as C0 AF for 0x2F.
        bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        // Leaves out the other control characters, the surrogates D800 to DFFF, FFFE, FFFF and
        // anything above 10FFFF.
        bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (overlong || !allowed)
            throw std::invalid_argument("property list text holds a character XML can't carry");
        // Testing the first byte is enough, because the lead byte of a longer sequence is never an
        // ASCII character; the default case copies the whole sequence.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;  // a literal CR would be read back as a line feed
            default:
                out.append(s, i, len);
        }
        i += len;
    }
    return out;
}

// Appends one element and its children, each line indented by `depth` tabs. Text already added
// stays in `out` when a nested value throws.
void write(std::string& out, const nlohmann::json& v, int depth) {
    std::string indent(static_cast<size_t>(depth), '\t');
    switch (v.type()) {
        case nlohmann::json::value_t::object:
            if (v.empty()) {
                out += indent + "<dict/>\n";
                return;
            }
            out += indent + "<dict>\n";
            for (const auto& [key, value] : v.items()) {  // nlohmann keeps object keys sorted
                out += indent + "\t<key>" + xmlText(key) + "</key>\n";
                write(out, value, depth + 1);
            }
            out += indent + "</dict>\n";
            return;
        case nlohmann::json::value_t::array:
            if (v.empty()) {
                out += indent + "<array/>\n";
                return;
            }
            out += indent + "<array>\n";
            for (const auto& element : v) write(out, element, depth + 1);
            out += indent + "</array>\n";
            return;
        case nlohmann::json::value_t::string:
            out += indent + "<string>" + xmlText(v.get_ref<const std::string&>()) + "</string>\n";
            return;
        case nlohmann::json::value_t::boolean:
            out += indent + (v.get<bool>() ? "<true/>\n" : "<false/>\n");
            return;
        case nlohmann::json::value_t::number_integer:
            out += indent + "<integer>" + std::to_string(v.get<std::int64_t>()) + "</integer>\n";
            return;
        // Unsigned values have a branch of their own because those above the int64 maximum would
        // come out negative if read as signed.
        case nlohmann::json::value_t::number_unsigned:
            out += indent + "<integer>" + std::to_string(v.get<std::uint64_t>()) + "</integer>\n";
            return;
        // Null, floating-point and binary values end here.
        default:
            throw std::invalid_argument("property lists hold no value of this type");
    }
}

}  // namespace

std::filesystem::path program() {
    std::lock_guard lock(programMutex);
    // The copy is made while the lock is still held, so a later setProgram can't change what the
    // caller received.
    return programPath();
}

void setProgram(std::filesystem::path path) {
    std::lock_guard lock(programMutex);
    programPath() = std::move(path);
}

int run(const std::vector<std::string>& arguments) {
    Process::Options options;
    options.program = program();
    options.arguments = arguments;
    options.input = Process::Stdio::null;
    options.output = Process::Stdio::null;
    options.error = Process::Stdio::null;
    // A missing or non-executable program is caught before anything is spawned.
    if (::access(options.program.c_str(), X_OK) != 0) return -1;
    try {
        auto child = Process::spawn(std::move(options));
        ExitStatus status = child->wait();
        // A child ended by a signal is reported as shells do it: signal 9 gives 128 + 9 = 137.
        return status.signal != 0 ? 128 + status.signal : status.code;
    } catch (const std::exception&) {
        // Any exception from spawning or waiting becomes -1, so callers have only the number to
        // check.
        return -1;
    }
}

std::string domain() { return "gui/" + std::to_string(::getuid()); }

std::filesystem::path agentsFolder() {
    // HOME only, as the data folder and the preferences resolve it.
    const char* home = std::getenv("HOME");
    // An empty HOME is refused like an unset one, since it would give a path relative to the
    // working folder.
    if (!home || !*home) throw std::runtime_error("The LaunchAgents folder can't be found: HOME is not set.");
    return std::filesystem::path(home) / "Library" / "LaunchAgents";
}

std::string propertyListXML(const nlohmann::json& value) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // The root element starts at depth 0, level with the plist tag.
    write(out, value, 0);
    out += "</plist>\n";
    return out;
}

}  // namespace quarn::platform::Launchctl
