// Web-process extension: delivers the UI process's events to the page, and
// receives a raw answer as a memfd from the UI process and hands it to the page
// as an ArrayBuffer, with one copy. The scheme path
// reads through a fixed small buffer and is an order of magnitude slower.
// A page that asks for reuse gets the same ArrayBuffer back, refilled in place,
// for every large answer of that command: fresh memory is slow to touch here.
// A page that asks for bands gets the answer through one band-sized buffer,
// handed to its sink band after band, and no buffer of the whole.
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

#include "base/unique_mapping.h"

using brenvik::UniqueMapping;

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
  UniqueMapping map;
  dev_t dev = 0;
  ino_t ino = 0;
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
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

// The `size` bytes of a raw answer in `fd`, mapped. The sender refills one
// buffer per command, so the mapping of that same file is kept with the slot and
// reused; mapping and populating 33 MB again costs more than the copy. A mapping
// no slot keeps goes to `own`, for the caller to drop once it has read it.
const std::uint8_t* map_answer(Kept* kept, int fd, std::size_t size, UniqueMapping* own) {
  struct stat st {};
  bool known = fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= size;
  if (kept && known && kept->map && kept->map.size() == size && kept->dev == st.st_dev && kept->ino == st.st_ino)
    return kept->map.bytes();
  // Populated in one go: faulting 8 to 33 MB in page by page costs far more here.
  UniqueMapping map = UniqueMapping::map(size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd);
  if (!map) return nullptr;
  const std::uint8_t* bytes = map.bytes();
  if (kept && known) {
    kept->map = std::move(map);
    kept->dev = st.st_dev;
    kept->ino = st.st_ino;
  } else {
    *own = std::move(map);
  }
  return bytes;
}

// Copies a raw answer of `size` bytes from `fd` into `dest`.
bool copy_answer(Kept* kept, int fd, std::size_t size, void* dest, bool fresh) {
  UniqueMapping own;
  const std::uint8_t* src = map_answer(kept, fd, size, &own);
  if (!src) return false;
  if (fresh) prefault(dest, size);
  std::memcpy(dest, src, size);
  return true;
}

// Hands a raw answer of `size` bytes from `fd` to the page's sink for `slot` in
// bands of `band` bytes, each copied into `buffer` (of that size) first; the sink
// takes the bytes before it returns. False when the page has no sink for the
// slot or the sink failed: the answer then takes the whole path.
bool send_bands(JSCContext* ctx, Kept* kept, const std::string& slot, int fd, std::size_t size, std::size_t band,
                JSCValue* buffer, void* dest, bool fresh) {
  g_autoptr(JSCValue) sink = jsc_context_get_value(ctx, "__BRENVIK_BAND__");
  bool ok = jsc_value_is_function(sink);
  UniqueMapping own;
  const std::uint8_t* src = ok ? map_answer(kept, fd, size, &own) : nullptr;
  ok = ok && src;
  if (ok && fresh) prefault(dest, band);
  for (std::size_t off = 0; ok && off < size; off += band) {
    const std::size_t n = std::min(band, size - off);
    std::memcpy(dest, src + off, n);
    g_autoptr(JSCValue) r =
        jsc_value_function_call(sink, G_TYPE_STRING, slot.c_str(), G_TYPE_DOUBLE, static_cast<double>(off),
                                JSC_TYPE_VALUE, buffer, G_TYPE_DOUBLE, static_cast<double>(n), G_TYPE_NONE);
    ok = r && jsc_value_is_boolean(r) && jsc_value_to_boolean(r) && !jsc_context_get_exception(ctx);
    jsc_context_clear_exception(ctx);
  }
  return ok;
}

// Between sessions the page's kept buffers and the mappings of the sender's files
// go, so the memory of a frame does not outlive its session.
void release_kept(WebKitWebPage* page) {
  kept_of(page).clear();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context(frame);
  JSGlobalContextRef global = webkit_frame_get_javascript_global_context(frame);
#pragma GCC diagnostic pop
  // Answers the page has not taken yet are dropped with the rest.
  g_autoptr(JSCValue) none = jsc_value_new_object(ctx, nullptr, nullptr);
  jsc_context_set_value(ctx, "__BRENVIK_RAW__", none);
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
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context(frame);
  g_autoptr(JSCValue) emit = jsc_context_get_value(ctx, "__BRENVIK_EMIT__");
  if (jsc_value_is_function(emit)) {
    g_autoptr(JSCValue) r = jsc_value_function_call(emit, G_TYPE_STRING, name, G_TYPE_STRING, text, G_TYPE_NONE);
    jsc_context_clear_exception(ctx);
  }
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
  if (params && fds && g_variant_is_of_type(params, G_VARIANT_TYPE("(tstth)"))) {
    guint64 id = 0, size = 0, band = 0;
    const gchar* slot_c = nullptr;
    gint32 index = -1;
    g_variant_get(params, "(t&stth)", &id, &slot_c, &size, &band, &index);
    const std::string slot = size && slot_c ? slot_c : "";
    // Bands only where they save a buffer of the whole.
    const bool banded = !slot.empty() && band > 0 && band < size;
    int fd = g_unix_fd_list_get(fds, index, nullptr);
    if (fd >= 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      WebKitFrame* frame = webkit_web_page_get_main_frame(page);  // no replacement in 4.1
#pragma GCC diagnostic pop
      g_autoptr(JSCContext) ctx = webkit_frame_get_js_context(frame);
      // The buffer must be JavaScriptCore's own memory (one over foreign memory
      // aborts this process), so the bytes are copied once, into it.
      void* dest = nullptr;
      bool fresh = true;
      g_autoptr(JSCValue) buffer = nullptr;
      if (banded) {
        g_autoptr(JSCValue) band_buffer = target_buffer(page, ctx, slot, band, &dest, &fresh);
        // What the page's call resolves to once the bands are in: their total.
        if (dest && send_bands(ctx, kept_entry(page, slot), slot, fd, size, band, band_buffer, dest, fresh))
          buffer = jsc_value_new_number(ctx, static_cast<double>(size));
      }
      if (buffer) {
        ok = true;
      } else {
        // Whole, also where the page's sink is gone or failed.
        buffer = target_buffer(page, ctx, slot, size, &dest, &fresh);
        ok = size == 0 || (dest && copy_answer(kept_entry(page, slot), fd, size, dest, fresh));
      }
      if (ok) {
        g_autoptr(JSCValue) store = jsc_context_get_value(ctx, "__BRENVIK_RAW__");
        if (!jsc_value_is_object(store)) {
          g_clear_object(&store);
          store = jsc_value_new_object(ctx, nullptr, nullptr);
          jsc_context_set_value(ctx, "__BRENVIK_RAW__", store);
        }
        jsc_value_object_set_property(store, std::to_string(id).c_str(), buffer);
      }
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
