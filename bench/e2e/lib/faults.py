"""Faults on the way, with nftables in the host's namespace: the link cut (5 s,
then 30 s), 2 % loss both ways for a minute, then many short cuts in a row.
One host streams full motion to a reference client that reconnects as a
device does; the run prints what the device saw (the longest stall, its
reconnects, the time from the link's return until pictures flow again), when
the host let go of a vanished session, and the host's descriptors, threads
and memory over the cycles."""
import os
import re
import subprocess
import time

from link import PROFILES, Link
from linkruns import Stream

TABLE = "zyno_fault"


def _nft(netns, script):
    subprocess.run(["ip", "netns", "exec", netns, "nft", "-f", "-"], input=script, text=True,
                   check=True, capture_output=True)


def cut(link):
    """Every packet on the host's end of the link dropped, both ways."""
    _nft(link.host_ns, f"""table inet {TABLE} {{
  chain in {{ type filter hook input priority 0; policy accept; iifname "eth0" drop; }}
  chain out {{ type filter hook output priority 0; policy accept; oifname "eth0" drop; }}
}}
""")


def lose(link, percent):
    _nft(link.host_ns, f"""table inet {TABLE} {{
  chain in {{ type filter hook input priority 0; policy accept;
    iifname "eth0" numgen random mod 1000 < {int(percent * 10)} drop; }}
  chain out {{ type filter hook output priority 0; policy accept;
    oifname "eth0" numgen random mod 1000 < {int(percent * 10)} drop; }}
}}
""")


def heal(link):
    subprocess.run(["ip", "netns", "exec", link.host_ns, "nft", "delete", "table", "inet", TABLE],
                   capture_output=True)


def holdings(pid):
    """The host's open descriptors, threads and resident MiB."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    status = open(f"/proc/{pid}/status").read()
    threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
    rss = int(re.search(r"^VmRSS:\s+(\d+)", status, re.M).group(1)) / 1024
    return fds, threads, rss


def _host_lines(stream, since_line, cut_at):
    """The host's log lines since `since_line`, each with its time from the cut."""
    return [f"+{t - cut_at:.1f} s {line.strip()}" for t, line in stream.out.timed(since_line)
            if line.startswith("Zyno: ")]


def _host_connections(link):
    """The established TCP connections in the host's namespace: the host's
    session with the client is the only one there during the faults."""
    out = subprocess.run(["ip", "netns", "exec", link.host_ns, "ss", "-Htn", "state",
                          "established"], capture_output=True, text=True, check=False).stdout
    return sum(1 for line in out.splitlines() if line.strip())


def partition(stream, link, seconds, settle=15):
    """Cuts the link for `seconds`; returns what the device saw, and when the
    host's connection ended while the link was down."""
    mark = stream.mark()
    host_mark = len(stream.out.snapshot())
    time.sleep(2)  # pictures before the cut, for the stall
    cut_at = time.monotonic()
    cut(link)
    ended = None
    while time.monotonic() < cut_at + seconds:
        if ended is None and _host_connections(link) == 0:
            ended = time.monotonic() - cut_at
        time.sleep(0.2)
    heal(link)
    healed_at = time.monotonic()
    time.sleep(settle)
    f = stream.figures(mark)
    arrivals = f["arrivals"]
    origin = mark[0]
    before = [t for t in arrivals if t + origin < cut_at]
    after = [t for t in arrivals if t + origin >= healed_at]
    lines = stream.sink.snapshot()[mark[1]:]
    reconnects = sum(1 for line in lines if line.startswith("reconnecting"))
    return {
        "stall": (after[0] - before[-1]) if before and after else float("inf"),
        "back_after": (after[0] + origin - healed_at) if after else float("inf"),
        "reconnects": reconnects,
        "host_lines": ([f"+{ended:.1f} s its connection ended"] if ended is not None else [])
        + _host_lines(stream, host_mark, cut_at),
        "client_lines": [f"+{t - cut_at:.1f} s {line.strip()}"
                         for t, line in stream.sink.timed(mark[1])
                         if line.startswith(("reconnecting", "zyno-client:"))],
    }


def run_faults(build, smoke, profile="remote"):
    link = Link(PROFILES[profile])
    stream = None
    try:
        stream = Stream(build, link, "host", "motion", "0,1", reconnect=True)
        time.sleep(5)
        print(f"\nFaults on the {profile} link ({PROFILES[profile].describe()}), full motion, "
              "one host and a reconnecting reference client, 2 cores (0-1)\n", flush=True)
        print("| fault | longest stall s | picture back after the link returned s | "
              "client reconnects | the client meanwhile | the host meanwhile |")
        print("|---|---|---|---|---|---|")
        for seconds in ((2,) if smoke else (5, 30)):
            r = partition(stream, link, seconds, settle=5 if smoke else 15)
            print(f"| cut {seconds} s | {r['stall']:.1f} | {r['back_after']:.1f} | "
                  f"{r['reconnects']} | {'; '.join(r['client_lines'])[:600]} | "
                  f"{'; '.join(r['host_lines'])[:600]} |", flush=True)
        loss_seconds = 5 if smoke else 60
        lose(link, 2)
        mark = stream.mark()
        time.sleep(loss_seconds)
        f = stream.figures(mark)
        heal(link)
        print(f"\n2 % loss both ways for {loss_seconds} s: {f['fps']:.1f} fps, latency median "
              f"{1000 * f['lat_median']:.0f} / p95 {1000 * f['lat_p95']:.0f} / max "
              f"{1000 * f['lat_max']:.0f} ms, {f['old_500']} pictures > 500 ms old, "
              f"{f['old_1000']} > 1 s, longest gap {1000 * f['gap_max']:.0f} ms, "
              f"{f['mbps']:.2f} Mbit/s on the link", flush=True)
        cycles = 3 if smoke else 50
        print(f"\n{cycles} cuts of 3 s, 4 s apart: the host's holdings after each tenth\n")
        print("| cycle | descriptors | threads | resident MiB | client reconnects so far |")
        print("|---|---|---|---|---|")
        fds, threads, rss = holdings(stream.measured.pid)
        print(f"| 0 | {fds} | {threads} | {rss:.0f} | 0 |", flush=True)
        start_lines = len(stream.sink.snapshot())
        for i in range(1, cycles + 1):
            cut(link)
            time.sleep(3)
            heal(link)
            time.sleep(4)
            if i % 10 == 0 or i == cycles:
                fds, threads, rss = holdings(stream.measured.pid)
                reconnects = sum(1 for line in stream.sink.snapshot()[start_lines:]
                                 if line.startswith("reconnecting"))
                print(f"| {i} | {fds} | {threads} | {rss:.0f} | {reconnects} |", flush=True)
        time.sleep(15)
        fds, threads, rss = holdings(stream.measured.pid)
        print(f"| settled 15 s later | {fds} | {threads} | {rss:.0f} | |")
        return 0
    finally:
        if stream is not None:
            stream.close()
        link.close()
