#include "base/threads.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace brenvik {

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace brenvik
