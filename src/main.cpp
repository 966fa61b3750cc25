// The process entry, kept small on purpose: a second launch hands its arguments to
// the running instance over the session bus and exits before the toolkit, WebKit and
// the rest of the program (about 170 shared libraries) are loaded. Only a first
// instance loads the program library, which this executable carries (the build
// links it in), through a memory file.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/late_library.h"
#include "base/unique_fd.h"
#include "context/context.h"
#include "shell/single_instance.h"

namespace {

using brenvik::shell::detail::SingleInstance;

extern "C" const unsigned char brenvik_program_blob[];
extern "C" const unsigned char brenvik_program_blob_end[];

// The carried library in a memory file, loaded from there; null with the reason.
// Bound at once (the update's check, or LD_BIND_NOW) it needs the libraries that it
// otherwise loads later loaded first (base/late_library.h).
void* load_program(std::string& problem, bool bind_now) {
  const char* forced = std::getenv("LD_BIND_NOW");
  if (bind_now || (forced && *forced)) {
    for (const char* soname : brenvik::kLateLibraries) {
      if (auto r = brenvik::load_late_library(soname); !r) {
        problem = r.error();
        return nullptr;
      }
    }
  }
  const std::size_t size = static_cast<std::size_t>(brenvik_program_blob_end - brenvik_program_blob);
  const brenvik::UniqueFd fd(memfd_create("brenvik-program", MFD_CLOEXEC));
  if (!fd) {
    problem = "cannot create a memory file";
    return nullptr;
  }
  for (std::size_t done = 0; done < size;) {
    ssize_t n = write(fd.get(), brenvik_program_blob + done, size - done);
    if (n <= 0) {
      problem = "cannot write the memory file";
      return nullptr;
    }
    done += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  void* handle = dlopen(path.c_str(), (bind_now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
  if (!handle) problem = dlerror();
  return handle;  // the descriptor closes; the mappings keep the file
}

}  // namespace

int main(int argc, char** argv) {
  // The update's check of a new program before it takes the old one's place: it must
  // start here and load the program it carries. Only the install passes this flag.
  if (argc == 2 && std::string_view(argv[1]) == "--update-self-check") {
    std::string problem;
    // Every reference resolved, the engine's too: the new program can run here.
    void* handle = load_program(problem, true);
    if (!handle || !dlsym(handle, "brenvik_program_run")) {
      if (handle) problem = dlerror();
      std::fprintf(stderr, "cannot load the program: %s\n", problem.c_str());
      return 1;
    }
    std::fputs("brenvik self-check ok\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }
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
  std::string problem;
  void* handle = load_program(problem, false);
  if (!handle) {
    std::fprintf(stderr, "cannot load the program: %s\n", problem.c_str());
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
