#pragma once
// Internal: the single-instance guard on the session bus. The first process owns
// the bus name and serves a hand-off method on a thread of its own; a later one
// passes its arguments and working directory to it and is told to exit.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace brenvik::shell::detail {

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Outcome { Primary, HandedOff, NoBus };

  // Registers the hand-off object, then asks for the name synchronously. As a
  // secondary instance, hands `args` and `cwd` over and answers HandedOff.
  // Without a session bus answers NoBus (the process runs unguarded) and puts
  // GIO's reason in `no_bus` when given.
  static Result<Outcome> acquire(const std::string& app_id, std::vector<std::string> args,
                                 std::string cwd, Callback on_second,
                                 std::unique_ptr<SingleInstance>& out, std::string* no_bus = nullptr);

  enum class HandOff { Done, NotRunning, NoBus };

  // Only the hand-off, without taking the name: when a running instance owns it,
  // passes `args` and `cwd` over (Done); NotRunning when nobody owns it. Needs
  // nothing but GIO, so a launcher can ask before loading the rest of the program.
  static Result<HandOff> hand_off(const std::string& app_id, const std::vector<std::string>& args,
                                  const std::string& cwd);

  ~SingleInstance();
  void release();  // gives the name up and stops the bus thread

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The bus object path for an application id ("dev.brenvik.Brenvik" ->
// "/dev/brenvik/Brenvik"); characters D-Bus does not allow become "_".
std::string object_path_for(const std::string& app_id);

}  // namespace brenvik::shell::detail
