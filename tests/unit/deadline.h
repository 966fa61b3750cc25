// Waiting in the unit tests: for a state, never for a fixed time, with one generous
// deadline stretched by BRENVIK_TEST_TIMEOUT_SCALE (as in the other suites).
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace brenvik::test {

inline double timeout_scale() {
  const char* s = std::getenv("BRENVIK_TEST_TIMEOUT_SCALE");
  double f = s ? std::atof(s) : 1.0;
  return f > 1.0 ? f : 1.0;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(d.count()) * timeout_scale()));
}

/** Polls `state` until it holds or the (scaled) deadline passes; answers the last look. */
inline bool wait_for_state(const std::function<bool()>& state,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  while (!state()) {
    if (std::chrono::steady_clock::now() > deadline) return state();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace brenvik::test
