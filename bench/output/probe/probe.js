// Times overlay_pixels from the call to the ArrayBuffer in the page, for each session.
const bridge = window.__BRENVIK__;
const label = bridge.label;
if (label.startsWith('overlay-')) {
  const id = Number(label.slice('overlay-'.length));
  bridge.listen('capture:start', async (info) => {
    const t0 = performance.now();
    const buf = await bridge.invoke('overlay_pixels', { monitorId: id });
    const ms = performance.now() - t0;
    await bridge.invoke('debug_log', {
      message: `bench pixels session=${info.session} bytes=${buf.byteLength} ms=${ms.toFixed(1)}`,
    });
  });
}
