"""The end-to-end benchmark's tables: one row per measurement, then the
host/peer ratios."""
import math

from desktops import DESKTOPS, PEER_SETTINGS
from pipelines import FLIP_EVERY_MS


def latency_ms(r, key):
    """A latency for the table: "-" when nothing was delivered."""
    if math.isinf(r[key]):
        return f"> {FLIP_EVERY_MS}"
    return "-" if math.isnan(r[key]) else f"{r[key]:.1f}"


def ratio(a, b):
    return f"{a / b:.2f}" if math.isfinite(a) and math.isfinite(b) and b else "-"


def print_loopback(kind, rows, wanted, seconds, warmup, repeat, screen=(1920, 1080),
                   output=(1920, 1080)):
    """Prints the loopback tables; returns whether a moving pipeline
    delivered nothing."""
    peer = {"x11": f"ffmpeg x11grab, {PEER_SETTINGS}",
            "sway": f"wf-recorder (wlr-screencopy), {PEER_SETTINGS}",
            "mutter": "Mutter screen cast, pipewiresrc ! x264enc ultrafast zerolatency "
                      "I420 12 Mbit/s"}[kind]
    runs = f", median of {repeat} runs" if repeat > 1 else ""
    size = f"{screen[0]}x{screen[1]}"
    if output != screen:
        size += f" sent at {output[0]}x{output[1]}"
        peer = peer.replace("x11grab, ", "x11grab, bilinear scale filter, ")
    print(f"\nEnd-to-end at {size} on {DESKTOPS[kind].name}, {seconds:g} s per run after "
          f"{warmup:g} s warm-up{runs}; peer: {peer}\n")
    print("| display | cores | content | pipeline | fps | latency median ms | latency p95 ms | "
          "CPU ms/frame | CPU % of a core | peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for label, content, host, peer in rows:
        for name, r in (("host", host), ("peer", peer)):
            if r is None:
                continue
            print(f"| {kind} | {label} | {content} | {name} | {r['fps']:.1f} | "
                  f"{latency_ms(r, 'lat_median')} | {latency_ms(r, 'lat_p95')} | "
                  f"{r['cpu_per_frame_ms']:.2f} | "
                  f"{100 * r['cpu_per_s']:.1f} | {r['peak_mib']:.0f} |")
    failed = any(r is not None and r["frames"] == 0
                 for _, content, host, peer in rows for r in (host, peer)
                 if not content.startswith("still"))
    if len(wanted) == 2:
        print("\n| display | cores | content | host fps | peer fps | latency host/peer (median) | "
              "host p95 | p95 host/peer | CPU per frame host/peer |")
        print("|---|---|---|---|---|---|---|---|---|")
        for label, content, host, peer in rows:
            if peer is None:
                print(f"| {kind} | {label} | {content} | {host['fps']:.1f} | | | | | "
                      f"{100 * host['cpu_per_s']:.2f} % of a core |")
                continue
            print(f"| {kind} | {label} | {content} | {host['fps']:.1f} | {peer['fps']:.1f} | "
                  f"{ratio(host['lat_median'], peer['lat_median'])} | "
                  f"{latency_ms(host, 'lat_p95')} ms | {ratio(host['lat_p95'], peer['lat_p95'])} | "
                  f"{ratio(host['cpu_per_frame_ms'], peer['cpu_per_frame_ms'])} |")
    return failed


def _ms(value):
    return "-" if math.isnan(value) else ("∞" if math.isinf(value) else f"{1000 * value:.0f}")


def print_link(results, calibrations, seconds, warmup, cores):
    """The table of the runs over links: `results` maps (profile, content) to
    {pipeline name: figures}; `calibrations` maps a profile to its line."""
    print(f"\nOver links at 1920x1080 on X11 (Xvfb), {cores}, {seconds:g} s per run "
          f"(30 s for drop) after {warmup:g} s warm-up; peers: ffmpeg x11grab, libx264 "
          "ultrafast zerolatency yuv420p at the given rate\n")
    for profile, line in calibrations.items():
        print(f"calibration {profile}: {line}")
    print("\n| profile | content | pipeline | fps | latency median / p95 / max ms | "
          "flips never shown | pictures > 500 ms old | > 1 s old | longest gap ms | "
          "Mbit/s on the link | CPU % of a core | back after each change s: every flip "
          "(1 s median) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for (profile, content), runs in results.items():
        for name, r in runs.items():
            recovery = " / ".join(
                (f"{v:.1f}" if math.isfinite(v) else "never") +
                (f" ({w:.1f})" if math.isfinite(w) else " (never)")
                for v, w in zip(r.get("recovery", []), r.get("recovery_1s", [])))
            print(f"| {profile} | {content} | {name} | {r['fps']:.1f} | "
                  f"{_ms(r['lat_median'])} / {_ms(r['lat_p95'])} / {_ms(r['lat_max'])} | "
                  f"{r['flips_lost']} | {r['old_500']} | {r['old_1000']} | {_ms(r['gap_max'])} | "
                  f"{r['mbps']:.2f} | {100 * r['cpu_per_s']:.0f} | {recovery} |")
    print("\n| profile | content | against | fps host/peer | latency median host/peer | "
          "p95 host/peer | Mbit/s host/peer |")
    print("|---|---|---|---|---|---|---|")
    for (profile, content), runs in results.items():
        host = runs.get("host")
        for name, peer in runs.items():
            if name == "host" or host is None:
                continue
            print(f"| {profile} | {content} | {name} | {ratio(host['fps'], peer['fps'])} | "
                  f"{ratio(host['lat_median'], peer['lat_median'])} | "
                  f"{ratio(host['lat_p95'], peer['lat_p95'])} | "
                  f"{ratio(host['mbps'], peer['mbps'])} |")
