// What a verified package must be before it replaces the program: checked against a
// real program of this machine (/bin/true), whole, cut and altered.
#include <gtest/gtest.h>
#include <elf.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "update/package_check.h"

namespace {

using brenvik::update::check_program_package;
using brenvik::update::package_limit;

// Answers an empty vector if the file cannot be read; the size assertion in the test then stops it
// before any byte is edited.
std::vector<std::uint8_t> a_program() {
  std::ifstream f("/bin/true", std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

const std::string kNotAProgram = "The update package is not a program for this computer.";
const std::string kCut = "The update package is incomplete: the program in it is cut short.";

}  // namespace

TEST(PackageCheck, OnlyAWholeProgramForThisMachineIsTaken) {
  const auto program = a_program();
  // Also guarantees that cut(64) and the header edits below stay inside the program.
  ASSERT_GT(program.size(), 4096u);
  const std::uint64_t size = program.size();
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(program.begin(), program.begin() + n); };
  // Works on a copy, so every case differs from the intact program in just one byte.
  auto edited = [&](std::size_t at, std::uint8_t value) {
    auto p = program;
    p[at] = value;
    return p;
  };
  auto longer = program;
  longer.insert(longer.end(), 4096, 0);  // a tail of bytes keeps a program whole
  const std::string text = "#!/bin/sh\necho hello\n";
  // Builds the full message, with both sizes, for the cases where the program is whole but too
  // small beside the running one.
  auto too_small = [&](std::uint64_t running) -> std::optional<std::string> {
    return "The update package is too small to be the program: " + std::to_string(size) + " bytes, against " +
           std::to_string(running) + " now.";
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t running;
    std::optional<std::string> expected;
  };
  // A running size of 0 means unknown and switches the size comparison off. The 64-byte cut is
  // also far below a quarter of the running size, yet it must be reported as cut short, so
  // completeness takes precedence over size. The upper side of the bound adds 4 because that
  // raises the quarter by one whole byte: for 40000 bytes, 160000 / 4 = 40000 is met, while 160004
  // / 4 = 40001 is not.
  const Case cases[] = {
      {"the program itself", program, size, std::nullopt},
      {"with a tail", longer, size, std::nullopt},
      {"the running size unknown", program, 0, std::nullopt},
      {"empty", {}, size, kNotAProgram},
      {"a script", std::vector<std::uint8_t>(text.begin(), text.end()), size, kNotAProgram},
      {"the ELF header alone", cut(64), size, kCut},
      {"half of it", cut(program.size() / 2), size, kCut},
      {"all but its last byte", cut(program.size() - 1), size, kCut},
      {"another byte order", edited(EI_DATA, ELFDATA2MSB), size, kNotAProgram},
      {"another word size", edited(EI_CLASS, sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64), size, kNotAProgram},
      {"another processor", edited(offsetof(Elf64_Ehdr, e_machine), EM_S390), size, kNotAProgram},
      {"an object file", edited(offsetof(Elf64_Ehdr, e_type), ET_REL), size, kNotAProgram},
      {"a fifth of what runs", program, size * 5, too_small(size * 5)},
      // The bound's two sides: a quarter of the running program is taken, a byte less is not.
      {"exactly a quarter of what runs", program, size * 4, std::nullopt},
      {"a byte under a quarter of what runs", program, size * 4 + 4, too_small(size * 4 + 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(check_program_package(c.bytes, c.running), c.expected) << c.name;
}

TEST(PackageCheck, TheLimitIsGenerousButBounded) {
  // A program of 12,000,000 bytes allows four times as much, 48,000,000. Four times 1 MiB would be
  // only 4 MiB, so the floor of 32 MiB applies, as it does for an unknown size of 0.
  EXPECT_EQ(package_limit(0), 32u << 20);
  EXPECT_EQ(package_limit(1 << 20), 32u << 20);
  EXPECT_EQ(package_limit(12'000'000), 48'000'000u);
}
