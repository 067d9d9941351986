"""Children of the end-to-end benchmark: starting them in process groups of
their own, reading their output with arrival times, their CPU and memory."""
import os
import pty
import re
import signal
import subprocess
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system CPU of a process and its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


class Lines:
    """Collects a child's output lines with the time each arrived."""

    def __init__(self, stream):
        self.lines = []
        self.times = []  # time.monotonic() of each line's arrival
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            text = raw.decode(errors="replace") if isinstance(raw, bytes) else raw
            with self.lock:
                self.lines.append(text.rstrip("\n"))
                self.times.append(time.monotonic())

    def timed(self, since=0):
        """(arrival, line) of the lines from index `since` on."""
        with self.lock:
            return list(zip(self.times[since:], self.lines[since:]))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def wait_for(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while time.monotonic() < deadline:
            for line in self.snapshot():
                m = regex.search(line)
                if m:
                    return m
            time.sleep(0.05)
        raise RuntimeError(f"timed out waiting for {pattern!r}; got: {self.snapshot()[-10:]}")


class Processes:
    """Starts children in their own process groups and stops them all."""

    def __init__(self, pin):
        self.children = []
        self.pin = pin

    def start(self, argv, env=None, pty_out=False, netns=None):
        """`netns`: the network namespace the child runs in (ip netns exec
        execs it, so the pid is the child's own)."""
        if self.pin:
            argv = ["taskset", "-c", self.pin] + argv
        if netns:
            argv = ["ip", "netns", "exec", netns] + argv
        environment = dict(os.environ)
        environment.update(env or {})
        if pty_out:
            master, slave = pty.openpty()
            child = subprocess.Popen(argv, env=environment, stdin=slave, stdout=slave,
                                     stderr=slave, start_new_session=True)
            os.close(slave)
            stream = os.fdopen(master, "rb", buffering=0)
            reader = Lines(_pty_lines(stream))
        else:
            child = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
            reader = Lines(child.stdout)
        self.children.append(child)
        return child, reader

    def stop(self, child, timeout=5):
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(timeout)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()

    def stop_all(self):
        for child in reversed(self.children):
            self.stop(child)
        self.children.clear()


def _pty_lines(stream):
    buffer = b""
    while True:
        try:
            chunk = stream.read(4096)
        except OSError:
            chunk = b""
        if not chunk:
            if buffer:
                yield buffer
            return
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            yield line.replace(b"\r", b"")
