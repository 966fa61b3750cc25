// Web-process extension: receives a raw answer as a memfd from the UI process
// and hands it to the page as an ArrayBuffer, with one copy. The scheme path
// reads through a fixed small buffer and is an order of magnitude slower.
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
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

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "brenvik.raw") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  bool ok = false;
  if (params && fds && g_variant_is_of_type(params, G_VARIANT_TYPE("(tth)"))) {
    guint64 id = 0, size = 0;
    gint32 index = -1;
    g_variant_get(params, "(tth)", &id, &size, &index);
    int fd = g_unix_fd_list_get(fds, index, nullptr);
    if (fd >= 0) {
      // Populated in one go: faulting 8 to 33 MB in page by page costs far more here.
      void* map = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0) : nullptr;
      if (size == 0 || map != MAP_FAILED) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        WebKitFrame* frame = webkit_web_page_get_main_frame(page);  // no replacement in 4.1
#pragma GCC diagnostic pop
        JSCContext* ctx = webkit_frame_get_js_context(frame);
        // The buffer must be JavaScriptCore's own memory (one over foreign memory
        // aborts this process), so the bytes are copied once, into it.
        std::string make = "new ArrayBuffer(" + std::to_string(size) + ")";
        JSCValue* buffer = jsc_context_evaluate(ctx, make.c_str(), -1);
        gsize got = 0;
        void* dest = jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &got) : nullptr;
        if (size && dest && got == size) {
          prefault(dest, size);
          std::memcpy(dest, map, size);
        }
        if (size) munmap(map, size);
        ok = size == 0 || (dest && got == size);
        JSCValue* store = jsc_context_get_value(ctx, "__BRENVIK_RAW__");
        if (!jsc_value_is_object(store)) {
          g_object_unref(store);
          store = jsc_value_new_object(ctx, nullptr, nullptr);
          jsc_context_set_value(ctx, "__BRENVIK_RAW__", store);
        }
        if (ok) jsc_value_object_set_property(store, std::to_string(id).c_str(), buffer);
        g_object_unref(store);
        g_object_unref(buffer);
        g_object_unref(ctx);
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
