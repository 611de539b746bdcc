/*
 * Decides from a file's first bytes whether it can be started. Universal files are searched slice
 * by slice and thin 64-bit files are judged by their single processor type; content with neither
 * signature is accepted.
 */
#include "core/backup/macho.h"

#include <algorithm>
#include <cstdint>

#include "platform/descriptor.h"

namespace quarn::MachO {

namespace {

constexpr std::size_t kReadLimit = 4096;
constexpr std::uint32_t kArm64 = 0x0100000C;
constexpr std::uint32_t kX86_64 = 0x01000007;

// Each byte is widened before shifting, since a byte of 0x80 or more shifted by 24 would overflow
// int.
std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t littleEndian(const unsigned char* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

bool fileExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

bool canRun(const std::filesystem::path& file, const std::filesystem::path& rosetta) {
    platform::FileDescriptor fd = platform::openForReading(file);
    if (!fd) return false;
    unsigned char buf[kReadLimit];
    const auto read = platform::readFully(fd.get(), reinterpret_cast<char*>(buf), kReadLimit);
    // Eight bytes cover the signature and the four-byte field after it, which both branches read.
    if (!read || *read < 8) return false;
    const std::size_t got = *read;

    const unsigned char fat[4] = {0xCA, 0xFE, 0xBA, 0xBE};
    const unsigned char thin64[4] = {0xCF, 0xFA, 0xED, 0xFE};
    if (std::equal(buf, buf + 4, fat)) {
        const std::uint64_t count = bigEndian(buf + 4);
        bool x86 = false;
        // Only slices whose processor-type field lies within the bytes read count.
        for (std::uint64_t i = 0; i < count && 8 + 20 * i + 4 <= got; ++i) {
            // Slice entries are 20 bytes long and start after the 8-byte header, so the second
            // type lies at offset 28.
            const std::uint32_t cpu = bigEndian(buf + 8 + 20 * i);
            if (cpu == kArm64) return true;
            // Only remembered, because a later slice may be arm64 and need no translation.
            if (cpu == kX86_64) x86 = true;
        }
        return x86 && fileExists(rosetta);
    }
    if (std::equal(buf, buf + 4, thin64)) {
        if (littleEndian(buf + 4) == kArm64) return true;
        return fileExists(rosetta);
    }
    return true;
}

}  // namespace quarn::MachO
