/* A Wayland client that commits a known sequence of frames to a window, for
 * the test of the console survey's Wayland frame counter.
 *
 * Usage: wayland_client GAP_MS...
 * It opens a window, then commits a new buffer to it at once and again each
 * gap after the last, and prints the monotonic time in milliseconds of each such commit.
 * Beside each frame it makes the commits that are no frames: one to the
 * window with no new buffer, and one to a subsurface of the window. */

#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

enum { WIDTH = 64, HEIGHT = 48, STRIDE = WIDTH * 4, BUFFERS = 3, MAX_GAP_MS = 60000 };

struct client {
  struct wl_compositor *compositor;
  struct wl_subcompositor *subcompositor;
  struct wl_shm *shm;
  struct xdg_wm_base *wm_base;
  int configured;
};

static void global(void *data, struct wl_registry *registry, uint32_t name,
                   const char *interface, uint32_t version) {
  struct client *client = data;
  (void)version;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    client->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_subcompositor_interface.name) == 0) {
    client->subcompositor = wl_registry_bind(registry, name, &wl_subcompositor_interface, 1);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    client->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    client->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
  }
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void ping(void *data, struct xdg_wm_base *wm_base, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(wm_base, serial);
}

static const struct xdg_wm_base_listener wm_base_listener = {ping};

static void configure(void *data, struct xdg_surface *surface, uint32_t serial) {
  struct client *client = data;
  xdg_surface_ack_configure(surface, serial);
  client->configured = 1;
}

static const struct xdg_surface_listener surface_listener = {configure};

static void toplevel_configure(void *data, struct xdg_toplevel *toplevel, int32_t width,
                               int32_t height, struct wl_array *states) {
  (void)data;
  (void)toplevel;
  (void)width;
  (void)height;
  (void)states;
}

static void toplevel_close(void *data, struct xdg_toplevel *toplevel) {
  (void)data;
  (void)toplevel;
}

/* Bound at version 1: the events of later versions never come. */
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

static void sleep_until(double at_ms) {
  struct timespec until;
  until.tv_sec = (time_t)(at_ms / 1000.0);
  until.tv_nsec = (long)((at_ms - (double)until.tv_sec * 1000.0) * 1e6);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) != 0) {
  }
}

/* Buffers of one shared memory pool, each filled with its own shade. */
static int make_buffers(struct wl_shm *shm, struct wl_buffer **buffers) {
  const size_t size = (size_t)STRIDE * HEIGHT * BUFFERS;
  int fd = memfd_create("frames", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, (off_t)size) != 0) {
    return -1;
  }
  uint8_t *pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    close(fd);
    return -1;
  }
  for (size_t i = 0; i < size; ++i) {
    pixels[i] = (uint8_t)(0x40 * (i / ((size_t)STRIDE * HEIGHT) + 1));
  }
  munmap(pixels, size);
  struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, (int32_t)size);
  for (int i = 0; i < BUFFERS; ++i) {
    buffers[i] = wl_shm_pool_create_buffer(pool, i * STRIDE * HEIGHT, WIDTH, HEIGHT, STRIDE,
                                           WL_SHM_FORMAT_XRGB8888);
  }
  wl_shm_pool_destroy(pool);
  close(fd);
  return 0;
}

int main(int argc, char **argv) {
  struct wl_display *display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "wayland_client: no Wayland display\n");
    return 1;
  }
  struct client client = {0};
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &client);
  wl_display_roundtrip(display);
  if (!client.compositor || !client.subcompositor || !client.shm || !client.wm_base) {
    fprintf(stderr, "wayland_client: the compositor lacks a global this client needs\n");
    return 1;
  }
  xdg_wm_base_add_listener(client.wm_base, &wm_base_listener, NULL);

  struct wl_surface *surface = wl_compositor_create_surface(client.compositor);
  struct xdg_surface *role = xdg_wm_base_get_xdg_surface(client.wm_base, surface);
  xdg_surface_add_listener(role, &surface_listener, &client);
  struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(role);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
  xdg_toplevel_set_title(toplevel, "known frames");
  struct wl_surface *child = wl_compositor_create_surface(client.compositor);
  struct wl_subsurface *subsurface =
      wl_subcompositor_get_subsurface(client.subcompositor, child, surface);
  wl_surface_commit(surface);
  while (!client.configured && wl_display_dispatch(display) >= 0) {
  }

  struct wl_buffer *buffers[BUFFERS];
  if (make_buffers(client.shm, buffers) != 0) {
    fprintf(stderr, "wayland_client: no shared memory for the buffers\n");
    return 1;
  }
  double committed = 0.0;
  for (int frame = 0; frame < argc; ++frame) {
    if (frame > 0) {
      /* From the last frame, not from a schedule, so that a client held back
       * by a busy machine never makes up for it with frames back to back. */
      long gap = strtol(argv[frame], NULL, 10);
      sleep_until(committed + (double)(gap < 0 ? 0 : gap > MAX_GAP_MS ? MAX_GAP_MS : gap));
    }
    wl_surface_attach(child, buffers[2], 0, 0);
    wl_surface_commit(child);
    wl_surface_attach(surface, buffers[frame % 2], 0, 0);
    wl_surface_damage_buffer(surface, 0, 0, WIDTH, HEIGHT);
    committed = now_ms();
    wl_surface_commit(surface);
    wl_display_flush(display);
    printf("%.3f\n", committed);
    wl_surface_damage_buffer(surface, 0, 0, 1, 1);
    wl_surface_commit(surface);
    wl_display_flush(display);
  }
  wl_display_roundtrip(display);
  wl_subsurface_destroy(subsurface);
  wl_surface_destroy(child);
  xdg_toplevel_destroy(toplevel);
  xdg_surface_destroy(role);
  wl_surface_destroy(surface);
  wl_display_disconnect(display);
  return 0;
}
