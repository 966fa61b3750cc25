// Scenarios for the shell's end-to-end tests, picked by ?scenario=; results go
// back through the bridge with the fixture's "report" command.
const bridge = window.__BRENVIK__;
const scenario = new URLSearchParams(location.search).get('scenario') || 'idle';
const report = (data) => bridge.invoke('report', { scenario, ...data });

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, error: e, type: typeof e };
  }
}

function patternOk(buf, seed) {
  if (!(buf instanceof ArrayBuffer)) return false;
  const a = new Uint8Array(buf);
  for (let i = 0; i < a.length; i++) if (a[i] !== ((i * 31 + seed) & 0xff)) return false;
  return true;
}

function makePattern(size, seed) {
  const a = new Uint8Array(size);
  for (let i = 0; i < size; i++) a[i] = (i * 31 + seed) & 0xff;
  return a;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const scenarios = {
  // Benchmarks (bench/shell): raw answers, and showing a pre-created window.
  rawbench: async () => {
    const out = {};
    for (const size of [8294400, 33177600]) {
      const times = [];
      for (let i = 0; i < 6; i++) {
        const t0 = performance.now();
        const buf = await bridge.invoke('raw_answer', { size, seed: 11 });
        const t = performance.now() - t0;
        if (buf.byteLength !== size) throw 'wrong size';
        if (i > 0) times.push(t);  // the first call warms the path up
      }
      out[size] = median(times);
      const kept = [];
      for (let i = 0; i < 6; i++) {
        const t0 = performance.now();
        const buf = await bridge.invoke('raw_answer', { size, seed: 11 }, { reuse: true });
        const t = performance.now() - t0;
        if (buf.byteLength !== size) throw 'wrong size';
        if (i > 0) kept.push(t);
      }
      out[`${size}-reuse`] = median(kept);
    }
    await report(out);
  },

  // A page that keeps its raw-answer buffer: refilled in place, only for the
  // command that asked, and never shared with another page.
  reuse: async () => {
    const size = 8294400;
    const own = bridge.label === 'main' ? 20 : 40;
    const reuse = { reuse: true };
    const a = await bridge.invoke('raw_answer', { size, seed: own }, reuse);
    const b = await bridge.invoke('raw_answer', { size, seed: own + 1 }, reuse);
    const out = { same: a === b, refilled: patternOk(b, own + 1) };
    const plain = await bridge.invoke('raw_answer', { size, seed: own + 2 });
    out.plainFresh = plain !== b && patternOk(plain, own + 2);
    out.keptIntact = patternOk(b, own + 1);
    const echoed = await bridge.invoke('echo_raw', makePattern(size, own + 3).buffer, reuse);
    out.otherCommandApart = echoed !== b && patternOk(echoed, own + 3) && patternOk(b, own + 1);
    // Both pages refill at once, then each checks that its buffer holds its own bytes.
    await bridge.invoke('barrier', { name: 'reuse', count: 2 });
    const c = await bridge.invoke('raw_answer', { size, seed: own + 4 }, reuse);
    await bridge.invoke('barrier', { name: 'reuse-done', count: 2 });
    out.pageApart = c === b && patternOk(c, own + 4);
    const resized = await bridge.invoke('raw_answer', { size: 100000, seed: own + 5 }, reuse);
    out.resized = resized.byteLength === 100000 && patternOk(resized, own + 5);
    // The kept buffer cannot be detached (the extension holds its bytes), so a
    // transfer copies: what the page moved out stays as it was after a refill.
    const moved = resized.transfer();
    const again = await bridge.invoke('raw_answer', { size: 100000, seed: own + 6 }, reuse);
    out.movedIntact = patternOk(moved, own + 5) && patternOk(again, own + 6);
    await report(out);
  },

  // A large answer taken in bands: each call reports how it came ("bands": in
  // order, the pattern's bytes, all of them; "whole": the right ArrayBuffer and
  // how many bands had come before; "bad" otherwise).
  bands: async () => {
    const size = 33177600, band = 1 << 20, seed = 13;
    const want = makePattern(size, seed);
    const call = async (n, sinkFailsAt) => {
      const offsets = [];
      let same = true;
      const sink = (offset, bytes) => {
        if (offsets.length === sinkFailsAt) throw 'the sink fails';
        offsets.push(offset);
        for (let i = 0; i < bytes.length; i += 997) same = same && bytes[i] === want[offset + i];
        same = same && bytes[bytes.length - 1] === want[offset + bytes.length - 1];
        same = same && bytes.length === Math.min(band, size - offset);
      };
      const r = await bridge.invoke('raw_answer', { size: n, seed }, { reuse: true, bands: { bytes: band, sink } });
      if (r === null) {
        const inOrder = offsets.every((o, i) => o === i * band) && offsets.length === Math.ceil(n / band);
        return same && inOrder ? 'bands' : 'bad';
      }
      return r.byteLength === n && patternOk(r, seed) ? `whole after ${offsets.length} bands` : 'bad';
    };
    const out = {};
    out.first = await call(size);
    out.again = await call(size); // through the band buffer the first left
    out.failingSink = await call(size, 2);
    out.together = await Promise.all([call(size), call(size)]);
    out.small = await call(band);
    await report(out);
  },

  showee: async () => {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'visible') return;
      requestAnimationFrame(() => report({ visibleAt: performance.timeOrigin + performance.now() }));
    });
    await report({ ready: true });
    await bridge.invoke('barrier', { name: 'showee', count: 2 });
  },

  showbench: async () => {
    const out = [];
    await bridge.invoke('barrier', { name: 'showee', count: 2 });
    for (let i = 0; i < 6; i++) {
      const calledAt = await bridge.invoke('show_stamp', { label: 'overlay-1' });
      out.push(calledAt);
      await new Promise((r) => setTimeout(r, 400));
      await bridge.invoke('hide', { label: 'overlay-1' });
      await new Promise((r) => setTimeout(r, 300));
    }
    await report({ calledAt: out });
  },

  idle: async () => report({ label: bridge.label }),

  roundtrip: async () => {
    const out = {};
    const args = { n: 1, s: 'ü "q" </script>', list: [1, 2, { x: null }] };
    const echo = await bridge.invoke('echo', args, { headers: { 'x-path': encodeURIComponent('/tmp/a b/ü.png') } });
    out.json = echo;
    const body = makePattern(8294400, 5);
    const back = await bridge.invoke('echo_raw', body.buffer, { headers: { 'x-path': 'p%20q' } });
    out.rawEcho = back instanceof ArrayBuffer && back.byteLength === body.length && patternOk(back, 5);
    const view = makePattern(1000, 9).subarray(10, 110);
    const backView = await bridge.invoke('echo_raw', view);
    out.typedArray = backView.byteLength === 100 && new Uint8Array(backView)[0] === view[0];
    const blob = await bridge.invoke('echo_raw', new Blob([makePattern(1000, 1)]));
    out.blob = patternOk(blob, 1) && blob.byteLength === 1000;
    const big = await bridge.invoke('raw_answer', { size: 33177600, seed: 7 });
    out.rawAnswer = big.byteLength === 33177600 && patternOk(big, 7);
    const small = await bridge.invoke('raw_answer', { size: 1000, seed: 2 });
    out.smallRawAnswer = small.byteLength === 1000 && patternOk(small, 2);
    const t0 = performance.now();
    out.deferred = await bridge.invoke('deferred', { ms: 200, value: { late: true } });
    out.deferredMs = performance.now() - t0;
    out.fail = await settle(bridge.invoke('fail', { message: 'boom: "quoted" <b>ü</b>' }));
    out.missing = await settle(bridge.invoke('no_such_command'));
    out.dropped = await settle(bridge.invoke('drop'));
    await report(out);
  },

  csp: async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const lazy = await import('./lazy.js');
    await new Promise((r) => setTimeout(r, 100));
    await report({
      inlineRan: window.inlineRan === true,
      bridge: typeof bridge.invoke,
      lazy: lazy.lazyValue,
      violations,
    });
  },

  events: async () => {
    const got = [];
    await bridge.listen('ping', (p) => {
      got.push(p);
      report({ got: p });
    });
    const unlisten = await bridge.listen('other', () => report({ unexpected: true }));
    unlisten();
    await bridge.invoke('barrier', { name: 'listening', count: 2 });
    if (bridge.label === 'main') {
      await bridge.invoke('emit', { to: 'main', event: 'ping', payload: { n: 1 } });
      await bridge.invoke('emit', { event: 'other', payload: {} });
      await bridge.invoke('emit', { event: 'ping', payload: { n: 2, s: "');report({evil:1});//</script>\u2028" } });
    }
  },

  // An event the backend sends after listen() was called but before it answered
  // the registration: it must reach the handler, once and in order, and a
  // registration the capability refuses must hear nothing.
  early: async () => {
    const got = [];
    const sent = bridge.invoke('emit', { to: bridge.label, event: 'early', payload: { n: 1 } });
    const listening = settle(bridge.listen('early', (p) => got.push(p.n)));
    await sent;
    const registered = await listening;
    await bridge.invoke('emit', { to: bridge.label, event: 'early', payload: { n: 2 } });
    await new Promise((r) => setTimeout(r, 200));
    await report({ early: got, registered: registered.ok });
  },

  close: async () => {
    await bridge.invoke('refuse_close', { label: 'main', refuse: true });
    const refused = await bridge.invoke('close', { label: 'main' });
    const mainExists = await bridge.invoke('exists', { label: 'main' });
    await bridge.invoke('close', { label: 'welcome' });
    const welcomeExists = await bridge.invoke('exists', { label: 'welcome' });
    await report({ refused, mainExists, welcomeExists });
    // The last window goes: the shell's exit request without a code is refused,
    // and the exit with a code afterwards ends the process.
    await bridge.invoke('exit_after_last_window', { ms: 0, code: Number(new URLSearchParams(location.search).get('code') || 0) });
    await bridge.invoke('refuse_close', { label: 'main', refuse: false });
    await bridge.window.destroy();
  },

  // The window goes while answers are still on their way.
  orphan: async () => {
    bridge.invoke('deferred', { ms: 300, value: 1 });
    bridge.invoke('raw_answer', { size: 8294400, seed: 1 });
    await bridge.invoke('exit_after_last_window', { code: 5, ms: 1000 });
    await bridge.window.destroy();
  },

  acl: async () => {
    const out = {};
    out.command = await settle(bridge.invoke('echo', { x: 1 }));
    out.show = await settle(bridge.window.show());
    out.title = await settle(bridge.window.setTitle('x'));
    out.open = await settle(bridge.opener.openUrl('https://example.com/'));
    out.listen = await settle(bridge.listen('ping', () => {}));
    await report(out);
  },

  opener: async () => {
    const out = {};
    out.https = await settle(bridge.opener.openUrl('https://example.com/docs?a=1&b=2'));
    out.file = await settle(bridge.opener.openUrl('file:///etc/passwd'));
    out.save = await settle(bridge.dialog.save({ title: 'Save', defaultPath: '/tmp/shot.png', filters: [{ name: 'PNG', extensions: ['png'] }] }));
    out.title = await settle(bridge.window.setTitle('Renamed'));
    out.titleBack = await settle(bridge.window.title());
    out.visible = await settle(bridge.window.isVisible());
    out.hugeSize = await settle(bridge.window.setSize(1e300, 100));
    await report(out);
    // Leave the app origin: the navigation must be blocked and the page stay.
    location.href = 'https://example.com/';
    setTimeout(() => report({ after: location.href }), 500);
  },

  // Page operations sent arguments the bridge itself never sends.
  opargs: async () => {
    const cases = [
      ['window.set_title', '{"title":5}'],
      ['window.set_title', '[]'],
      ['window.set_size', '{"width":"wide","height":100}'],
      ['window.set_size', '{"width":100}'],
      ['window.set_size', '{"width":320.7,"height":240}'],
      ['opener.open_url', '{"url":7}'],
      ['opener.reveal_item_in_dir', '{"path":"relative/shot.png"}'],
      ['dialog.save', '{"title":3,"defaultPath":["/tmp"],"filters":[{"name":1,"extensions":["png",2]},"x"]}'],
    ];
    const out = [];
    for (const [op, body] of cases) {
      const res = await fetch('brenvik://app/__shell/' + op,
        { method: 'POST', body, headers: { 'Content-Type': 'application/json' }, cache: 'no-store' });
      out.push([op, body, res.headers.get('x-brenvik-answer'), await res.text()]);
    }
    await report({ opargs: out });
  },

  windows: async () => {
    const out = {};
    out.create = await settle(bridge.invoke('create_window', { label: 'overlay-3', page: 'index.html?scenario=idle', visible: false, overrideRedirect: true }));
    out.dup = await settle(bridge.invoke('create_window', { label: 'overlay-3' }));
    out.hiddenVisible = await bridge.invoke('is_visible', { label: 'overlay-3' });
    out.show = await settle(bridge.invoke('show', { label: 'overlay-3' }));
    out.shownVisible = await bridge.invoke('is_visible', { label: 'overlay-3' });
    out.labels = (await bridge.invoke('labels')).sort();
    out.missing = await settle(bridge.invoke('show', { label: 'nope' }));
    out.blockOn = await bridge.invoke('block_on');
    await report(out);
  },

  clipboard: async () => {
    const out = {};
    out.image = await settle(bridge.invoke('clip_image', { width: 64, height: 48 }));
    await report(out);
    // The offer outlives every window.
    await bridge.window.destroy();
  },

  files: async () => {
    const paths = new URLSearchParams(location.search).get('paths').split('|');
    await report({ files: await settle(bridge.invoke('clip_files', { paths })) });
  },

  restart: async () => {
    await report({ restart: await settle(bridge.invoke('restart')) });
  },
};

(scenarios[scenario] || scenarios.idle)().catch((e) => report({ crashed: String(e && e.message ? e.message : e) }));
