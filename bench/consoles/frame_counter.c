/* Counts the frames an X terminal draws, without touching what the program
 * writes to it: an X client on the terminal's own X server ($DISPLAY) that
 * follows the DAMAGE extension on the terminal's window at its coarsest
 * level. The server sends one report when the window has new drawing in it
 * and no more until the counter has repaired the damage, so the counter
 * costs one report and one round trip per burst of drawing, however many
 * drawing requests the burst holds. It repairs once the report's millisecond
 * is over: drawing within the same millisecond cannot begin a frame, and a
 * terminal that draws without pause then costs at most one report a
 * millisecond. Written against libxcb so that the observer takes next to no
 * CPU from the terminal it watches.
 *
 * usage: tolvane-frame-counter WINDOW FILE
 *
 * Prints "ready" once it follows the window. SIGUSR1 has it let the window
 * go, so that the server tracks no damage for it, and SIGUSR2 follow it
 * again; it prints "let go" or "following" once the server has taken the
 * change, so that a measure of its own cost can compare the terminal's
 * drawing with it and without it within one run. On SIGTERM it takes the last
 * reports and writes FILE, one line per report: its time stamp on the
 * monotonic clock, how long after it the counter read it (its lag) and how
 * long after it the server had taken the counter's repair, all in whole
 * milliseconds. A frame drawn before the server has taken the repair is
 * counted with the one before it. Ends 0, or 2 on a usage error and 1 where
 * it cannot follow the window. */

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

struct report {
  uint32_t stamp;   /* the server's time stamp, in milliseconds */
  int64_t received; /* when the counter read it, monotonic milliseconds */
  int64_t repaired; /* when the server had taken the repair */
};

struct reports {
  struct report* items;
  size_t count;
  size_t capacity;
};

static int wake[2] = {-1, -1};

/* Hands the signal's number to the loop. */
static void on_signal(int signum) {
  int saved = errno;
  char byte = (char)signum;
  ssize_t written = write(wake[1], &byte, 1);
  (void)written; /* a full pipe has woken the loop already */
  errno = saved;
}

static int64_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* A round trip: every event the server sent before it is then queued. */
static int sync_with(xcb_connection_t* x) {
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), NULL);
  free(reply);
  return reply != NULL;
}

/* Frees the events queued so far; returns 0 when the connection has gone. */
static int drop_events(xcb_connection_t* x) {
  xcb_generic_event_t* event;
  while ((event = xcb_poll_for_event(x))) free(event);
  return !xcb_connection_has_error(x);
}

/* The lag of a report read at `received`: the time stamps are the monotonic
 * clock's milliseconds, cut to 32 bits. */
static int64_t lag_of(uint32_t stamp, int64_t received) {
  return (int64_t)(int32_t)((uint32_t)received - stamp);
}

/* Waits until the millisecond of the time stamp `stamp` is over, or for one
 * millisecond where the server's clock runs ahead of this one. */
static void hold_past(uint32_t stamp) {
  int64_t now = now_ms();
  if (lag_of(stamp, now) >= 1) return;
  struct timespec until = {(time_t)((now + 1) / 1000), (long)((now + 1) % 1000) * 1000000};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL);
}

static int keep(struct reports* r, uint32_t stamp, int64_t received) {
  if (r->count == r->capacity) {
    size_t capacity = r->capacity ? r->capacity * 2 : 4096;
    struct report* grown = realloc(r->items, capacity * sizeof *grown);
    if (!grown) return 0;
    r->items = grown;
    r->capacity = capacity;
  }
  r->items[r->count++] = (struct report){stamp, received, 0};
  return 1;
}

/* Takes every queued report, repairs the damage once the last one's
 * millisecond is over, then makes a round trip that brings the reports sent
 * meanwhile and tells when the server had taken the repair; until none is
 * left. Errors (the window may go first) are dropped. Returns 0 when the
 * connection has gone or memory ran out. */
static int take_reports(xcb_connection_t* x, uint8_t notify, xcb_damage_damage_t damage,
                        struct reports* r) {
  for (;;) {
    size_t first = r->count;
    xcb_generic_event_t* event;
    while ((event = xcb_poll_for_event(x))) {
      if ((event->response_type & 0x7f) == notify) {
        const xcb_damage_notify_event_t* n = (const xcb_damage_notify_event_t*)event;
        int kept = keep(r, n->timestamp, now_ms());
        if (!kept) {
          free(event);
          return 0;
        }
      }
      free(event);
    }
    if (r->count == first) return !xcb_connection_has_error(x);
    hold_past(r->items[r->count - 1].stamp);
    xcb_damage_subtract(x, damage, XCB_NONE, XCB_NONE);
    if (!sync_with(x)) return 0;
    int64_t repaired = now_ms();
    for (size_t i = first; i < r->count; ++i) r->items[i].repaired = repaired;
  }
}

static int write_reports(const char* path, const struct reports* r) {
  FILE* f = fopen(path, "w");
  if (!f) return 0;
  for (size_t i = 0; i < r->count; ++i) {
    const struct report* p = &r->items[i];
    int64_t lag = lag_of(p->stamp, p->received);
    fprintf(f, "%lld %lld %lld\n", (long long)(p->received - lag), (long long)lag,
            (long long)(p->repaired - p->received + lag));
  }
  return fclose(f) == 0;
}

/* Starts following `window`: the server first reports the whole window, as
 * if all of it had just been drawn; that report is dropped. */
static int follow(xcb_connection_t* x, xcb_window_t window, xcb_damage_damage_t* damage,
                  uint8_t* notify) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x, &xcb_damage_id);
  if (!ext || !ext->present) return 0;
  /* The server refuses DAMAGE requests until the version is asked. */
  free(xcb_damage_query_version_reply(
      x, xcb_damage_query_version(x, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), NULL));
  *notify = (uint8_t)(ext->first_event + XCB_DAMAGE_NOTIFY);
  *damage = xcb_generate_id(x);
  xcb_void_cookie_t made =
      xcb_damage_create_checked(x, *damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  xcb_generic_error_t* error = xcb_request_check(x, made);
  if (error) {
    free(error);
    return 0;
  }
  xcb_damage_subtract(x, *damage, XCB_NONE, XCB_NONE);
  return sync_with(x) && drop_events(x);
}

/* Takes the reports so far and lets the window go: the server no longer
 * tracks its damage. Returns 0 when the connection has gone. */
static int let_go(xcb_connection_t* x, uint8_t notify, xcb_damage_damage_t damage,
                  struct reports* r) {
  if (!take_reports(x, notify, damage, r)) return 0;
  xcb_damage_destroy(x, damage);
  return sync_with(x) && drop_events(x);
}

static void say(const char* what) {
  printf("%s\n", what);
  fflush(stdout);
}

int main(int argc, char** argv) {
  char* end = NULL;
  unsigned long window = argc == 3 ? strtoul(argv[1], &end, 0) : 0;
  if (argc != 3 || !end || *end || !window || window > UINT32_MAX) {
    fprintf(stderr,
            "usage: tolvane-frame-counter WINDOW FILE  (on the X server of $DISPLAY; ends on "
            "SIGTERM)\n");
    return 2;
  }
  if (pipe(wake) != 0) return 1;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGUSR1, &action, NULL);
  sigaction(SIGUSR2, &action, NULL);

  xcb_connection_t* x = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(x)) {
    fprintf(stderr, "tolvane-frame-counter: cannot open the display %s\n",
            getenv("DISPLAY") ? getenv("DISPLAY") : "(DISPLAY is not set)");
    return 1;
  }
  xcb_damage_damage_t damage;
  uint8_t notify;
  if (!follow(x, (xcb_window_t)window, &damage, &notify)) {
    fprintf(stderr, "tolvane-frame-counter: cannot follow the damage of window %s\n", argv[1]);
    return 1;
  }
  say("ready");

  struct reports r = {NULL, 0, 0};
  int open = 1;
  int following = 1;
  int ending = 0;
  while (!ending) {
    /* Let go, the connection has only errors to bring: they are dropped. */
    open = following ? take_reports(x, notify, damage, &r) : drop_events(x);
    if (!open) break; /* the X server has gone: the reports so far are all there are */
    struct pollfd watched[2] = {{xcb_get_file_descriptor(x), POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (!watched[1].revents) continue;
    char signals[16];
    ssize_t count = read(wake[0], signals, sizeof signals);
    for (ssize_t i = 0; i < count && open && !ending; ++i) {
      if (signals[i] == SIGTERM) {
        ending = 1;
      } else if (signals[i] == SIGUSR1) {
        if (following) open = let_go(x, notify, damage, &r);
        following = 0;
        if (open) say("let go");
      } else if (signals[i] == SIGUSR2) {
        if (!following) open = follow(x, (xcb_window_t)window, &damage, &notify);
        following = 1;
        if (open) say("following");
      }
    }
  }
  /* A round trip brings every report the server sent before SIGTERM. */
  if (open && following && sync_with(x)) take_reports(x, notify, damage, &r);
  int written = write_reports(argv[2], &r);
  free(r.items);
  xcb_disconnect(x);
  return written ? 0 : 1;
}
