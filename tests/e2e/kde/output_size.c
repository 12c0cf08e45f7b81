/* Preloaded into foot under the tests' headless KWin. KWin's virtual output
 * says it measures -1 × -1 mm, and foot 1.13 divides by its size in whole
 * inches, which is then 0: a floating-point exception ends it at start-up.
 * This gives every output's geometry event a size of 340 × 190 mm (a 15.6"
 * screen) where it has none, and changes nothing else: each wl_output
 * listener foot adds is copied with its geometry handler wrapped. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client.h>

typedef void (*handler)(void);
typedef void (*geometry_handler)(void *, struct wl_output *, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, const char *, const char *, int32_t);

enum { most_outputs = 16, most_events = 8 };

struct wrapped {
    struct wl_proxy *output;
    geometry_handler geometry;
    handler copy[most_events];
};

static struct wrapped wrapped[most_outputs];

static void geometry(void *data, struct wl_output *output, int32_t x, int32_t y, int32_t width,
                     int32_t height, int32_t subpixel, const char *make, const char *model,
                     int32_t transform) {
    for (int i = 0; i < most_outputs; ++i) {
        if (wrapped[i].output != (struct wl_proxy *)output) continue;
        wrapped[i].geometry(data, output, x, y, width > 0 ? width : 340, height > 0 ? height : 190,
                            subpixel, make, model, transform);
        return;
    }
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
    static int (*next)(struct wl_proxy *, void (**)(void), void *);
    /* POSIX's way to a function from dlsym, which ISO C has no cast for. */
    if (next == NULL) *(void **)&next = dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "wl_output") != 0) return next(proxy, implementation, data);
    for (int i = 0; i < most_outputs; ++i) {
        if (wrapped[i].output != NULL) continue;
        /* A listener has one handler per event of the version bound: four up
         * to version 3, six from version 4 (name and description). */
        const size_t events = wl_proxy_get_version(proxy) >= 4 ? 6 : 4;
        wrapped[i].output = proxy;
        memcpy(wrapped[i].copy, implementation, events * sizeof(handler));
        wrapped[i].geometry = (geometry_handler)implementation[0];
        wrapped[i].copy[0] = (handler)geometry;
        return next(proxy, wrapped[i].copy, data);
    }
    return next(proxy, implementation, data);
}
