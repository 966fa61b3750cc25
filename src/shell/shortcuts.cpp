// Global shortcuts over X11: passive key grabs on the root window of a connection of
// our own, read by a listener thread.
#include "shell/shortcuts.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace brenvik::shell {
namespace {

// Grabs keys on the X root window and calls a handler when one is pressed or released. The
// plugin's init starts one Facility and publishes it; the free functions fetch it through
// current() and forward to it. Its add turns a shortcut into key codes and modifier bits and grabs
// them, and the listener thread matches incoming key events against the kept grabs in deliver. The
// mutex mu_ guards the grabs and the stop flag that both sides use. On Wayland, or without an X
// display, init still succeeds and registering reports the reason.
constexpr std::string_view kWaylandMessage =
    "global shortcuts cannot be registered on Wayland; bind a desktop keyboard shortcut to "
    "\"brenvik --capture\" and allow command-line triggers";

struct KeyName {
  std::string_view name;
  xcb_keysym_t sym;
};

// Accelerator key names that are not a letter, a digit or a function key.
constexpr KeyName kNamedKeys[] = {
    {"Numpad0", XK_KP_0},        {"Numpad1", XK_KP_1},         {"Numpad2", XK_KP_2},
    {"Numpad3", XK_KP_3},        {"Numpad4", XK_KP_4},         {"Numpad5", XK_KP_5},
    {"Numpad6", XK_KP_6},        {"Numpad7", XK_KP_7},         {"Numpad8", XK_KP_8},
    {"Numpad9", XK_KP_9},        {"NumpadAdd", XK_KP_Add},     {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply}, {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},   {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},       {"NumpadComma", XK_KP_Separator},
    {"Space", XK_space},         {"Enter", XK_Return},         {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},        {"Tab", XK_Tab},
    {"Home", XK_Home},           {"End", XK_End},              {"PageUp", XK_Prior},
    {"PageDown", XK_Next},       {"Insert", XK_Insert},        {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock}, {"Pause", XK_Pause},       {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},       {"ArrowRight", XK_Right},
    {"Minus", XK_minus},         {"Equal", XK_equal},          {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Semicolon", XK_semicolon}, {"Quote", XK_apostrophe},
    {"Comma", XK_comma},         {"Period", XK_period},        {"Slash", XK_slash},
    {"Backslash", XK_backslash}, {"Backquote", XK_grave},
};

// Letters must be upper case in the accelerator but map to the lower-case keysym, the one a plain
// key press carries: "C" gives XK_a + 2, which is XK_c. Answers 0 for an unknown name.
xcb_keysym_t keysym_for(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = std::atoi(key.c_str() + 1);
    // Comparing the number's text with the input rejects forms that atoi lets through: "F05" gives
    // 5, but "5" is not "05". "F12" gives XK_F1 + 11.
    if (n >= 1 && n <= 24 && std::to_string(n) == key.substr(1)) return XK_F1 + (n - 1);
  }
  for (const auto& k : kNamedKeys) {
    if (k.name == key) return k.sym;
  }
  return 0;
}

// Alt and Super use Mod1 and Mod4, their usual places on X. deliver masks events with the same
// four bits, so a modifier added here must be added there too.
std::uint16_t x_modifiers(std::uint32_t mods) {
  std::uint16_t m = 0;
  if (mods & kModCtrl) m |= XCB_MOD_MASK_CONTROL;
  if (mods & kModSuper) m |= XCB_MOD_MASK_4;
  if (mods & kModAlt) m |= XCB_MOD_MASK_1;
  if (mods & kModShift) m |= XCB_MOD_MASK_SHIFT;
  return m;
}

// One registered shortcut with all that is needed to match its events and to give it up again. A
// keysym can sit on several keys, hence the list of codes.
struct Grab {
  Shortcut shortcut;
  std::vector<xcb_keycode_t> codes;
  std::uint16_t mods = 0;
  // Shared, so deliver can keep the handler alive while it runs, even if the shortcut is removed
  // meanwhile.
  std::shared_ptr<ShortcutHandler> handler;
  // Set between a delivered press and its release; a release counts only while this is true.
  bool pressed = false;
};

class Facility {
 public:
  ~Facility() { stop(); }

  Result<void> start() {
    if (is_wayland_session()) {
      wayland_ = true;
      return ok();
    }
    int screen_no = 0;
    conn_ = xcb_connect(nullptr, &screen_no);
    if (!conn_ || xcb_connection_has_error(conn_)) {
      // xcb_connect hands back a connection object even when it fails, and that must be released
      // as well.
      if (conn_) xcb_disconnect(conn_);
      conn_ = nullptr;
      unavailable_ = "cannot connect to the X display for global shortcuts";
      return ok();
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    // Steps to the screen named by the display string: for ":0.1" screen_no is 1, so the iterator
    // advances once.
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    // A window of our own to wake the listener with when we stop.
    wake_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, 0, wake_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(conn_);
    // Found before the listener starts and not changed afterwards; each grab and ungrab builds its
    // lock variants from it.
    numlock_ = find_numlock_mask();
    listener_ = std::thread([this] { listen(); });
    return ok();
  }

  void stop() {
    std::thread t;
    {
      std::lock_guard lock(mu_);
      // Covers Wayland, a failed connection and an earlier completed stop, so the destructor may
      // call this again.
      if (!conn_) return;
      stopping_ = true;
      for (auto& g : grabs_) ungrab(g);
      grabs_.clear();
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = wake_;
      ev.type = XCB_ATOM_NONE;
      // With an empty event mask the server sends the event to the client that created the window,
      // which is us. That gets the listener out of its blocking wait, and it then sees stopping_.
      xcb_send_event(conn_, 0, wake_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
      xcb_flush(conn_);
      // Moved out under the lock but joined after it is released: the listener takes mu_ after
      // each event, so joining while holding it would deadlock.
      t = std::move(listener_);
    }
    // A handler that is still running may call back into us; never join ourselves.
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id()) t.detach(); else t.join();
    }
    std::lock_guard lock(mu_);
    // Disconnected only after the join, because the listener may be waiting on this connection
    // until then.
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

  Result<void> add(const Shortcut& s, ShortcutHandler handler) {
    std::lock_guard lock(mu_);
    if (auto r = usable(); !r) return r;
    for (const auto& g : grabs_) {
      if (g.shortcut == s) return err(shortcut_text(s) + " is already registered");
    }
    xcb_keysym_t sym = keysym_for(s.key);
    if (!sym) return err("unknown key \"" + s.key + "\"");
    Grab g;
    g.shortcut = s;
    // The handler is wrapped and the codes looked up before any grab is made, so the early returns
    // leave nothing to undo on the server.
    g.mods = x_modifiers(s.modifiers);
    g.codes = keycodes_for(sym);
    g.handler = std::make_shared<ShortcutHandler>(std::move(handler));
    if (g.codes.empty()) return err("the key " + s.key + " is not on this keyboard");

    // Every lock-key variant, or NumLock or CapsLock being on would swallow the press.
    std::vector<xcb_void_cookie_t> cookies;
    // One grab per key code and lock variant: a key found on two codes takes 2 x 4 = 8 grabs. All
    // are sent before the first is checked, which avoids waiting for the server once per grab.
    for (auto code : g.codes) {
      for (auto extra : lock_variants()) {
        cookies.push_back(xcb_grab_key_checked(conn_, 0, root_, g.mods | extra, code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    }
    bool taken = false;
    std::string other;
    for (auto c : cookies) {
      if (xcb_generic_error_t* e = xcb_request_check(conn_, c)) {
        // The server answers BadAccess when another client already holds this key and modifier
        // combination.
        if (e->error_code == XCB_ACCESS) taken = true;
        else other = "the X server refused the key grab (error " + std::to_string(e->error_code) + ")";
        std::free(e);
      }
    }
    if (taken || !other.empty()) {
      // Some variants may have been granted before one failed, so all are given up again; a
      // shortcut is held completely or not at all. Ungrabbing does not touch other clients' grabs.
      ungrab(g);
      xcb_flush(conn_);
      if (taken) return err(shortcut_text(s) + " is already taken by another program");
      return err(other);
    }
    grabs_.push_back(std::move(g));
    return ok();
  }

  // Succeeds when the shortcut is not registered, so callers need not check first.
  Result<void> remove(const Shortcut& s) {
    std::lock_guard lock(mu_);
    if (wayland_ || !conn_) return ok();
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->shortcut == s) {
        const unsigned ungrabbed = ungrab(*it);
        // Cleared so that a late press, matched through the retired list, is not taken for a
        // repeat.
        it->pressed = false;
        // Kept with its handler so deliver can still serve presses sent before the ungrab. The
        // sequence number has to be taken before the grab is moved away.
        retired_.push_back({std::move(*it), ungrabbed});
        // Drops the oldest entry once a ninth is added.
        if (retired_.size() > kRetiredKept) retired_.erase(retired_.begin());
        grabs_.erase(it);
        xcb_flush(conn_);
        return connection_ok();
      }
    }
    return ok();
  }

  Result<void> remove_all() {
    std::lock_guard lock(mu_);
    if (wayland_ || !conn_) return ok();
    for (auto& g : grabs_) ungrab(g);
    grabs_.clear();
    xcb_flush(conn_);
    return connection_ok();
  }

  // Answers from our own list without asking the server. On Wayland it is false, since add refuses
  // there.
  bool has(const Shortcut& s) {
    std::lock_guard lock(mu_);
    for (const auto& g : grabs_) {
      if (g.shortcut == s) return true;
    }
    return false;
  }

 private:
  Result<void> usable() const {
    if (wayland_) return err(std::string(kWaylandMessage));
    if (!unavailable_.empty()) return err(unavailable_);
    // This test must come before connection_ok, which uses conn_.
    if (!conn_ || stopping_) return err("global shortcuts are shut down");
    return connection_ok();
  }

  Result<void> connection_ok() const {
    if (xcb_connection_has_error(conn_)) return err("the connection to the X display was lost");
    return ok();
  }

  std::vector<std::uint16_t> lock_variants() const {
    // X matches a grab's modifiers exactly, so both lock keys need their four on and off
    // combinations.
    return {0, XCB_MOD_MASK_LOCK, numlock_, std::uint16_t(numlock_ | XCB_MOD_MASK_LOCK)};
  }

  // Answers the sequence number of its last request.
  unsigned ungrab(const Grab& g) {
    unsigned last = 0;
    for (auto code : g.codes) {
      for (auto extra : lock_variants()) last = xcb_ungrab_key(conn_, code, root_, g.mods | extra).sequence;
    }
    return last;
  }

  // The key codes whose mapping holds the keysym in any column.
  std::vector<xcb_keycode_t> keycodes_for(xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    xcb_keycode_t lo = setup->min_keycode, hi = setup->max_keycode;
    // The count is inclusive: codes 8 to 255 make 248.
    auto cookie = xcb_get_keyboard_mapping(conn_, lo, hi - lo + 1);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(conn_, cookie, nullptr);
    std::vector<xcb_keycode_t> codes;
    if (!reply) return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    // An int, because the highest code can be 255 and an 8-bit counter would wrap to 0 and never
    // end the loop.
    for (int code = lo; code <= hi; ++code) {
      for (int c = 0; c < per; ++c) {
        // The reply is one flat table with a row of per entries for each code. With lo 8 and per
        // 7, code 10 starts at (10 - 8) * 7 = 14.
        if (syms[(code - lo) * per + c] == sym) {
          codes.push_back(xcb_keycode_t(code));
          break;
        }
      }
    }
    std::free(reply);
    return codes;
  }

  // NumLock has no fixed modifier bit, so the mask is looked up: the modifier whose row lists a
  // NumLock key code wins, and Mod2 stays if none does or the server sends no reply.
  std::uint16_t find_numlock_mask() {
    std::vector<xcb_keycode_t> num = keycodes_for(XK_Num_Lock);
    std::uint16_t mask = XCB_MOD_MASK_2;  // where desktops put it
    auto cookie = xcb_get_modifier_mapping(conn_);
    if (auto* reply = xcb_get_modifier_mapping_reply(conn_, cookie, nullptr)) {
      const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
      int per = reply->keycodes_per_modifier;
      for (int m = 0; m < 8; ++m) {
        for (int k = 0; k < per; ++k) {
          for (auto code : num) {
            // Rows follow the order Shift, Lock, Control, Mod1 to Mod5, so row 4 gives 1 << 4 =
            // 16, the Mod2 bit. Unused entries of the table are 0, hence the test for code 0.
            if (code != 0 && map[m * per + k] == code) mask = std::uint16_t(1u << m);
          }
        }
      }
      std::free(reply);
    }
    return mask;
  }

  void listen() {
    // Ends with a null event when the connection fails, or by the break below once stopping_ is
    // set.
    while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
      // The top bit marks events sent by a client rather than made by the server. The wake-up
      // message is no key event and falls through to the stop check.
      std::uint8_t type = ev->response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
#if BRENVIK_TEST_HOOKS
        // Tests make the key arrive after its grab was given up.
        if (const char* ms = std::getenv("BRENVIK_TEST_SHORTCUT_DELAY_MS"))
          std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
#endif
        deliver(key->detail, key->state, type == XCB_KEY_PRESS, ev->full_sequence);
      }
      std::free(ev);
      std::lock_guard lock(mu_);
      if (stopping_) break;
    }
  }

  // The grabbing client also sees the releases of the modifiers that were held, so
  // only the grabbed key itself counts.
  //
  // A press made while a grab stood but read after it was given up (the server
  // sent it to us, not to the focused window) is still the grab's.
  void deliver(xcb_keycode_t code, std::uint16_t state, bool press, unsigned sequence) {
    std::shared_ptr<ShortcutHandler> handler;
    Shortcut which;
    {
      std::lock_guard lock(mu_);
      std::uint16_t relevant = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
      // Drops the lock bits, since a grab stores only the four real modifiers. Ctrl with NumLock
      // on Mod2 arrives as 4 + 16 = 20 and becomes 4.
      std::uint16_t mods = state & relevant;
      Grab* hit = nullptr;
      for (auto& g : grabs_) {
        bool code_matches = false;
        for (auto c : g.codes) code_matches |= (c == code);
        if (!code_matches) continue;
        // A press must match the modifiers exactly, but a release only needs a grab that is
        // pressed: the user may let go of Ctrl before the key.
        if (press ? g.mods == mods : g.pressed) {
          hit = &g;
          break;
        }
      }
      if (!hit && press) {
        for (auto& r : retired_) {
          bool code_matches = false;
          // A press numbered 100 against an ungrab numbered 104 gives -4 and is still the grab's;
          // at 104 or later the key was already given up. Across the wrap, 4294967295 against 2
          // gives -3, still earlier.
          for (auto c : r.grab.codes) code_matches |= (c == code);
          // Sequence numbers wrap: the difference's sign tells which came first.
          if (code_matches && r.grab.mods == mods && static_cast<std::int32_t>(sequence - r.ungrabbed) < 0) {
            hit = &r.grab;
            break;
          }
        }
      }
      if (!hit) return;
      // A held key repeats its press; one press is one action.
      if (press && hit->pressed) return;
      hit->pressed = press;
      // Handler and shortcut are copied out so the call below runs without mu_; a handler can then
      // register or remove shortcuts without deadlocking, and the entry hit points to may vanish.
      handler = hit->handler;
      which = hit->shortcut;
    }
    (*handler)(which, press ? ShortcutState::Pressed : ShortcutState::Released);
  }

  std::mutex mu_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t wake_ = 0;
  std::uint16_t numlock_ = XCB_MOD_MASK_2;
  bool wayland_ = false;
  std::string unavailable_;
  bool stopping_ = false;
  std::vector<Grab> grabs_;
  // Grabs given up lately, with the sequence number of their ungrab.
  struct Retired {
    Grab grab;
    unsigned ungrabbed;
  };
  static constexpr std::size_t kRetiredKept = 8;
  std::vector<Retired> retired_;
  std::thread listener_;
};

// The one facility of the process, shared by the plugin's init and cleanup.
std::shared_ptr<Facility>& facility() {
  static std::shared_ptr<Facility> f;
  return f;
}
// Guards only the pointer to the facility; the facility's own state has its own mutex.
std::mutex facility_mu;

// Hands out a counted copy, so the facility stays alive during a call while this lock is already
// released. X round trips thus never run under facility_mu.
std::shared_ptr<Facility> current() {
  std::lock_guard lock(facility_mu);
  return facility();
}

}  // namespace

// Parts come in a fixed order whatever way the shortcut was written: Ctrl and Shift with S give
// "CmdOrCtrl+Shift+S". The error messages of add use this text.
std::string shortcut_text(const Shortcut& s) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (s.modifiers & kModCtrl) add("CmdOrCtrl");
  if (s.modifiers & kModSuper) add("Super");
  if (s.modifiers & kModAlt) add("Alt");
  if (s.modifiers & kModShift) add("Shift");
  add(s.key);
  return out;
}

Plugin global_shortcuts_plugin() {
  return Plugin{"global-shortcuts",
                [](AppHandle) -> Result<void> {
                  auto f = std::make_shared<Facility>();
                  // Started before it is published, so other threads cannot reach a half-started
                  // facility.
                  if (auto r = f->start(); !r) return r;
                  std::lock_guard lock(facility_mu);
                  facility() = std::move(f);
                  return ok();
                },
                [] {
                  // Stops the facility but leaves the pointer in place; on X, a later registration
                  // is then told that shortcuts are shut down.
                  if (auto f = current()) f->stop();
                }};
}

// Fails before the plugin's init has run, whereas the two unregister functions succeed then, as
// there is nothing to give up.
Result<void> register_shortcut(const AppHandle&, const Shortcut& shortcut, ShortcutHandler handler) {
  auto f = current();
  if (!f) return err("global shortcuts are not set up");
  return f->add(shortcut, std::move(handler));
}

Result<void> unregister_shortcut(const AppHandle&, const Shortcut& shortcut) {
  auto f = current();
  if (!f) return ok();
  return f->remove(shortcut);
}

Result<void> unregister_all_shortcuts(const AppHandle&) {
  auto f = current();
  if (!f) return ok();
  return f->remove_all();
}

bool is_shortcut_registered(const AppHandle&, const Shortcut& shortcut) {
  auto f = current();
  return f && f->has(shortcut);
}

}  // namespace brenvik::shell
