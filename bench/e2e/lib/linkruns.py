"""The host and the peer pipelines over a Link: the X server, the painter, the
host or the peer's encoder in the host's namespace, the reference client or
the peer's sink in the client's, every figure taken from the pictures that
arrive.

The painter cycles its marker through 8 colours, so every decoded picture
names the flip it shows for 2 s of flips (at 250 ms a flip), and the client
prints a marker line for every picture: that gives each picture's arrival
time and a lower bound of its age (the time since the screen left the flip it
shows)."""
import math
import os
import shutil
import statistics
import tempfile
import threading
import time

from desktops import X11Desktop, hide_windows
from link import CLIENT_ADDRESS, HOST_ADDRESS
from pipelines import stats_decoded
from processes import Processes, cpu_seconds

MARKER = "0,0,64,64"
COLOURS = 8


def _parse(lines, word):
    """(time in seconds, colour code) of each `word` line: the code has one bit
    per channel, set when the channel is bright."""
    result = []
    for line in lines:
        parts = line.split()
        if len(parts) == 3 and parts[0] == word and parts[1].startswith("t="):
            rgb = [int(v) for v in parts[2][4:].split(",")]
            # A picture the encoder is still refining from one colour to the
            # next can read as a third; it names no flip and is left out
            # (its arrival still counts for the gaps).
            clear = all(v < 80 or v > 175 for v in rgb)
            code = (rgb[0] > 127) << 2 | (rgb[1] > 127) << 1 | (rgb[2] > 127)
            result.append((int(parts[1][2:]) / 1e9, code if clear else None))
    return result


def flip_latencies(flips, pictures):
    """For each flip, (its time, the time until the first picture showing it,
    or None when none did before the same colour came round again)."""
    result = []
    for i, (t, code) in enumerate(flips):
        end = flips[i + COLOURS][0] if i + COLOURS < len(flips) else math.inf
        seen = next((ts - t for ts, c in pictures if t <= ts < end and c == code), None)
        result.append((t, seen))
    return result


def picture_ages(flips, pictures):
    """For each picture, (arrival, how long the screen had already left the
    flip it shows; 0 while that flip is still on the screen)."""
    ages = []
    for ts, code in pictures:
        shown = None
        for i in range(len(flips) - 1, -1, -1):
            if flips[i][0] <= ts and flips[i][1] == code:
                shown = i
                break
        if shown is None:
            continue
        left = flips[shown + 1][0] if shown + 1 < len(flips) else math.inf
        ages.append((ts, max(0.0, ts - left)))
    return ages


def recovery_seconds(latencies, change_at, phase_end, span=0.0):
    """Seconds from a rate change until latency stays within 1.5 times the
    median latency of the phase's last 5 s: with `span` 0, every later flip of
    the phase; otherwise the median of every later `span` seconds of flips (a
    flip never shown counts as late), so that one late flip among good ones
    does not count as still recovering."""
    phase = [(t, l) for t, l in latencies if change_at <= t < phase_end]
    settled = [l for t, l in phase if t >= phase_end - 5 and l is not None]
    if not settled:
        return math.inf
    bound = 1.5 * statistics.median(settled)
    recovered = change_at
    for t, l in phase:
        if span:
            recent = [math.inf if x is None else x for u, x in phase if t - span < u <= t]
            late = statistics.median(recent) > bound
        else:
            late = l is None or l > bound
        if late:
            recovered = t
    return recovered - change_at


class Stream:
    """One pipeline streaming over the link; figures() reads a window of it."""

    def __init__(self, build, link, mode, content, pin, mbps=12, reconnect=False):
        self.procs = Processes(pin)
        self.home = tempfile.mkdtemp(prefix="zyno-bench-link-")
        self.link = link
        self.mode = mode
        try:
            self._start(build, content, mbps, reconnect)
        except BaseException:
            self.close()
            raise

    def _start(self, build, content, mbps, reconnect):
        procs, link = self.procs, self.link
        desktop = X11Desktop(procs, self.home, build)
        env = {**desktop.env, "HOME": self.home, "XDG_CONFIG_HOME": self.home + "/config",
               "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
        painter, self.flips = procs.start([str(build / desktop.painter), "--content", content,
                                           "--colours", str(COLOURS)], env)
        time.sleep(0.3)
        if painter.poll() is not None:
            raise RuntimeError(f"the painter ended: {self.flips.snapshot()[-5:]}")
        if self.mode == "host":
            self.measured, self.out = procs.start([str(build / "app/zyno-vivador")], env,
                                                  pty_out=True, netns=link.host_ns)
            port = int(self.out.wait_for(r"Port: (\d+)", 20).group(1))
            key = self.out.wait_for(r"Pairing key: ([A-Z0-9-]+)", 5).group(1)
            desktop.host_started(self.measured)
            argv = [str(build / "tools/zyno-client"), "--host", HOST_ADDRESS, "--port", str(port),
                    "--ack", "--quiet-frames", "--stats", "--marker", MARKER,
                    "--marker-every-frame"]
            argv += ["--reconnect"] if reconnect else []
            self.client, self.sink = procs.start(argv, {**env, "ZYNO_PAIRING_KEY": key},
                                                 netns=link.client_ns)
        else:
            self.client, self.sink = procs.start(
                [str(build / "bench/zyno-peer-sink"), "0", MARKER, "--bind", CLIENT_ADDRESS,
                 "--every-frame"], env, netns=link.client_ns)
            port = int(self.sink.wait_for(r"listening (\d+)", 10).group(1))
            self.measured, self.out = procs.start(desktop.peer(port, CLIENT_ADDRESS, mbps), env,
                                                  netns=link.host_ns)

    def alive(self):
        return self.measured.poll() is None

    def mark(self):
        """The start of a window: (time, sink lines, flips, CPU, link bytes)."""
        return (time.monotonic(), len(self.sink.snapshot()), len(self.flips.snapshot()),
                cpu_seconds(self.measured.pid), self.link.tx_bytes())

    def figures(self, start, end=None):
        end = end or self.mark()
        seconds = end[0] - start[0]
        lines = self.sink.snapshot()[start[1]:end[1]]
        # Flips from a little before the window, so its first pictures are named.
        flips = _parse(self.flips.snapshot()[max(0, start[2] - COLOURS):end[2]], "flip")
        pictures = _parse(lines, "marker")
        window_from = start[0]  # time.monotonic() is the painters' CLOCK_MONOTONIC
        # A flip in the window's last second may still be on its way.
        lats = [(t, l) for t, l in flip_latencies(flips, pictures)
                if window_from <= t < end[0] - 1]
        seen = sorted(l for _, l in lats if l is not None)
        arrivals = [ts for ts, _ in pictures]
        pictures = [(ts, code) for ts, code in pictures if code is not None]
        ages = [a for _, a in picture_ages(flips, pictures)]
        gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
        frames = stats_decoded(lines)
        return {
            "fps": frames / seconds,
            "lat_median": statistics.median(seen) if seen else math.nan,
            "lat_p95": statistics.quantiles(seen, n=20)[18] if len(seen) >= 20 else math.nan,
            "lat_max": seen[-1] if seen else math.nan,
            "flips_lost": sum(1 for _, l in lats if l is None),
            "old_500": sum(1 for a in ages if a > 0.5),
            "old_1000": sum(1 for a in ages if a > 1.0),
            "gap_max": max(gaps) if gaps else math.nan,
            "mbps": (end[4] - start[4]) * 8 / 1e6 / seconds,
            "cpu_per_s": (end[3] - start[3]) / seconds,
            "latencies": [(t - window_from, l) for t, l in lats],
            "arrivals": [ts - window_from for ts in arrivals],
        }

    def close(self):
        self.procs.stop_all()
        shutil.rmtree(self.home, ignore_errors=True)


def measure(build, link, mode, content, seconds, warmup, pin, mbps=12):
    """One window of one pipeline; the profile's rate changes happen at their
    times into the window."""
    stream = Stream(build, link, mode, content, pin, mbps)
    try:
        time.sleep(warmup)
        if not stream.alive():
            raise RuntimeError(f"{mode} pipeline ended early: {stream.out.snapshot()[-5:]}")
        start = stream.mark()
        timers = [threading.Timer(at, link.set_rate, (rate,)) for at, rate in link.profile.changes]
        for timer in timers:
            timer.start()
        time.sleep(seconds)
        for timer in timers:
            timer.join()
        result = stream.figures(start)
        changes = link.profile.changes
        ends = [changes[i + 1][0] if i + 1 < len(changes) else seconds
                for i in range(len(changes))]
        for key, span in (("recovery", 0.0), ("recovery_1s", 1.0)):
            result[key] = [recovery_seconds(result["latencies"], at, end, span)
                           for (at, _), end in zip(changes, ends)]
        return result
    finally:
        stream.close()
        if link.profile.changes:
            link.set_rate(link.profile.mbps)
