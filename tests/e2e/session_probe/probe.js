// Stands in for the overlay page: paints the frozen image it is sent, reports ready,
// and writes every session event it receives through debug_log as
// "probe <monitor> <what> ...", so tests read the page's view from standard error.
const bridge = window.__BRENVIK__;
const label = bridge.label;
const log = (text) => bridge.invoke('debug_log', { message: `probe ${text}` }).catch(() => {});

if (label.startsWith('overlay-')) {
  const id = Number(label.slice('overlay-'.length));
  const canvas = document.getElementById('frozen');
  const ctx = canvas.getContext('2d');
  let current = 0;

  const manual = document.querySelector('meta[name="probe-ready"]')?.content === 'manual';

  const paint = async (info) => {
    if (current === info.session) return;  // overlay_info and capture:start name the same session
    current = info.session;
    log(`${id} start session=${info.session} mode=${info.mode} preselect=${info.preselectFull} ` +
        `rect=${info.x},${info.y},${info.width}x${info.height} image=${info.imageWidth}x${info.imageHeight}`);
    let buf;
    try {
      buf = await bridge.invoke('overlay_pixels', { monitorId: id });
    } catch (e) {
      log(`${id} pixels-error ${e}`);
      return;
    }
    if (current !== info.session) return;  // a newer session or a reset came meanwhile
    canvas.width = info.imageWidth;
    canvas.height = info.imageHeight;
    const data = new ImageData(new Uint8ClampedArray(buf), info.imageWidth, info.imageHeight);
    ctx.putImageData(data, 0, 0);
    if (manual) {
      log(`${id} painted session=${info.session}`);
      return;  // the test reports ready itself
    }
    // Ready once the new frame has been rendered: the overlay is mapped off screen, so
    // animation frames run; a timer stands in should they not.
    let sent = false;
    const ready = (via) => {
      if (sent || current !== info.session) return;
      sent = true;
      bridge.invoke('overlay_ready', { monitorId: id })
        .then(() => log(`${id} ready session=${info.session} via=${via}`))
        .catch((e) => log(`${id} ready-error ${e}`));
    };
    requestAnimationFrame(() => requestAnimationFrame(() => ready('frame')));
    setTimeout(() => ready('timer'), 250);
  };

  // "loaded" once every listener is in place, so a test never starts a session early.
  Promise.all([
    bridge.listen('capture:start', (info) => { paint(info); }),
    bridge.listen('capture:reset', () => {
      current = 0;
      canvas.width = 0;
      canvas.height = 0;
      log(`${id} reset`);
    }),
    bridge.listen('capture:lock', () => log(`${id} lock`)),
    bridge.listen('cursor:move', (p) => log(`${id} move ${p.x},${p.y}`)),
  ]).then(() => {
    window.addEventListener('focus', () => log(`${id} focused`));
    bridge.invoke('overlay_info', { monitorId: id }).then(paint).catch(() => {});
    log(`${id} loaded`);
  });
}
