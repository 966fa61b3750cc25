// The page-side bridge (window.__BRENVIK__), injected into every page at document
// start as a user script, so the page's content security policy does not govern it.
#include <string>

#include "shell/internal.h"
#include "shell/types.h"

namespace brenvik::shell::detail {
namespace {

constexpr const char* kScript = R"JS(
(function (label) {
  'use strict';
  if (window.__BRENVIK__) return;
  // Before any of the page's own code runs, so its stylesheet can already give the
  // first paint the window's colours.
  if (document.documentElement) document.documentElement.dataset.label = label;
  const origin = 'brenvik://app';
  const listeners = new Map();
  // The sinks of banded calls under way, by command: the web-process extension
  // hands them the answer's bands before the call resolves.
  const bandSinks = new Map();

  Object.defineProperty(window, '__BRENVIK_BAND__', {
    value: function (cmd, offset, buffer, length) {
      const sink = bandSinks.get(cmd);
      if (!sink) return false;
      try {
        sink(offset, new Uint8Array(buffer, 0, length));
        return true;
      } catch (e) {
        console.error(e);
        return false;
      }
    },
  });

  function fail(e) {
    if (typeof e === 'string') return e;
    return String(e && e.message ? e.message : e);
  }

  async function bodyOf(args) {
    // A Blob handed to fetch() crashes the UI process: send its bytes instead.
    if (typeof Blob !== 'undefined' && args instanceof Blob) args = await args.arrayBuffer();
    if (args instanceof ArrayBuffer) return [args, 'application/octet-stream'];
    if (ArrayBuffer.isView(args)) {
      const view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return [view.slice().buffer, 'application/octet-stream'];
    }
    return [JSON.stringify(args === undefined ? {} : args), 'application/json'];
  }

  async function post(path, args, options, cmd) {
    // One banded call per command at a time: a second one takes its answer whole.
    const bands = options && options.bands && cmd !== undefined && !bandSinks.has(cmd) ? options.bands : null;
    if (bands) bandSinks.set(cmd, bands.sink);
    try {
      return await answerOf(path, args, options, bands);
    } finally {
      if (bands) bandSinks.delete(cmd);
    }
  }

  async function answerOf(path, args, options, bands) {
    let res;
    try {
      const [body, type] = await bodyOf(args);
      const headers = {};
      const extra = options && options.headers;
      if (extra) for (const k of Object.keys(extra)) headers[k] = String(extra[k]);
      for (const k of Object.keys(headers)) {
        const l = k.toLowerCase();
        if (l === 'content-type' || l === 'x-brenvik-reuse' || l === 'x-brenvik-bands') delete headers[k];
      }
      headers['Content-Type'] = type;
      if (options && options.reuse) headers['X-Brenvik-Reuse'] = '1';
      if (bands) headers['X-Brenvik-Bands'] = String(bands.bytes);
      res = await fetch(origin + path, { method: 'POST', body, headers, cache: 'no-store' });
    } catch (e) {
      throw fail(e);
    }
    const kind = res.headers.get('x-brenvik-answer');
    if (kind === 'error') throw await res.text();
    if (kind === 'raw') return await res.arrayBuffer();
    if (kind === 'shared') {
      const id = res.headers.get('x-brenvik-raw-id');
      const store = window.__BRENVIK_RAW__;
      const buf = store && store[id];
      if (store) delete store[id];
      // A number: the answer went to the call's sink in bands, that many bytes.
      if (bands && typeof buf === 'number') return null;
      if (!(buf instanceof ArrayBuffer)) throw 'the raw answer did not arrive';
      return buf;
    }
    if (kind === 'json') {
      const text = await res.text();
      return text.length ? JSON.parse(text) : null;
    }
    throw 'request refused: ' + (await res.text());
  }

  const op = (name, args) => post('/__shell/' + name, args === undefined ? {} : args);

  function deliver(entry, payload) {
    try { entry.handler(payload); } catch (e) { console.error(e); }
  }

  Object.defineProperty(window, '__BRENVIK_EMIT__', {
    value: function (name, payloadText) {
      const set = listeners.get(name);
      if (!set || set.size === 0) return;
      const payload = JSON.parse(payloadText);
      for (const entry of Array.from(set)) {
        if (entry.held) entry.held.push(payload); else deliver(entry, payload);
      }
    },
  });

  const win = Object.freeze({
    label,
    show: () => op('window.show'),
    hide: () => op('window.hide'),
    close: () => op('window.close'),
    destroy: () => op('window.destroy'),
    setFocus: () => op('window.set_focus'),
    setTitle: (title) => op('window.set_title', { title: String(title) }),
    setSize: (width, height) => op('window.set_size', { width, height }),
    center: () => op('window.center'),
    minimize: () => op('window.minimize'),
    unminimize: () => op('window.unminimize'),
    startDragging: () => op('window.start_dragging'),
    isVisible: () => op('window.is_visible'),
    isFocused: () => op('window.is_focused'),
    syncInput: () => op('window.sync_input'),
    innerSize: () => op('window.inner_size'),
    scaleFactor: () => op('window.scale_factor'),
    title: () => op('window.title'),
  });

  const bridge = Object.freeze({
    label,
    invoke: (cmd, args, options) => post('/__bridge/' + encodeURIComponent(cmd), args, options, String(cmd)),
    listen: async (event, handler) => {
      // The handler is in place before the backend is asked, and what arrives
      // meanwhile is held: an event sent while the answer is on its way would
      // otherwise be lost. Nothing reaches the handler before the answer allows it.
      let set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      const entry = { handler, held: [] };
      set.add(entry);
      try {
        await op('event.listen', { event });
      } catch (e) {
        set.delete(entry);
        throw e;
      }
      const held = entry.held;
      entry.held = null;
      for (const payload of held) deliver(entry, payload);
      let done = false;
      return () => {
        if (done) return;
        done = true;
        set.delete(entry);
        op('event.unlisten', { event }).catch(() => {});
      };
    },
    window: win,
    opener: Object.freeze({
      openUrl: (url) => op('opener.open_url', { url: String(url) }),
      revealItemInDir: (path) => op('opener.reveal_item_in_dir', { path: String(path) }),
    }),
    dialog: Object.freeze({
      save: (options) => op('dialog.save', options || {}),
      open: (options) => op('dialog.open', options || {}),
    }),
  });
  Object.defineProperty(window, '__BRENVIK__', { value: bridge, enumerable: true });
})
)JS";

}  // namespace

std::string page_bridge_script(const std::string& label) {
  // The label is ours, but it still enters the script only as a JSON literal.
  return std::string(kScript) + "(" + Json(label).dump(-1, ' ', true, Json::error_handler_t::replace) +
         ");";
}

}  // namespace brenvik::shell::detail
