"""The desktops the end-to-end benchmark streams: a private Xvfb, a headless
sway, a headless mutter; each names its painter and its peer pipeline."""
import atexit
import os
import secrets
import select
import shutil
import subprocess
import tempfile
import time

WAYLAND_USER = "zyno-wayland"  # whom HeadlessSway runs sway as
PEER_SETTINGS = "libx264 ultrafast zerolatency yuv420p 12 Mbit/s"
HEADLESS_DESKTOP = "tests/support/zyno-headless-desktop"


_xauthority = None


def xauthority():
    """This run's authority file, in a folder only this user can enter; once it
    is in XAUTHORITY every program started here reaches the run's servers."""
    global _xauthority
    if _xauthority is None:
        folder = tempfile.mkdtemp(prefix="zyno-bench-xauth-")
        atexit.register(shutil.rmtree, folder, True)
        _xauthority = os.path.join(folder, "cookies")
        os.environ["XAUTHORITY"] = _xauthority
    return _xauthority


def start_xserver(procs, size=(1920, 1080)):
    """A private Xvfb of `size` (width, height) that answers clients; returns
    its display."""
    # Without a cookie the server would take any local client: another user,
    # or anything sharing our network namespace through its abstract socket.
    # A new server can lose its sockets to an older one of the same number that
    # is still shutting down (another program's): then it reports ready but no
    # client reaches it, and another is started.
    for attempt in range(5):
        cookie = secrets.token_hex(16)
        # The server takes every cookie in its -auth file, whatever the number.
        server_auth = f"{xauthority()}.{attempt}"
        subprocess.run(["xauth", "-q", "-f", server_auth, "add", ":0", ".", cookie],
                       check=True, capture_output=True)
        read_end, write_end = os.pipe()
        argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size[0]}x{size[1]}x24",
                "-auth", server_auth, "-noreset", "-nolisten", "tcp"]
        if procs.pin:
            argv = ["taskset", "-c", procs.pin] + argv
        child = subprocess.Popen(argv, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 20)
        number = os.read(read_end, 32).decode().strip() if ready else ""
        os.close(read_end)
        display = ":" + number
        if number:
            subprocess.run(["xauth", "-q", "-f", xauthority(), "add", display, ".", cookie],
                           check=True, capture_output=True)
        for _ in range(20):
            # The size tells ours from an older server that still answers on
            # the number (the other programs here start theirs at other sizes).
            answer = subprocess.run(["xrandr", "--current"], env={**os.environ,
                                    "DISPLAY": display}, capture_output=True, text=True)
            current = f"current {size[0]} x {size[1]}"
            if number and answer.returncode == 0 and current in answer.stdout:
                procs.children.append(child)
                return display
            time.sleep(0.05)
        child.kill()
        child.wait()
    raise RuntimeError("no private X server could be reached")


def hide_windows(pid, env, seconds=3):
    """Unmaps the windows of process `pid` (on a desktop display the host shows
    its panel and welcome window); they would cover the marker and the content.
    Waits up to `seconds` for them to appear."""
    deadline = time.monotonic() + seconds
    hidden = False
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid),
                                "--onlyvisible", "--name", ""],
                               env={**os.environ, **env}, capture_output=True, text=True)
        windows = found.stdout.split()
        for window in windows:
            subprocess.run(["xdotool", "windowunmap", window], env={**os.environ, **env},
                           capture_output=True)
        if hidden and not windows:
            return
        hidden = hidden or bool(windows)
        time.sleep(0.2)


def start_headless_desktop(procs, build, kind):
    """A headless `kind` desktop ("sway" or "mutter") at 1920x1080, started by
    the tests' own code (zyno-headless-desktop, one of `procs`: stopping it
    stops the desktop and removes its folders). Returns what its clients need
    (WAYLAND_DISPLAY, XDG_RUNTIME_DIR and, for mutter, its session bus and
    PipeWire)."""
    _, out = procs.start([str(build / HEADLESS_DESKTOP), kind, "--size", "1920x1080"],
                             {"DBUS_SESSION_BUS_ADDRESS": "disabled:", "WAYLAND_DISPLAY": "",
                              "DISPLAY": ""})
    try:
        out.wait_for(r"^ready$", 60)
    except RuntimeError:
        raise RuntimeError(f"headless {kind} did not start: {out.snapshot()[-10:]}")
    lines = out.snapshot()
    return dict(line.split("=", 1) for line in lines[:lines.index("ready")] if "=" in line)


def output_size(screen, long_edge):
    """The picture the host sends for a client that asks `long_edge`: the
    screen scaled down to that long side (and to 4096 at most), never up,
    both sides even; the peer scales to the same size."""
    w, h = screen
    for limit in (long_edge, 4096):
        if limit > 0 and max(w, h) > limit:
            w, h = (limit, h * limit / w) if w >= h else (w * limit / h, limit)
    return (int(w // 2) * 2, int(h // 2) * 2)


class X11Desktop:
    """A private Xvfb of the run's screen size; the painter draws on its root
    window."""

    name = "X11 (Xvfb)"
    painter = "bench/zyno-marker-painter"

    def __init__(self, procs, home, build, screen=(1920, 1080), output=(1920, 1080)):
        self.screen = screen
        self.output = output
        self.display = start_xserver(procs, screen)
        self.env = {"DISPLAY": self.display}
        self.host_env = self.env

    def peer(self, port, address="127.0.0.1", mbps=12):
        # The whole screen grabbed; scaled (bilinear, as the host scales) to
        # the size the host sends when the client asks for less.
        scale = []
        if self.output != self.screen:
            scale = ["-vf", f"scale={self.output[0]}:{self.output[1]}:flags=bilinear"]
        return ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "60",
                "-video_size", f"{self.screen[0]}x{self.screen[1]}", "-i", self.display,
                *scale, "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                "-pix_fmt", "yuv420p", "-b:v", f"{mbps:g}M", "-f", "h264",
                f"tcp://{address}:{port}"]

    def before_host(self):
        pass

    def host_started(self, host):
        # On a desktop display the host shows its panel and welcome window.
        hide_windows(host.pid, self.env)

    def cleanup(self):
        pass  # the server is one of `procs`


class SwayDesktop:
    """A headless sway with one 1920x1080 output, HEADLESS-1 (the pixman
    renderer: no GPU here), run as the unprivileged user zyno-wayland.
    Its clients here run as root and reach it by the absolute path of its
    socket."""

    name = "sway (Wayland, headless, pixman)"
    painter = "bench/zyno-wayland-marker-painter"

    def __init__(self, procs, home, build):
        desktop = start_headless_desktop(procs, build, "sway")
        self.socket = desktop["WAYLAND_DISPLAY"]
        self.env = {"WAYLAND_DISPLAY": self.socket, "DISPLAY": ""}
        # No X display at all: the host serves the Wayland desktop alone.
        self.host_env = {**self.env, "XDG_SESSION_TYPE": "wayland",
                         "XDG_RUNTIME_DIR": os.path.join(home, "runtime")}
        os.makedirs(self.host_env["XDG_RUNTIME_DIR"], mode=0o700)

    def peer(self, port):
        # -D makes wf-recorder capture every output frame, as x11grab does at
        # 60 Hz; with its damage-driven capture a change here took about 90 ms
        # to arrive on desktop content (twice as long as with -D). -p options
        # go to the encoder, and its output goes through FFmpeg's own I/O, so a
        # tcp:// URL with the raw h264 muxer carries the same Annex B stream as
        # the X11 peer's, a packet at a time. Its defaults would differ from
        # the X11 peer's settings: it keeps the capture's 4:4:4 (this version
        # does not apply -x; a format filter works), sets crf=20, which wins
        # over a bitrate, and stamps frames in microseconds, which x264's rate
        # control takes for a million frames a second.
        return ["wf-recorder", "-D", "-o", "HEADLESS-1", "-c", "libx264", "-F",
                "format=yuv420p", "-p", "preset=ultrafast", "-p", "tune=zerolatency", "-p", "b=12M",
                "-p", "crf=-1", "-p", "x264-params=fps=60", "-m", "h264",
                "-f", f"tcp://127.0.0.1:{port}"]

    def before_host(self):
        pass

    def host_started(self, host):
        pass

    def cleanup(self):
        pass  # the desktop is one of `procs`


class MutterDesktop:
    """A headless mutter with a 1920x1080 virtual monitor, and the private
    session bus, PipeWire and WirePlumber its screen casts need, all in a
    runtime folder of their own."""

    name = "mutter (Wayland, headless)"
    painter = "bench/zyno-wayland-marker-painter"

    def __init__(self, procs, home, build):
        self.procs = procs
        self.build = build
        desktop = start_headless_desktop(procs, build, "mutter")
        self.dir = desktop["XDG_RUNTIME_DIR"]
        self.bus = desktop["DBUS_SESSION_BUS_ADDRESS"]
        self.pipewire = desktop["PIPEWIRE_REMOTE"]
        self.socket = desktop["WAYLAND_DISPLAY"]
        self.env = {"WAYLAND_DISPLAY": self.socket, "DISPLAY": "",
                    "DBUS_SESSION_BUS_ADDRESS": self.bus}
        self.host_env = {**self.env, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
                         "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
                         "PIPEWIRE_REMOTE": self.pipewire}
        os.makedirs(self.host_env["XDG_RUNTIME_DIR"], mode=0o700)

    def peer(self, port):
        # A screen cast of the monitor, held open by zyno-screencast-node for
        # as long as the peer runs (mutter ends a cast whose caller leaves the
        # bus); GStreamer reads its PipeWire node.
        _, cast = self.procs.start(
            [str(self.build / "bench/zyno-screencast-node")],
            {"DBUS_SESSION_BUS_ADDRESS": self.bus})
        node = cast.wait_for(r"node (\d+)", 10).group(1)
        # x264enc writes Annex B itself (byte-stream, with the parameter sets
        # in band), so no parser stands between it and the socket (h264parse
        # comes with GStreamer's "bad" plugins, which are not installed). The
        # sink sends each picture when it is encoded, as ffmpeg does, rather
        # than hold it to the pipeline clock.
        return ["gst-launch-1.0", "-q", "pipewiresrc", f"path={node}", "!", "videoconvert", "!",
                "video/x-raw,format=I420", "!", "x264enc", "speed-preset=ultrafast",
                "tune=zerolatency", "bitrate=12000", "byte-stream=true", "!",
                "video/x-h264,stream-format=byte-stream,alignment=au", "!", "tcpclientsink",
                "sync=false", "host=127.0.0.1", f"port={port}"]

    def peer_env(self):
        return {"PIPEWIRE_REMOTE": self.pipewire,
                "PIPEWIRE_RUNTIME_DIR": self.dir, "XDG_RUNTIME_DIR": self.dir}

    def before_host(self):
        # The host serves mutter through the desktop portal: the real frontend
        # with a backend that grants every request at once and bridges to
        # mutter's own screen cast and remote desktop (no dialog to answer).
        portal, out = self.procs.start(
            [str(self.build / "tests/support/zyno-test-portal"), "--bus", self.bus],
            {"DBUS_SESSION_BUS_ADDRESS": self.bus, "PIPEWIRE_RUNTIME_DIR": self.dir,
             "PIPEWIRE_REMOTE": "", "XDG_RUNTIME_DIR": self.dir})
        try:
            out.wait_for(r"zyno-test-portal: ready", 20)
        except RuntimeError:
            raise RuntimeError(f"the test portal did not start: {out.snapshot()[-10:]}")

    def host_started(self, host):
        pass

    def cleanup(self):
        pass  # the desktop is one of `procs`


DESKTOPS = {"x11": X11Desktop, "sway": SwayDesktop, "mutter": MutterDesktop}

