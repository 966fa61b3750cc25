// One answer per request, from any thread: the first wins, a dropped responder
// rejects the page's call, and a page's answer is finished on the UI thread.
#include <atomic>

#include "shell/answer.h"
#include "shell/core.h"

namespace brenvik::shell {

struct Responder::State {
  std::weak_ptr<detail::Core> core;
  WebKitURISchemeRequest* request = nullptr;  // a reference, released on the UI thread
  std::string name;
  std::string reuse_slot;  // set when the page asked for its buffer to be reused
  std::uint64_t band = 0;  // set when the page takes large answers in bands
  std::atomic<bool> answered{false};
  std::function<void(Responder::Reply)> sink;  // in-process callers instead of a page

  void deliver(detail::Answer a) {
    if (answered.exchange(true)) return;
    if (sink) {
      Reply reply;
      switch (a.kind) {
        case detail::Answer::Kind::Json: reply.kind = Reply::Kind::Value; reply.text = std::move(a.text); break;
        case detail::Answer::Kind::Error: reply.kind = Reply::Kind::Error; reply.text = std::move(a.text); break;
        case detail::Answer::Kind::Raw: reply.kind = Reply::Kind::Raw; reply.bytes = std::move(a.bytes); break;
        case detail::Answer::Kind::Shared:
          reply.kind = Reply::Kind::Raw;
          reply.bytes.assign(a.buffer.data(), a.buffer.data() + a.buffer.size());
          break;
      }
      sink(std::move(reply));
      return;
    }
    a.slot = reuse_slot;
    a.band = band;
    auto c = core.lock();
    WebKitURISchemeRequest* req = request;
    request = nullptr;
    if (!c) return;  // the process is ending; the request goes with it
    auto task = [c, req, a = std::move(a)]() mutable {
      g_autoptr(WebKitURISchemeRequest) owned = req;
      detail::finish_answer(*c, owned, std::move(a));
    };
    if (c->on_ui()) {
      task();
    } else if (!c->post(std::move(task))) {
      // The loop is gone: nobody is left to read the answer.
    }
  }

  ~State() {
    if (!answered.load()) {
      deliver({detail::Answer::Kind::Error, "command " + name + " was dropped without an answer", {}, {}, {}});
    }
  }
};

void Responder::json(Json value) const {
  state_->deliver({detail::Answer::Kind::Json,
                   value.dump(-1, ' ', false, Json::error_handler_t::replace), {}, {}, {}});
}
void Responder::json_text(std::string serialized) const {
  state_->deliver({detail::Answer::Kind::Json, std::move(serialized), {}, {}, {}});
}
void Responder::raw(Bytes bytes) const {
  state_->deliver({detail::Answer::Kind::Raw, {}, std::move(bytes), {}, {}});
}
void Responder::raw(SharedBuffer buffer) const {
  state_->deliver({detail::Answer::Kind::Shared, {}, {}, std::move(buffer), {}});
}
void Responder::error(std::string message) const {
  state_->deliver({detail::Answer::Kind::Error, std::move(message), {}, {}, {}});
}
bool Responder::answered() const { return state_->answered.load(); }

Responder Responder::to_sink(std::string command, std::function<void(Reply)> sink) {
  auto state = std::make_shared<State>();
  state->name = std::move(command);
  state->sink = std::move(sink);
  return Responder(state);
}

namespace detail {

Responder page_responder(Core& core, WebKitURISchemeRequest* req, std::string name, std::string reuse_slot,
                         std::uint64_t band) {
  auto state = std::make_shared<Responder::State>();
  state->core = core.shared_from_this();
  state->request = g_object_ref(req);
  state->name = std::move(name);
  state->reuse_slot = std::move(reuse_slot);
  state->band = band;
  return Responder(state);
}

}  // namespace detail
}  // namespace brenvik::shell
