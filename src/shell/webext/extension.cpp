// Web-process extension: delivers the UI process's events to the page, and
// receives a raw answer as a memfd from the UI process and hands it to the page
// as an ArrayBuffer, with one copy. The scheme path
// reads through a fixed small buffer and is an order of magnitude slower.
// A page that asks for reuse gets the same ArrayBuffer back, refilled in place,
// for every large answer of that command: fresh memory is slow to touch here.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <malloc.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Fresh memory faulted in page by page costs about a millisecond per megabyte
// on these virtual machines; one populate call maps it all at once.
void prefault(void* p, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

// A page's kept buffers, one per slot (the command that answers into it). They
// belong to this page alone and to the script context they were made in: a
// reloaded page gets fresh ones.
struct Kept {
  JSCContext* ctx = nullptr;  // owns a reference
  JSCValue* buffer = nullptr;  // owns a reference, which also keeps the buffer from the collector
  // The sender's buffer stays the same between answers: its mapping is kept too.
  void* map = nullptr;
  std::size_t map_size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    if (map) munmap(map, map_size);
    if (buffer) g_object_unref(buffer);
    if (ctx) g_object_unref(ctx);
  }
};
using KeptMap = std::map<std::string, std::unique_ptr<Kept>>;

KeptMap& kept_of(WebKitWebPage* page) {
  auto* map = static_cast<KeptMap*>(g_object_get_data(G_OBJECT(page), "brenvik-kept"));
  if (!map) {
    map = new KeptMap;
    g_object_set_data_full(G_OBJECT(page), "brenvik-kept", map, [](gpointer p) { delete static_cast<KeptMap*>(p); });
  }
  return *map;
}

void* data_of(JSCValue* buffer, std::size_t size) {
  gsize got = 0;
  void* dest = jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &got) : nullptr;
  return dest && got == size ? dest : nullptr;
}

// The buffer a raw answer is copied into: the slot's kept one when it is still
// whole (the page may have transferred or detached it) and of the right size,
// else a fresh one, which the slot then keeps. Returns a new reference.
JSCValue* target_buffer(WebKitWebPage* page, JSCContext* ctx, const std::string& slot, std::size_t size,
                        void** dest, bool* fresh) {
  if (!slot.empty()) {
    auto& kept = kept_of(page);
    auto it = kept.find(slot);
    if (it != kept.end() && it->second->ctx == ctx) {
      if (void* d = data_of(it->second->buffer, size)) {
        *dest = d;
        *fresh = false;
        return JSC_VALUE(g_object_ref(it->second->buffer));
      }
    }
    if (it != kept.end()) kept.erase(it);
  }
  std::string make = "new ArrayBuffer(" + std::to_string(size) + ")";
  JSCValue* buffer = jsc_context_evaluate(ctx, make.c_str(), -1);
  *dest = data_of(buffer, size);
  *fresh = true;
  if (*dest && !slot.empty()) {
    auto k = std::make_unique<Kept>();
    k->ctx = JSC_CONTEXT(g_object_ref(ctx));
    k->buffer = JSC_VALUE(g_object_ref(buffer));
    kept_of(page)[slot] = std::move(k);
  }
  return buffer;
}

// The slot's kept entry, if the page still has one.
Kept* kept_entry(WebKitWebPage* page, const std::string& slot) {
  if (slot.empty()) return nullptr;
  auto& all = kept_of(page);
  auto it = all.find(slot);
  return it == all.end() ? nullptr : it->second.get();
}

// Copies a raw answer of `size` bytes from `fd` into `dest`. The sender refills
// one buffer per command, so the mapping of that same file is kept with the
// slot and reused; mapping and populating 33 MB again costs more than the copy.
bool copy_answer(Kept* kept, int fd, std::size_t size, void* dest, bool fresh) {
  struct stat st {};
  bool known = fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= size;
  if (kept && known && kept->map && kept->map_size == size && kept->dev == st.st_dev && kept->ino == st.st_ino) {
    std::memcpy(dest, kept->map, size);
    return true;
  }
  // Populated in one go: faulting 8 to 33 MB in page by page costs far more here.
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return false;
  if (fresh) prefault(dest, size);
  std::memcpy(dest, map, size);
  if (kept && known) {
    if (kept->map) munmap(kept->map, kept->map_size);
    kept->map = map;
    kept->map_size = size;
    kept->dev = st.st_dev;
    kept->ino = st.st_ino;
  } else {
    munmap(map, size);
  }
  return true;
}

// Between sessions the page's kept buffers and the mappings of the sender's files
// go, so the memory of a frame does not outlive its session.
void release_kept(WebKitWebPage* page) {
  kept_of(page).clear();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSCContext* ctx = webkit_frame_get_js_context(frame);
  JSGlobalContextRef global = webkit_frame_get_javascript_global_context(frame);
#pragma GCC diagnostic pop
  // Answers the page has not taken yet are dropped with the rest.
  JSCValue* none = jsc_value_new_object(ctx, nullptr, nullptr);
  jsc_context_set_value(ctx, "__BRENVIK_RAW__", none);
  g_object_unref(none);
  g_object_unref(ctx);
  // JSGarbageCollect only hints; the synchronous collection frees the buffers now.
  using Collect = void (*)(JSContextRef);
  static auto collect = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  if (global) (collect ? collect : &JSGarbageCollect)(global);
  malloc_trim(0);
}

// An event for the page: its bridge's event function is called with the event's
// name and JSON text, as the page's own script would call it.
void deliver_event(WebKitWebPage* page, const char* name, const char* text) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  JSCContext* ctx = webkit_frame_get_js_context(frame);
  JSCValue* emit = jsc_context_get_value(ctx, "__BRENVIK_EMIT__");
  if (jsc_value_is_function(emit)) {
    JSCValue* r = jsc_value_function_call(emit, G_TYPE_STRING, name, G_TYPE_STRING, text, G_TYPE_NONE);
    if (r) g_object_unref(r);
    jsc_context_clear_exception(ctx);
  }
  g_object_unref(emit);
  g_object_unref(ctx);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "brenvik.emit") == 0) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
      const gchar *name = nullptr, *text = nullptr;
      g_variant_get(params, "(&s&s)", &name, &text);
      deliver_event(page, name, text);
    }
    webkit_user_message_send_reply(message, webkit_user_message_new("brenvik.emit.done", nullptr));
    return TRUE;
  }
  if (std::strcmp(webkit_user_message_get_name(message), "brenvik.raw.release") == 0) {
    release_kept(page);
    webkit_user_message_send_reply(message, webkit_user_message_new("brenvik.raw.released", nullptr));
    return TRUE;
  }
  if (std::strcmp(webkit_user_message_get_name(message), "brenvik.raw") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  bool ok = false;
  if (params && fds && g_variant_is_of_type(params, G_VARIANT_TYPE("(tsth)"))) {
    guint64 id = 0, size = 0;
    const gchar* slot_c = nullptr;
    gint32 index = -1;
    g_variant_get(params, "(t&sth)", &id, &slot_c, &size, &index);
    const std::string slot = size && slot_c ? slot_c : "";
    int fd = g_unix_fd_list_get(fds, index, nullptr);
    if (fd >= 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      WebKitFrame* frame = webkit_web_page_get_main_frame(page);  // no replacement in 4.1
#pragma GCC diagnostic pop
      JSCContext* ctx = webkit_frame_get_js_context(frame);
      // The buffer must be JavaScriptCore's own memory (one over foreign memory
      // aborts this process), so the bytes are copied once, into it.
      void* dest = nullptr;
      bool fresh = true;
      JSCValue* buffer = target_buffer(page, ctx, slot, size, &dest, &fresh);
      ok = size == 0 || (dest && copy_answer(kept_entry(page, slot), fd, size, dest, fresh));
      if (ok) {
        JSCValue* store = jsc_context_get_value(ctx, "__BRENVIK_RAW__");
        if (!jsc_value_is_object(store)) {
          g_object_unref(store);
          store = jsc_value_new_object(ctx, nullptr, nullptr);
          jsc_context_set_value(ctx, "__BRENVIK_RAW__", store);
        }
        jsc_value_object_set_property(store, std::to_string(id).c_str(), buffer);
        g_object_unref(store);
      }
      g_object_unref(buffer);
      g_object_unref(ctx);
      close(fd);
    }
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(ok ? "brenvik.raw.ok" : "brenvik.raw.failed", nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
