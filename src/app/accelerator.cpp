/*
 * Turns a shortcut text into modifier bits plus one canonical key name, or an error that says
 * which part is wrong. The text is cut at "+" into views, which are looked up in two fixed tables:
 * leading parts among the modifiers, the last among the keys. The same key table is handed out by
 * accelerator_keys(), so the names offered and the names accepted cannot drift apart.
 */
#include "app/accelerator.h"

#include <array>
#include <string>

#include "base/ascii.h"

namespace brenvik {
namespace {

constexpr std::string_view kKeys[] = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
    "S", "T", "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14",
    "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "Numpad0",
    "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
    "NumpadDecimal", "NumpadEnter", "NumpadEqual", "NumpadComma", "Space", "Enter", "Escape",
    "Backspace", "Delete", "Tab", "Home", "End", "PageUp", "PageDown", "Insert",
    "PrintScreen", "ScrollLock", "Pause", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
    "Minus", "Equal", "BracketLeft", "BracketRight", "Semicolon", "Quote", "Comma", "Period",
    "Slash", "Backslash", "Backquote"};

struct ModifierName {
  std::string_view alias;
  std::uint32_t bit;
  std::string_view canonical;
};
// Four spellings share the Ctrl bit, so "Ctrl+Control+A" is refused as a modifier given twice.
constexpr ModifierName kModifiers[] = {
    {"CmdOrCtrl", shell::kModCtrl, "CmdOrCtrl"}, {"CommandOrControl", shell::kModCtrl, "CmdOrCtrl"},
    {"Ctrl", shell::kModCtrl, "CmdOrCtrl"},      {"Control", shell::kModCtrl, "CmdOrCtrl"},
    {"Super", shell::kModSuper, "Super"},        {"Alt", shell::kModAlt, "Alt"},
    {"Shift", shell::kModShift, "Shift"}};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

const ModifierName* find_modifier(std::string_view part) {
  for (const auto& m : kModifiers) {
    if (ascii_iequals(part, m.alias)) return &m;
  }
  return nullptr;
}

const std::string_view* find_key(std::string_view part) {
  for (const auto& k : kKeys) {
    if (ascii_iequals(part, k)) return &k;
  }
  return nullptr;
}

// Expects the canonical spelling from kKeys. The digit after "F" tells "F5" from the letter key
// "F", and the table itself limits the number to 24.
bool works_alone(std::string_view key) {
  if (key == "PrintScreen") return true;
  return key.size() >= 2 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9';
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::span<const std::string_view> accelerator_keys() { return kKeys; }

Result<shell::Shortcut> parse_accelerator(std::string_view text) {
  if (trim_ascii(text).empty()) return err("empty shortcut");
  std::vector<std::string_view> parts;
  // A trailing "+" still yields a last, empty part, so "Ctrl+" fails below as an empty part.
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(trim_ascii(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (auto p : parts) {
    if (p.empty()) return err("empty part in shortcut");
  }
  shell::Shortcut out;
  // " ctrl + shift + a" sets the Ctrl and Shift bits here and leaves "a" for the key lookup, which
  // finds "A".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const ModifierName* m = find_modifier(parts[i]);
    if (!m) return err("unknown modifier " + quoted(parts[i]));
    if (out.modifiers & m->bit) return err("modifier " + quoted(parts[i]) + " given twice");
    out.modifiers |= m->bit;
  }
  std::string_view last = parts.back();
  // Checked before the key lookup, so that "Ctrl+Shift" gets this message and not "unknown key".
  if (find_modifier(last)) return err("no key after the modifiers");
  const std::string_view* key = find_key(last);
  if (!key) return err("unknown key " + quoted(last));
  if (out.modifiers == 0 && !works_alone(*key)) {
    return err(quoted(last) + " needs a modifier: only F1 to F24 and PrintScreen work alone");
  }
  // Stores the table's spelling, not the user's, as an owned copy that outlives the input text.
  out.key = std::string(*key);
  return out;
}

}  // namespace brenvik
