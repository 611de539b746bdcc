#pragma once
// Whether a candidate MySQL Shell executable can run here, judged from its first bytes: Mach-O files
// by their processor types (x86_64 only with the Rosetta runtime present); any other content (an ELF
// binary, a script) counts as runnable. Stateless; safe from any thread.
#include <filesystem>

namespace quarn::MachO {

inline constexpr const char* rosettaRuntime = "/Library/Apple/usr/libexec/oah/libRosettaRuntime";

// Never throws: a file that can't be opened or read, or holds fewer than 8 bytes, answers false.
// `rosetta` is the file whose existence stands for the translation runtime.
bool canRun(const std::filesystem::path& file, const std::filesystem::path& rosetta = rosettaRuntime);

}  // namespace quarn::MachO
