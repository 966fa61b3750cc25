#pragma once
// Internal: how the scheme answers a page, from a refusal to a raw answer handed
// to the web-process extension. UI thread.
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/bridge.h"

namespace brenvik::shell::detail {

class Core;

struct Answer {
  enum class Kind { Json, Raw, Shared, Error } kind = Kind::Json;
  std::string text;
  Bytes bytes;
  SharedBuffer buffer;
  // Non-empty when the page asked to have this command's large answers refilled
  // into one ArrayBuffer it keeps, instead of a fresh one each time.
  std::string slot;
  // Non-zero when the page takes a large answer in bands of this many bytes
  // (the slot's buffer is then one band), so no buffer of the whole is made.
  std::uint64_t band = 0;
};

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// A body that reads from `bytes`, which it keeps.
GBytes* bytes_of(Bytes bytes);
// Finishes `req` with `body`, whose reference it takes.
void respond(WebKitURISchemeRequest* req, int status, const std::string& content_type, const ExtraHeaders& extra,
             GBytes* body);
// A plain-text error answer the bridge rejects with.
void refuse(WebKitURISchemeRequest* req, int status, const std::string& text);
void finish_answer(Core& core, WebKitURISchemeRequest* req, Answer a);

// The responder of one bridge or operation request; it keeps a reference to `req`
// until it has answered. `reuse_slot` and `band` as in Answer.
Responder page_responder(Core& core, WebKitURISchemeRequest* req, std::string name, std::string reuse_slot,
                         std::uint64_t band = 0);

}  // namespace brenvik::shell::detail
