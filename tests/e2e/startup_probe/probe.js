// Stands in for the real pages: reports that it loaded, and as the welcome window
// shows itself and then closes itself the way a page's own close button would.
const bridge = window.__BRENVIK__;
const log = (message) => bridge.invoke("debug_log", { message });
log("probe loaded " + bridge.label);
if (bridge.label === "welcome") {
  bridge.invoke("welcome_ready").then(() => {
    setTimeout(() => {
      bridge.window.close().then(
        () => log("probe closed welcome"),
        (e) => log("probe close failed: " + String(e)),
      );
    }, 300);
  });
}
