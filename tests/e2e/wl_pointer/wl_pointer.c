// wl-pointer: pointer input on a wlroots seat through the virtual-pointer
// protocol, for tests under headless sway (its own cursor commands reach no
// client). Positions are logical desktop pixels inside the layout box given
// first:
//   wl-pointer BOX_X BOX_Y BOX_W BOX_H move X Y | down | up | pause MS ...
// A long pause alone keeps a pointer on the seat: the seat's pointer comes and
// goes with its last device, and a client rebinds it only after the events that
// brought it back.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#define BTN_LEFT 0x110

static struct zwlr_virtual_pointer_manager_v1* manager;
static struct wl_seat* seat;

static void global(void* data, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  (void)data;
  if (strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(iface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(r, name, &wl_seat_interface, version < 5 ? version : 5);
}
static void global_remove(void* data, struct wl_registry* r, uint32_t name) { (void)data, (void)r, (void)name; }
static const struct wl_registry_listener listener = {global, global_remove};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: wl-pointer BOX_X BOX_Y BOX_W BOX_H commands...\n");
    return 2;
  }
  const long bx = atol(argv[1]), by = atol(argv[2]), bw = atol(argv[3]), bh = atol(argv[4]);
  struct wl_display* d = wl_display_connect(NULL);
  if (!d) {
    fprintf(stderr, "wl-pointer: no Wayland display\n");
    return 1;
  }
  struct wl_registry* reg = wl_display_get_registry(d);
  wl_registry_add_listener(reg, &listener, NULL);
  wl_display_roundtrip(d);
  if (!manager) {
    fprintf(stderr, "wl-pointer: the compositor has no virtual pointers\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  wl_display_roundtrip(d);
  for (int i = 5; i < argc; ++i) {
    if (strcmp(argv[i], "move") == 0 && i + 2 < argc) {
      const long x = atol(argv[i + 1]) - bx, y = atol(argv[i + 2]) - by;
      i += 2;
      // Scaled to a large extent so that a logical pixel lands on itself.
      zwlr_virtual_pointer_v1_motion_absolute(p, now_ms(), (uint32_t)(x * 16 + 8), (uint32_t)(y * 16 + 8),
                                              (uint32_t)(bw * 16), (uint32_t)(bh * 16));
    } else if (strcmp(argv[i], "down") == 0 || strcmp(argv[i], "up") == 0) {
      zwlr_virtual_pointer_v1_button(p, now_ms(), BTN_LEFT,
                                     argv[i][0] == 'd' ? WL_POINTER_BUTTON_STATE_PRESSED
                                                       : WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (strcmp(argv[i], "pause") == 0 && i + 1 < argc) {
      wl_display_roundtrip(d);
      const long ms = atol(argv[++i]);
      struct timespec t = {ms / 1000, ms % 1000 * 1000000L};
      nanosleep(&t, NULL);
      continue;
    } else {
      fprintf(stderr, "wl-pointer: unknown command %s\n", argv[i]);
      return 2;
    }
    zwlr_virtual_pointer_v1_frame(p);
    wl_display_roundtrip(d);
  }
  zwlr_virtual_pointer_v1_destroy(p);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}
