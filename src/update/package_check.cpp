/*
 * Decides whether a package may take the place of the running program, and words the refusals.
 * check_program_package tests the ELF identification bytes first, since check_elf reads the
 * headers in this build's own layout and byte order; the comparison with the present program's
 * size comes last. package_limit and the two size messages need no package bytes, so they can
 * serve while a download is still running.
 */
#include "update/package_check.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace brenvik::update {

namespace {

constexpr std::uint64_t kMinLimit = std::uint64_t(32) << 20;

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#else
// On a processor not listed above, check_program_package refuses any package.
constexpr int kMachine = EM_NONE;
#endif
// This build stands for the machine: a 32-bit build takes only 32-bit packages, even on a 64-bit
// system.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

const char* const kNotAProgram = "The update package is not a program for this computer.";
const char* const kCut = "The update package is incomplete: the program in it is cut short.";

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Subtracts instead of adding, because offset + length could wrap: offset 10 with length 2^64 -
  // 1 would sum to 9 and seem to fit.
  return offset <= size && length <= size - offset;
}

template <class Ehdr, class Phdr>
std::optional<std::string> check_elf(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sizeof(Ehdr)) return std::string(kCut);
  Ehdr eh;
  // Copied out, since the bytes need not be aligned for the struct.
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (eh.e_machine != kMachine || (eh.e_type != ET_EXEC && eh.e_type != ET_DYN)) return std::string(kNotAProgram);
  const std::uint64_t size = bytes.size();
  // The loop below steps by sizeof(Phdr), so the file's entry size must equal it.
  if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Phdr)) return std::string(kNotAProgram);
  if (!within(eh.e_phoff, std::uint64_t(eh.e_phnum) * sizeof(Phdr), size)) return std::string(kCut);
  for (std::size_t i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    std::memcpy(&ph, bytes.data() + eh.e_phoff + i * sizeof(Phdr), sizeof ph);
    // p_filesz counts the bytes stored in the file; the segment's size in memory may be larger.
    if (!within(ph.p_offset, ph.p_filesz, size)) return std::string(kCut);
  }
  // The section table sits at the very end of a linked program: a cut loses it first.
  if (eh.e_shoff != 0 && !within(eh.e_shoff, std::uint64_t(eh.e_shnum) * eh.e_shentsize, size))
    return std::string(kCut);
  return std::nullopt;
}

}  // namespace

// A program of 5 MiB gives 32 MiB, one of 10 MiB gives 40, and an unknown size (0) gives 32.
std::uint64_t package_limit(std::uint64_t program_size) { return std::max(program_size * 4, kMinLimit); }

std::string announced_too_large(std::uint64_t announced, std::uint64_t limit) {
  return "The update package is too large: " + std::to_string(announced) + " bytes announced, at most " +
         std::to_string(limit) + " taken.";
}

std::string streamed_too_large(std::uint64_t limit) {
  return "The update package is too large: it goes on beyond " + std::to_string(limit) + " bytes.";
}

// Against a program of 40,000,000 bytes, a package of 10,000,000 passes the size test and one of
// 9,999,999 does not; size 0 skips it.
std::optional<std::string> check_program_package(std::span<const std::uint8_t> bytes, std::uint64_t program_size) {
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return std::string(kNotAProgram);
  if (bytes[EI_CLASS] != kClass || bytes[EI_DATA] != kData || kMachine == EM_NONE) return std::string(kNotAProgram);
  auto problem = kClass == ELFCLASS64 ? check_elf<Elf64_Ehdr, Elf64_Phdr>(bytes) : check_elf<Elf32_Ehdr, Elf32_Phdr>(bytes);
  if (problem) return problem;
  // Whole but tiny beside what runs now: not this program (a stub, a wrong file).
  if (program_size && bytes.size() < program_size / 4)
    return "The update package is too small to be the program: " + std::to_string(bytes.size()) + " bytes, against " +
           std::to_string(program_size) + " now.";
  return std::nullopt;
}

}  // namespace brenvik::update
