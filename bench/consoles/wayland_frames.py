"""Counts the frames a Wayland terminal draws, from the requests it sends.

A Wayland terminal started with WAYLAND_DEBUG=1 has libwayland write every
request it sends, and every event it reads, to its error output, one line
each with a time stamp:

    [2357974.126]  -> wl_surface@3.attach(wl_buffer@20, 0, 0)
    [2357974.132]  -> wl_surface@3.commit()

A frame is a commit to the surface of the terminal's window (the surface that
got an xdg_toplevel role) that hands the compositor a new buffer, as an
attach of a buffer since the surface's last commit: that is a picture the
compositor can show. A commit with no new buffer (a changed damage or
region only) and the commits of subsurfaces (title bars drawn by the
terminal) are not frames. The counting costs the terminal one formatted line
per request, which it writes whether or not anyone reads them.

The time stamp is the real-time clock in microseconds modulo 2^32, written as
milliseconds; the reports here are on the monotonic clock, in whole
milliseconds, as frames.py's, so that frames.py's figures apply to them.
"""

import re
import time

WRAP_US = 2**32
REQUEST = re.compile(r"\[\s*(\d+)\.(\d{3})\]\s+-> (\w+)@(\d+)\.(\w+)\((.*)\)$")


def to_monotonic_ms(stamp_us, now_real_us, now_monotonic_ms):
    """A log time stamp (microseconds modulo 2^32) as milliseconds of the
    monotonic clock, taking it to be from the last 71 minutes."""
    real_us = now_real_us - (now_real_us - stamp_us) % WRAP_US
    return now_monotonic_ms - (now_real_us - real_us) / 1000


def requests(path):
    """The requests in the log at `path`, as (monotonic ms, interface, object
    ID, request, arguments), in the order sent."""
    now_real_us, now_monotonic_ms = time.time_ns() // 1000, time.monotonic() * 1000
    found = []
    with open(path, "rb") as f:
        for line in f.read().decode("utf-8", "replace").splitlines():
            match = REQUEST.match(line)
            if match:
                stamp_us = int(match[1]) * 1000 + int(match[2])
                found.append((to_monotonic_ms(stamp_us, now_real_us, now_monotonic_ms),
                              match[3], int(match[4]), match[5], match[6]))
    return found


def windows(sent):
    """The surfaces of the terminal's windows, from `requests`: the object ID
    of each surface that got the role of a window, with its window's title."""
    roles = {}  # xdg_surface ID: wl_surface ID
    found = {}
    titles = {}  # xdg_toplevel ID: wl_surface ID
    for _, interface, number, request, arguments in sent:
        if interface == "xdg_wm_base" and request == "get_xdg_surface":
            ids = [int(n) for n in re.findall(r"@(\d+)", arguments)]
            roles[ids[0]] = ids[1]
        elif interface == "xdg_surface" and request == "get_toplevel":
            toplevel = int(re.findall(r"@(\d+)", arguments)[0])
            titles[toplevel] = roles.get(number)
            found[roles.get(number)] = ""
        elif interface == "xdg_toplevel" and request == "set_title" and number in titles:
            found[titles[number]] = arguments.strip('"')
    return found


def frame_times(sent):
    """The times, in monotonic milliseconds, at which the terminal committed
    a new buffer to one of its windows' surfaces."""
    surfaces = set(windows(sent))
    attached = set()
    times = []
    for at, interface, number, request, arguments in sent:
        if interface != "wl_surface" or number not in surfaces:
            continue
        if request == "attach":
            if arguments.startswith("wl_buffer@"):
                attached.add(number)
        elif request == "commit" and number in attached:
            attached.discard(number)
            times.append(at)
        elif request == "destroy":
            surfaces.discard(number)
    return times


def commits(sent):
    """How many commits the terminal made, by kind: to a window's surface
    with a new buffer (the frames), to one without, and to its other
    surfaces; what shows whether the frames are all of its drawing."""
    surfaces = set(windows(sent))
    attached = set()
    found = {"window_with_buffer": 0, "window_without_buffer": 0, "other_surfaces": 0}
    for _, interface, number, request, arguments in sent:
        if interface != "wl_surface":
            continue
        if request == "attach" and arguments.startswith("wl_buffer@"):
            attached.add(number)
        elif request == "commit":
            kind = ("other_surfaces" if number not in surfaces else "window_with_buffer"
                    if number in attached else "window_without_buffer")
            found[kind] += 1
            attached.discard(number)
    return found


def reports(path):
    """The frames in the log at `path` as frames.py's reports: (time stamp,
    lag, repair) in whole milliseconds, the lag and repair nought, since
    nothing reads them while the terminal draws."""
    return [(round(at), 0, 0) for at in frame_times(requests(path))]
