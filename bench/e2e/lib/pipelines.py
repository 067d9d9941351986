"""One measurement of one pipeline (the host or the peer) on one desktop, the
host's soak, and the instrument that turns marker flips and decoded pictures
into latencies."""
import math
import os
import re
import shutil
import statistics
import tempfile
import time

from desktops import DESKTOPS, hide_windows, output_size, start_xserver
from processes import Processes, cpu_seconds, peak_rss_mib, rss_mib

FLIP_EVERY_MS = 250  # the painters' default
MARKER_SIZE = 64  # the painters' default, in screen pixels


def latencies(flips, markers):
    """For each flip, the time until the first decoded picture that shows it."""
    parsed_flips = []
    for line in flips:
        m = re.match(r"flip t=(\d+) rgb=(\d+)", line)
        if m:
            parsed_flips.append((int(m.group(1)), int(m.group(2)) > 127))
    seen = []
    for line in markers:
        m = re.match(r"marker t=(\d+) rgb=(\d+)", line)
        if m:
            seen.append((int(m.group(1)), int(m.group(2)) > 127))
    result = []
    for i, (t, white) in enumerate(parsed_flips):
        end = parsed_flips[i + 1][0] if i + 1 < len(parsed_flips) else float("inf")
        for ts, w in seen:
            if t <= ts < end and w == white:
                result.append((ts - t) / 1e6)
                break
    return result


def stats_decoded(lines):
    """Decoded frames counted by the 'stats' lines (one a second) among `lines`."""
    total = 0
    for line in lines:
        m = re.match(r"stats .*decoded=(\d+)", line)
        if m:
            total += int(m.group(1))
    return total


def measure(build, desktop_kind, mode, content, seconds, warmup, pin, screen=(1920, 1080),
            long_edge=1920):
    """One run of one pipeline; on X11 the screen is `screen` (width, height)
    and the client asks for `long_edge` (the peer scales to the same size)."""
    procs = Processes(pin)
    home = tempfile.mkdtemp(prefix="zyno-bench-")
    desktop = None
    output = output_size(screen, long_edge)
    # The marker as it lands in the decoded picture.
    marker = max(8, MARKER_SIZE * output[0] // screen[0])
    region = f"0,0,{marker},{marker}"
    try:
        if desktop_kind == "x11":
            desktop = DESKTOPS[desktop_kind](procs, home, build, screen, output)
        else:
            desktop = DESKTOPS[desktop_kind](procs, home, build)
        env = {**desktop.env, "HOME": home, "XDG_CONFIG_HOME": home + "/config"}
        env.setdefault("DBUS_SESSION_BUS_ADDRESS", "disabled:")
        # "still-panel": a still desktop with no tray, as a default GNOME
        # install has it, where the host's panel window stays on the screen it
        # streams (the welcome window seen, so only the panel shows).
        with_panel = content == "still-panel"
        # "host-direct": the host with sharing without asking chosen (GNOME's
        # direct session in place of the portal's).
        direct = mode == "host-direct"
        if direct:
            mode = "host"
        painter_args = [str(build / desktop.painter), "--content",
                        "still" if with_panel else content]
        if content in ("still", "still-panel"):
            painter_args.append("--no-marker")
        if with_panel or direct:
            os.makedirs(home + "/config/zyno-vivador")
            with open(home + "/config/zyno-vivador/defaults.json", "w") as f:
                f.write('{"didOnboard": true, "directScreenSharing": true}\n' if direct else
                        '{"didOnboard": true}\n')
        painter, flips = procs.start(painter_args, env)
        time.sleep(0.3)
        if painter.poll() is not None:
            raise RuntimeError(f"the painter ended: {flips.snapshot()[-5:]}")
        if mode == "host":
            desktop.before_host()
            host_env = {**env, **desktop.host_env}
            measured, out = procs.start([str(build / "app/zyno-vivador")], host_env, pty_out=True)
            port = int(out.wait_for(r"Port: (\d+)", 20).group(1))
            key = out.wait_for(r"Pairing key: ([A-Z0-9-]+)", 5).group(1)
            if not with_panel:
                desktop.host_started(measured)
            _, sink = procs.start([str(build / "tools/zyno-client"), "--port", str(port), "--ack",
                                   "--max-long-edge", str(long_edge), "--quiet-frames", "--stats",
                                   "--marker", region],
                                  {**env, "ZYNO_PAIRING_KEY": key})
        else:
            _, sink = procs.start([str(build / "bench/zyno-peer-sink"), "0", region], env)
            port = int(sink.wait_for(r"listening (\d+)", 10).group(1))
            peer_env = getattr(desktop, "peer_env", dict)()
            measured, out = procs.start(desktop.peer(port), {**env, **peer_env})
        if with_panel:
            # The panel shows the connection and its first lines: the window
            # opens `warmup` seconds after the first frame (a second's stats
            # line names it), when a still desktop has nothing more to send.
            sink.wait_for(r"^stats .*decoded=[1-9]", 20)
        time.sleep(warmup)
        if measured.poll() is not None:
            raise RuntimeError(f"{mode} pipeline ended early: {out.snapshot()[-5:]}")
        cpu0, lines0, flips0 = cpu_seconds(measured.pid), len(sink.snapshot()), len(flips.snapshot())
        time.sleep(seconds)
        cpu1 = cpu_seconds(measured.pid)
        memory = peak_rss_mib(measured.pid)
        window = sink.snapshot()[lines0:]
        window_flips = flips.snapshot()[flips0:]
        lat = latencies(window_flips, window)
        frames = stats_decoded(window)
        cpu = cpu1 - cpu0
        # Pictures that never showed a flip in time: the pipeline is further
        # behind than the flip interval (a late picture shows an older flip's
        # colour, which is not counted).
        late = float("inf") if frames and window_flips else float("nan")
        return {
            "frames": frames, "fps": frames / seconds, "cpu_per_s": cpu / seconds,
            "cpu_per_frame_ms": 1000 * cpu / frames if frames else float("nan"),
            "lat_median": statistics.median(lat) if lat else late,
            "lat_p95": (statistics.quantiles(lat, n=20)[18] if len(lat) >= 20 else
                        (max(lat) if lat else late)),
            "lat_n": len(lat), "peak_mib": memory,
        }
    finally:
        procs.stop_all()
        if desktop is not None:
            desktop.cleanup()
        shutil.rmtree(home, ignore_errors=True)


def soak(build, minutes, session_seconds=10, pin=None):
    """Resident memory of the host over a long full-motion stream with a new
    session every `session_seconds`."""
    procs = Processes(pin)
    home = tempfile.mkdtemp(prefix="zyno-soak-")
    samples = []
    try:
        display = start_xserver(procs)
        env = {"DISPLAY": display, "HOME": home, "XDG_CONFIG_HOME": home + "/config",
               "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
        procs.start([str(build / "bench/zyno-marker-painter"), "--content", "motion"], env)
        host, out = procs.start([str(build / "app/zyno-vivador")], env, pty_out=True)
        port = int(out.wait_for(r"Port: (\d+)", 20).group(1))
        key = out.wait_for(r"Pairing key: ([A-Z0-9-]+)", 5).group(1)
        hide_windows(host.pid, env)
        start = time.monotonic()
        sessions = 0
        while time.monotonic() - start < minutes * 60:
            client, _ = procs.start([str(build / "tools/zyno-client"), "--port", str(port),
                                     "--ack", "--quiet-frames"],
                                    {**env, "ZYNO_PAIRING_KEY": key})
            sessions += 1
            session_end = time.monotonic() + session_seconds
            while time.monotonic() < session_end:
                time.sleep(1)
                samples.append((time.monotonic() - start, rss_mib(host.pid)))
            procs.stop(client)
            procs.children.remove(client)
        values = [m for _, m in samples]
        print(f"\nSoak: {minutes:g} min of full motion, a new session every "
              f"{session_seconds} s ({sessions} sessions)\n")
        print("| minute | resident MiB (max in that minute) |")
        print("|---|---|")
        for minute in range(int(minutes + 0.999)):
            window = [m for t, m in samples if minute * 60 <= t < (minute + 1) * 60]
            if window:
                print(f"| {minute + 1} | {max(window):.0f} |")
        print(f"\nresident: max {max(values):.0f} MiB, median {statistics.median(values):.0f} MiB,"
              f" last {values[-1]:.0f} MiB; peak (VmHWM) {peak_rss_mib(host.pid):.0f} MiB")
        return 0
    finally:
        procs.stop_all()
        shutil.rmtree(home, ignore_errors=True)


def median_run(runs):
    """The median of each figure over repeated runs of one measurement; a run
    that could not give a figure (NaN) leaves it to the others."""
    result = {}
    for key in runs[0]:
        values = [r[key] for r in runs if not math.isnan(r[key])]
        result[key] = statistics.median(values) if values else float("nan")
    return result

