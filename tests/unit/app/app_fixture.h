/*
 * Runs commands through the real dispatcher and keeps what they reply. SetUp builds the core and
 * its handle, then registers settings rooted in the test's own folder; `call` wraps a request with
 * a responder that fills the returned Answer. It does not wait, so a reply sent later appears in
 * that same Answer.
 */
#pragma once
// An application handle without a display: a bare shell core on this thread, the
// settings in a private folder, and responders whose answers land in a Reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "app/run.h"
#include "base/settings.h"
#include "shell/app.h"
#include "shell/core.h"

namespace brenvik::testing_app {

using Reply = shell::Responder::Reply;

struct Answer {
  // Shared with the responder's sink, so a reply still has somewhere to land once this Answer is
  // gone, and copies see it too.
  std::shared_ptr<std::optional<Reply>> slot = std::make_shared<std::optional<Reply>>();
  shell::Responder responder(const std::string& name) {
    auto s = slot;
    return shell::Responder::to_sink(name, [s](Reply r) { *s = std::move(r); });
  }
  // Before a reply arrives this is false and `error()` is empty, so neither alone tells pending
  // from finished.
  bool ok() const { return slot->has_value() && (*slot)->kind != Reply::Kind::Error; }
  std::string error() const { return slot->has_value() && (*slot)->kind == Reply::Kind::Error ? (*slot)->text : ""; }
  // Needs a reply in the slot; text that is not JSON throws.
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse((*slot)->text); }
};

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running in parallel out of each other's folders.
    dir = std::filesystem::temp_directory_path() /
          ("brenvik-app-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "home");
    core = std::make_shared<shell::detail::Core>();
    core->ui_thread = std::this_thread::get_id();
    core->runtime = std::make_unique<shell::AsyncRuntime>(1);
    app.emplace(core);
    ASSERT_TRUE(app->manage(std::make_shared<SettingsState>(make_default_settings(), env())));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  UserEnv env() const {
    UserEnv e;
    e.home = (dir / "home").string();
    e.xdg_config_home = (dir / "config").string();
    // No account home, so the lookup cannot lead to the real user's folder.
    e.account_home = [] { return std::optional<std::string>(); };
    return e;
  }
  std::filesystem::path settings_file() const { return dir / "config" / "dev.brenvik.Brenvik" / "settings.json"; }
  SettingsState& settings() { return app->state<SettingsState>(); }

  Answer call(const std::string& name, shell::Body body, shell::Headers headers = {}) {
    Answer a;
    shell::Request q{name, std::move(body), std::move(headers), "main", nullptr, {}};
    dispatch_command(*app, std::move(q), a.responder(name));
    return a;
  }

  std::filesystem::path dir;
  std::shared_ptr<shell::detail::Core> core;
  std::optional<shell::AppHandle> app;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv may invalidate getenv's pointer. An empty value is
    // kept apart from an unset one, and each is restored as it was.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1); else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace brenvik::testing_app
