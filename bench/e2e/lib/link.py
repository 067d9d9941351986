"""A link that behaves like a network: two network namespaces, the host's and
the client's, each with a tap on a vde_switch of its own, the switches joined
by a wirefilter that gives every packet the profile's delay, jitter, rate
limit, queue and loss in both directions. Nothing leaves the machine: the
namespaces have no other interface and no route out.

  host ns  eth0 10.231.0.1 = vde_switch = wirefilter = vde_switch = eth0 10.231.0.2  client ns

Facts of Debian's wirefilter 2.3.2 this relies on: -d MS+JITTER, -l in
percent, -b in bytes per second, -c the queue in bytes (without it the queue is
unlimited and a rate limit turns into ever-growing delay), -M a management
socket whose "bandwidth" and "chanbufsize" commands change the rate and the
queue while packets flow. Requires root."""
import dataclasses
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HOST_ADDRESS = "10.231.0.1"
CLIENT_ADDRESS = "10.231.0.2"
QUEUE_SECONDS = 0.1  # every profile's queue holds about 100 ms of its rate
# The link's own processes stay off the cores a "2 cores" run is pinned to.
LINK_CORES = "2-14"


@dataclasses.dataclass(frozen=True)
class Profile:
    name: str
    mbps: float            # rate limit, each direction
    delay_ms: float        # one way
    jitter_ms: float = 0
    loss_percent: float = 0
    # (seconds into the measuring window, Mbit/s): rate changes while it runs
    changes: tuple = ()

    def describe(self):
        text = f"{self.mbps:g} Mbit/s, {self.delay_ms:g}"
        text += f" ± {self.jitter_ms:g} ms" if self.jitter_ms else " ms"
        text += f" one way, {self.loss_percent:g} % loss, queue {QUEUE_SECONDS * 1000:.0f} ms"
        for at, mbps in self.changes:
            text += f"; {mbps:g} Mbit/s from {at:g} s"
        return text


PROFILES = {p.name: p for p in (
    Profile("lan", 100, 1),
    Profile("wifi", 30, 5, 5, 0.1),
    Profile("remote", 8, 30, 10, 0.5),
    Profile("drop", 20, 20, changes=((10, 3), (20, 20))),
)}


def rate_bytes(mbps):
    return int(mbps * 1e6 / 8)


def queue_bytes(mbps):
    # Never below a few full packets, or a slow rate would drop every burst.
    return max(int(mbps * 1e6 / 8 * QUEUE_SECONDS), 6 * 1514)


def _ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


class Link:
    """The namespaces, switches and wire of one profile; close() removes them."""

    def __init__(self, profile):
        self.profile = profile
        tag = f"{os.getpid()}-{profile.name}"
        self.host_ns, self.client_ns = f"zyno-link-h-{tag}", f"zyno-link-c-{tag}"
        self.dir = tempfile.mkdtemp(prefix="zyno-link-")
        self.children = []
        self.namespaces = []
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    def _spawn(self, argv, netns=None):
        argv = ["taskset", "-c", LINK_CORES] + argv
        if netns:
            argv = ["ip", "netns", "exec", netns] + argv
        # vde_switch and wirefilter read commands from stdin and end on its end
        # of file, so it stays an open pipe for as long as they run.
        child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        self.children.append(child)
        return child

    def _wait_for(self, path, what):
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} did not start")
            time.sleep(0.05)

    def _build(self):
        p = self.profile
        for ns, address in ((self.host_ns, HOST_ADDRESS), (self.client_ns, CLIENT_ADDRESS)):
            _ip("netns", "add", ns)
            self.namespaces.append(ns)
            _ip("-n", ns, "link", "set", "lo", "up")
            switch = os.path.join(self.dir, f"switch-{ns}")
            # The switch runs in the namespace so its tap is made there.
            self._spawn(["vde_switch", "--sock", switch, "--tap", "eth0"], ns)
            self._wait_for(os.path.join(switch, "ctl"), "vde_switch")
            deadline = time.monotonic() + 10
            while subprocess.run(["ip", "-n", ns, "link", "show", "eth0"],
                                 capture_output=True).returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("vde_switch made no tap")
                time.sleep(0.05)
            _ip("-n", ns, "addr", "add", f"{address}/24", "dev", "eth0")
            _ip("-n", ns, "link", "set", "eth0", "up")
        self.management = os.path.join(self.dir, "wire")
        delay = f"{p.delay_ms:g}+{p.jitter_ms:g}" if p.jitter_ms else f"{p.delay_ms:g}"
        self._spawn(["wirefilter", "-v", f"{self.dir}/switch-{self.host_ns}:"
                     f"{self.dir}/switch-{self.client_ns}", "-d", delay, "-l",
                     f"{p.loss_percent:g}", "-b", str(rate_bytes(p.mbps)), "-c",
                     str(queue_bytes(p.mbps)), "-M", self.management])
        self._wait_for(self.management, "wirefilter")
        deadline = time.monotonic() + 10
        while subprocess.run(["ip", "netns", "exec", self.client_ns, "python3", "-c",
                              _CONNECT_PROBE, HOST_ADDRESS], capture_output=True).returncode:
            if time.monotonic() > deadline:
                raise RuntimeError("the link carries nothing")
            time.sleep(0.2)

    def set_rate(self, mbps):
        """Changes the rate (and the queue with it) while the link runs."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2)
            s.connect(self.management)
            s.sendall(f"bandwidth {rate_bytes(mbps)}\nchanbufsize {queue_bytes(mbps)}\n"
                      .encode())
            time.sleep(0.1)  # its answer; the change is made when it is read

    def tx_bytes(self):
        """Bytes the host's namespace has sent onto the link."""
        out = subprocess.run(["ip", "-n", self.host_ns, "-s", "-j", "link", "show", "eth0"],
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out)[0]["stats64"]["tx"]["bytes"]

    def calibrate(self, seconds=5):
        """The measured round trip (median of small TCP exchanges) and the rate
        of one bulk TCP flow from the host's side to the client's."""
        script = os.path.join(os.path.dirname(__file__), "calibrate.py")
        server = subprocess.Popen(["ip", "netns", "exec", self.host_ns, "taskset", "-c",
                                   LINK_CORES, sys.executable, script, "serve"],
                                  stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            port = server.stdout.readline().split()[-1]
            out = subprocess.run(["ip", "netns", "exec", self.client_ns, "taskset", "-c",
                                  LINK_CORES, sys.executable, script, "measure",
                                  HOST_ADDRESS, port, str(seconds)],
                                 capture_output=True, text=True, timeout=seconds + 60)
            if out.returncode:
                raise RuntimeError(f"calibration failed: {out.stderr[-300:]}")
            return json.loads(out.stdout)
        finally:
            server.kill()
            server.wait()

    def close(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        self.children.clear()
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "delete", ns], capture_output=True)
        self.namespaces.clear()
        shutil.rmtree(self.dir, ignore_errors=True)


# Exits 0 once an ARP-resolved TCP connection attempt gets any answer (a
# refusal is an answer: the wire is up).
_CONNECT_PROBE = """
import socket, sys
s = socket.socket(); s.settimeout(1)
try:
    s.connect((sys.argv[1], 9))
except ConnectionRefusedError:
    sys.exit(0)
except OSError:
    sys.exit(1)
"""
