#pragma once
// What a verified package must be before it may replace the running program: a whole
// ELF executable for this machine, not absurdly small beside the program it replaces,
// and no larger than a generous limit. A correctly signed but broken package (a
// vendor's mistake) must never leave the user without a working program.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brenvik::update {

// The largest package taken: four times the program it replaces, at least 32 MiB.
std::uint64_t package_limit(std::uint64_t program_size);

// The refusal of a package announced (Content-Length) or streamed beyond the limit.
std::string announced_too_large(std::uint64_t announced, std::uint64_t limit);
std::string streamed_too_large(std::uint64_t limit);

// Nothing when `bytes` may replace a program of `program_size` bytes (0: unknown),
// else the reason. Checks the ELF header against this machine (class, byte order,
// processor, an executable or position-independent program) and that every part the
// headers name lies inside the file, so a cut copy is refused.
std::optional<std::string> check_program_package(std::span<const std::uint8_t> bytes, std::uint64_t program_size);

}  // namespace brenvik::update
