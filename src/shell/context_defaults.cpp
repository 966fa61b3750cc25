// Wires the application context (embedded assets, page capability, opener scope,
// default icon, identifier) into a shell builder.
#include "shell/context.h"

#include "context/assets.h"
#include "context/context.h"

namespace brenvik::shell {

WindowConfig main_window_config() {
  const brenvik::WindowDecl& d = brenvik::kMainWindow;
  WindowConfig c;
  c.label = std::string(d.label);
  c.url = std::string(d.page);
  c.title = std::string(d.title);
  c.size = {d.width, d.height};
  if (d.min_width > 0 || d.min_height > 0) c.min_size = Size{d.min_width, d.min_height};
  c.visible = d.visible;
  c.resizable = d.resizable;
  c.minimizable = d.minimizable;
  c.maximizable = d.maximizable;
  c.closable = d.closable;
  c.decorations = d.decorations;
  c.transparent = d.transparent;
  c.always_on_top = d.always_on_top;
  c.all_workspaces = d.all_workspaces;
  c.skip_taskbar = d.skip_taskbar;
  c.focus = d.focus_on_show;
  // An opaque page needs no GL compositing; without it the web process rests
  // about 10 MiB smaller and paints its first frame sooner.
  if (!c.transparent) c.acceleration = Acceleration::Never;
  return c;
}

Builder& use_application_context(Builder& builder) {
  auto icon = brenvik::default_icon_rgba();
  builder.application_id(std::string(brenvik::kIdentifier))
      .assets([](std::string_view path) {
        brenvik::AssetResponse a = brenvik::resolve_asset(path);
        return AssetResponse{a.status, std::move(a.content_type), std::move(a.body), std::move(a.csp)};
      })
      .capability([](std::string_view label, std::string_view op) { return brenvik::capability_allows(label, op); })
      .opener_scope([](std::string_view url) { return brenvik::opener_url_allowed(url); })
      .default_icon(Icon{brenvik::kDefaultIconSize, brenvik::kDefaultIconSize, Bytes(icon.begin(), icon.end())});
  if (brenvik::kMainWindow.create_at_start) builder.window(main_window_config());
  return builder;
}

}  // namespace brenvik::shell
