// The process entry, kept small on purpose: a second launch hands its arguments to
// the running instance over the session bus and exits before the toolkit, WebKit and
// the rest of the program (about 170 shared libraries) are loaded. Only a first
// instance loads the program library that sits beside the executable.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "context/context.h"
#include "shell/single_instance.h"

namespace {

using brenvik::shell::detail::SingleInstance;

std::string program_library() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libbrenvik-program.so";
  return (exe.parent_path() / "libbrenvik-program.so").string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  auto handed = SingleInstance::hand_off(std::string(brenvik::kIdentifier), args, cwd);
  if (!handed) {
    std::fprintf(stderr, "error while building the application: %s\n", handed.error().c_str());
    std::fflush(stderr);
    std::abort();
  }
  if (*handed == SingleInstance::HandOff::Done) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // Nobody runs (or there is no bus): the program itself takes the name, so two
  // launches at once still end with one primary.
  const std::string lib = program_library();
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "cannot load the program: %s\n", dlerror());
    return 1;
  }
  auto run = reinterpret_cast<void (*)(int, char**)>(dlsym(handle, "brenvik_program_run"));
  if (!run) {
    std::fprintf(stderr, "cannot load the program: %s\n", dlerror());
    return 1;
  }
  run(argc, argv);
  return 0;
}
