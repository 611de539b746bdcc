/*
 * Builds executable headers byte by byte and checks whether MachO::canRun accepts each one, with
 * and without a Rosetta runtime present. The helpers turn numbers into bytes, fat and thin
 * assemble headers from them, and the table pairs each header with its two expected answers. An
 * arm64 slice or a file of another kind passes either way, x86_64 needs the runtime, and other
 * processor types or files too short to judge are refused.
 */
#include "core/backup/macho.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/harness.h"

namespace quarn {
namespace {

// Shifting out the high byte first gives big-endian order on any host, as universal headers need;
// the thin headers below use le32, so 1 becomes 01 00 00 00.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
const std::string kFat = be32(0xCAFEBABE);
const std::string kThin64 = "\xCF\xFA\xED\xFE";
constexpr std::uint32_t kArm = 0x0100000C, kIntel = 0x01000007, kPPC = 0x00000012;

// A universal header with one 20-byte record per slice type.
std::string fat(std::initializer_list<std::uint32_t> cpus, std::uint32_t claimed = 0) {
    std::string s = kFat + be32(claimed ? claimed : std::uint32_t(cpus.size()));
    for (auto c : cpus) s += be32(c) + std::string(16, '\0');
    return s;
}
// 4 + 4 + 24 = 32 bytes, the full size of a 64-bit Mach-O header.
std::string thin(std::uint32_t cpu) { return kThin64 + le32(cpu) + std::string(24, '\0'); }

// The stream is a temporary, so the file is flushed and closed before canRun opens it, and a
// second write replaces the earlier content.
void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(MachO, JudgesHeaders) {
    // A header claiming 300 slices: only the first 204 fit in 4096 bytes; arm64 sits at slice 250.
    std::string tooMany = kFat + be32(300);
    // Slice 250 starts at byte 8 + 250 * 20 = 5008, past the limit, whereas 204 slices end at 8 +
    // 204 * 20 = 4088.
    for (int i = 0; i < 300; ++i) tooMany += be32(i == 250 ? kArm : kPPC) + std::string(16, '\0');
    std::string manyWithIntel = kFat + be32(300);
    // Slice 3 starts at byte 68, so it counts although the header claims more slices than were
    // read.
    for (int i = 0; i < 300; ++i) manyWithIntel += be32(i == 3 ? kIntel : kPPC) + std::string(16, '\0');

    // Eight bytes is the least that can be judged: text of that length passes, 7 bytes do not.
    struct Case {
        const char* name;
        std::string bytes;
        bool withoutRosetta;
        bool withRosetta;
    } cases[] = {
        {"universal arm64 and x86_64", fat({kIntel, kArm}), true, true},
        {"universal arm64 only", fat({kArm}), true, true},
        {"universal x86_64 only", fat({kIntel}), false, true},
        {"universal other type only", fat({kPPC}), false, false},
        {"universal with no slices", fat({}), false, false},
        {"universal claiming slices beyond the bytes read", tooMany, false, false},
        {"universal x86_64 within the bytes read", manyWithIntel, false, true},
        {"universal slice record cut short", kFat + be32(1) + "\x01\x00", false, false},
        {"thin arm64", thin(kArm), true, true},
        {"thin x86_64", thin(kIntel), false, true},
        {"shell script", "#!/bin/sh\necho mysqlsh\n", true, true},
        {"ELF binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\x00\x00\x00\x00\x00",
                     12),
         true, true},
        {"exactly 8 bytes of text", "abcdefgh", true, true},
        {"7 bytes", "#!/bin/", false, false},
        {"empty file", "", false, false},
    };
    test::TempDir dir;
    const auto rosetta = dir / "libRosettaRuntime";
    const auto noRosetta = dir / "missing-runtime";
    // One byte will do, since the runtime only has to exist.
    write(rosetta, "x");
    for (const auto& c : cases) {
        const auto file = dir / "candidate";
        write(file, c.bytes);
        EXPECT_EQ(MachO::canRun(file, noRosetta), c.withoutRosetta) << c.name << " (no Rosetta)";
        EXPECT_EQ(MachO::canRun(file, rosetta), c.withRosetta) << c.name << " (with Rosetta)";
    }
}

TEST(MachO, UnreadableFilesAreNotRunnable) {
    test::TempDir dir;
    EXPECT_FALSE(MachO::canRun(dir / "missing"));
    EXPECT_FALSE(MachO::canRun(dir.path()));  // a folder opens but can't be read
}

}  // namespace
}  // namespace quarn
