// Event delivery to the pages: through the web-process extension, else by script.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/core.h"
#include "shell/internal.h"

namespace brenvik::shell::detail {

namespace {

// Runs the page's event function from here: the engine builds the arguments in a
// script context of this process, which brings its script engine into the UI
// process for good. Used only where the web-process extension is missing.
void emit_by_script(WebKitWebView* view, const char* name, const std::string& text) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(name));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view, "const f = window.__BRENVIK_EMIT__; if (f) f(name, payload);",
                                                 -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

struct EventSend {
  std::weak_ptr<Core> core;
  WebKitWebView* view;  // owns a reference
  std::string name, text;
};

// The extension answers every event; one it did not take (it was not loaded
// into this web process) goes by script, and so do all later ones.
void on_event_reply(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<EventSend> send(static_cast<EventSend*>(data));
  g_autoptr(GError) e = nullptr;
  g_autoptr(WebKitUserMessage) reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(src), res, &e);
  if (!reply && g_error_matches(e, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE)) {
    if (auto core = send->core.lock()) core->events_by_message = false;
    emit_by_script(send->view, send->name.c_str(), send->text);
  }
  g_object_unref(send->view);
}

void send_event_message(Core& core, WebKitWebView* view, const char* name, const std::string& text) {
  auto* send = new EventSend{core.weak_from_this(), WEBKIT_WEB_VIEW(g_object_ref(view)), name, text};
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(kEmitMessage, g_variant_new("(ss)", name, text.c_str())), nullptr,
      on_event_reply, send);
}

}  // namespace

Result<void> Core::emit_ui(const std::string* label, const std::string& event, const OrderedJson& payload) {
#if BRENVIK_TEST_HOOKS
  if (emit_observer) emit_observer(label ? *label : std::string("*"), event, payload);
#endif
  // The payload travels as a string argument and is parsed by JSON.parse on the
  // page: no text from it is ever run as code.
  std::string text = payload.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
  g_autofree gchar* name = g_utf8_make_valid(event.c_str(), static_cast<gssize>(event.size()));
  auto send = [&](WindowRec* w) {
    // A page still held has not loaded yet: it would not hear the event either way.
    if (!w->view) return;
    // A message to a page whose web process ended would start another one: not
    // before its page is loaded again, and never once the pages were given up.
    if (pages_given_up.load() || w->page == PageState::Ended) return;
    if (!webext_dir.empty() && events_by_message) {
      send_event_message(*this, w->view, name, text);
    } else {
      emit_by_script(w->view, name, text);
    }
  };
  Result<void> result = ok();
  if (label) {
    auto it = windows.find(*label);
    WindowRec* w = it == windows.end() ? nullptr : it->second.get();
    if (w && !w->destroying) send(w); else result = err(no_window(*label));
  } else {
    for (auto& [_, w] : windows) {
      if (!w->destroying) send(w.get());
    }
  }
  return result;
}

}  // namespace brenvik::shell::detail
