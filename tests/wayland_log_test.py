#!/usr/bin/env python3
"""The Wayland frame counter's reading of a terminal's libwayland log, and the
Wayland latency probe's pairing of keys with frames, on fixed logs: which
surfaces are windows, which commits are frames, how the log's wrapping time
stamps come onto the monotonic clock, and which frame echoes which key."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import wayland_frames  # noqa: E402
import wayland_keys  # noqa: E402

# A terminal's log, cut short: its window is wl_surface@3, which a title bar
# (wl_surface@24, a subsurface) sits on; a second window opens at the end.
TERMINAL_LOG = """\
[4294000.000]  -> wl_compositor@5.create_surface(new id wl_surface@3)
[4294000.100]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@21, wl_surface@3)
[4294000.200]  -> xdg_surface@21.get_toplevel(new id xdg_toplevel@22)
[4294000.300]  -> xdg_toplevel@22.set_title("foot")
[4294000.400]  -> wl_compositor@5.create_surface(new id wl_surface@24)
[4294000.500]  -> wl_subcompositor@6.get_subsurface(new id wl_subsurface@25, wl_surface@24, wl_surface@3)
[4294000.600]  -> wl_surface@3.commit()
[4294001.000] xdg_surface@21.configure(5)
[4294010.000]  -> wl_surface@24.attach(wl_buffer@30, 0, 0)
[4294010.100]  -> wl_surface@24.commit()
[4294010.500]  -> wl_surface@3.attach(wl_buffer@20, 0, 0)
[4294010.600]  -> wl_surface@3.damage_buffer(0, 0, 640, 400)
[4294010.700]  -> wl_surface@3.commit()
[4294011.000]  -> wl_surface@3.commit()
info: a message of the terminal's own
[4294960.000]  -> wl_surface@3.attach(wl_buffer@28, 0, 0)
[4294960.250]  -> wl_surface@3.commit()
[   3000.000]  -> wl_surface@3.attach(nil, 0, 0)
[   3000.100]  -> wl_surface@3.commit()
[   3010.000]  -> wl_surface@3.attach(wl_buffer@20, 0, 0)
[   3010.500]  -> wl_surface@3.commit()
[   3020.000]  -> wl_compositor@5.create_surface(new id wl_surface@40)
[   3020.100]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@41, wl_surface@40)
[   3020.200]  -> xdg_surface@41.get_toplevel(new id xdg_toplevel@42)
[   3020.300]  -> xdg_toplevel@42.set_title("First start")
"""

# wtype's log of a letter and its erasure with Ctrl-U, twice.
WTYPE_LOG = """\
[   1000.000]  -> zwp_virtual_keyboard_v1@5.keymap(1, fd 5, 256)
[   1100.000]  -> zwp_virtual_keyboard_v1@5.key(0, 1, 1)
[   1102.000]  -> zwp_virtual_keyboard_v1@5.key(0, 1, 0)
[   1400.000]  -> zwp_virtual_keyboard_v1@5.modifiers(4, 0, 0, 0)
[   1400.500]  -> zwp_virtual_keyboard_v1@5.key(0, 2, 1)
[   1402.000]  -> zwp_virtual_keyboard_v1@5.key(0, 2, 0)
[   1600.000]  -> zwp_virtual_keyboard_v1@5.key(0, 1, 1)
[   1900.000]  -> zwp_virtual_keyboard_v1@5.key(0, 2, 1)
"""


def requests_of(text):
    with tempfile.NamedTemporaryFile("w", suffix=".log") as log:
        log.write(text)
        log.flush()
        return wayland_frames.requests(log.name)


class LogTime(unittest.TestCase):
    def test_the_wrapping_microseconds_come_onto_the_monotonic_clock(self):
        now_real_us = 5 * 2**32 + 2_000_000  # 2 s after the log's clock wrapped
        cases = [
            (2_000_000, 2500.0),  # now
            (1_999_000, 2499.0),  # a millisecond ago
            (0, 500.0),  # at the wrap
            (2**32 - 3_000_000, -2500.0),  # 5 s ago, before the wrap
        ]
        for stamp_us, expected in cases:
            self.assertAlmostEqual(
                wayland_frames.to_monotonic_ms(stamp_us, now_real_us, 2500.0), expected,
                msg=stamp_us)


class Windows(unittest.TestCase):
    def test_each_surface_with_a_window_role_and_its_title(self):
        self.assertEqual(wayland_frames.windows(requests_of(TERMINAL_LOG)),
                         {3: "foot", 40: "First start"})


class Frames(unittest.TestCase):
    def test_a_frame_is_a_new_buffer_committed_to_a_window(self):
        times = wayland_frames.frame_times(requests_of(TERMINAL_LOG))
        # Across the wrap of the log's clock, at 4294967.296 ms: 956.596 ms to it, 3010.5 after.
        self.assertEqual([round(t - times[0], 3) for t in times], [0.0, 949.55, 3967.096])

    def test_the_commits_that_are_no_frames_are_counted_apart(self):
        self.assertEqual(wayland_frames.commits(requests_of(TERMINAL_LOG)),
                         {"window_with_buffer": 3, "window_without_buffer": 3,
                          "other_surfaces": 1})

    def test_a_destroyed_window_surface_draws_no_more_frames(self):
        log = TERMINAL_LOG + ("[   3030.000]  -> wl_surface@3.destroy()\n"
                              "[   3040.000]  -> wl_surface@3.attach(wl_buffer@50, 0, 0)\n"
                              "[   3040.100]  -> wl_surface@3.commit()\n")
        self.assertEqual(len(wayland_frames.frame_times(requests_of(log))), 3)


class Keys(unittest.TestCase):
    def test_the_presses_are_read_from_the_log_and_releases_left_out(self):
        presses = wayland_keys.pressed_in(requests_of(WTYPE_LOG))
        self.assertEqual([p - presses[0] for p in presses], [0.0, 300.5, 500.0, 800.0])

    def test_the_lead_key_is_left_out_of_what_was_pressed(self):
        with tempfile.NamedTemporaryFile("w", suffix=".log") as log:
            log.write(WTYPE_LOG)
            log.flush()
            presses = wayland_keys.pressed(log.name)
        self.assertEqual([p - presses[0] for p in presses], [0.0, 199.5, 499.5])

    def test_every_wtype_numbers_the_same_keys_in_the_same_order(self):
        # wtype numbers a key where its name, or a letter of a text, first
        # appears in its arguments; a text is kept apart here, as it may be
        # numbered apart from the same key by name.
        def numbered(arguments):
            names, rest = [], iter(arguments)
            for option in rest:
                value = next(rest) if option in ("-k", "-p", "-P", "-M", "-m", "-s") else None
                if option in ("-k", "-p", "-P"):
                    names.append(value)
                elif value is None:
                    names.append("text " + option)
            return list(dict.fromkeys(names))
        for arguments in (wayland_keys.line_arguments("y"), wayland_keys.line_arguments("n"),
                          wayland_keys.interrupt_arguments(), wayland_keys.probe_arguments(3)):
            self.assertEqual(numbered(arguments), ["Shift_L", "y", "n", "Return", "c", "u", "x"])
        self.assertEqual(wayland_keys.line_arguments("n")[-4:], ["-k", "n", "-k", "Return"])
        self.assertEqual(wayland_keys.interrupt_arguments()[-6:],
                         ["-M", "ctrl", "-k", "c", "-m", "ctrl"])

    def test_the_echo_is_the_first_frame_between_letter_and_erasure(self):
        presses = [100.0, 400.0, 600.0, 900.0, 1100.0, 1400.0]
        frames = [90.0, 101.5, 130.0, 402.0, 650.0, 905.0, 1400.0, 1401.0]
        keys = wayland_keys.keys_typed(presses, frames)
        self.assertEqual([(k["sent"], k["read"]) for k in keys],
                         [(100.0, 101.5), (600.0, 650.0), (1100.0, None)])

    def test_a_key_that_drew_nothing_tells_its_erasure_and_the_next_frame(self):
        frames = [90.0, 1400.0]
        keys = wayland_keys.keys_typed([100.0, 400.0, 1100.0, 1400.0], frames)
        self.assertEqual([wayland_keys.undrawn(k, frames) for k in keys],
                         [{"erased_ms": 300.0, "next_frame_ms": 1300.0},
                          {"erased_ms": 300.0, "next_frame_ms": 300.0}])
        self.assertEqual(wayland_keys.undrawn(keys[1], [90.0]),
                         {"erased_ms": 300.0, "next_frame_ms": None})


if __name__ == "__main__":
    unittest.main()
