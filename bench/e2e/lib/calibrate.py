"""The calibration of a link: `serve` in the host's namespace, `measure` in
the client's. Prints the round trip and one bulk TCP flow's rate as JSON."""
import json
import socket
import statistics
import sys
import threading
import time


def serve():
    listener = socket.socket()
    listener.bind(("0.0.0.0", 0))
    listener.listen(4)
    print(f"listening {listener.getsockname()[1]}", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=_answer, args=(conn,), daemon=True).start()


def _answer(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    kind = conn.recv(1)
    if kind == b"p":  # echo single bytes
        while (byte := conn.recv(1)):
            conn.sendall(byte)
    elif kind == b"b":  # send as fast as the link takes it
        chunk = bytes(64 * 1024)
        try:
            while True:
                conn.sendall(chunk)
        except OSError:
            pass
    conn.close()


def measure(address, port, seconds):
    ping = socket.create_connection((address, port), timeout=10)
    ping.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ping.sendall(b"p")
    rtts = []
    for _ in range(30):
        start = time.monotonic()
        ping.sendall(b"x")
        ping.recv(1)
        rtts.append((time.monotonic() - start) * 1000)
        time.sleep(0.02)
    ping.close()
    bulk = socket.create_connection((address, port), timeout=10)
    bulk.sendall(b"b")
    start = time.monotonic()
    counted, counting_from = 0, None
    while (now := time.monotonic()) - start < seconds:
        got = len(bulk.recv(256 * 1024))
        if now - start >= 1:  # the first second is slow start
            counting_from = counting_from or now
            counted += got
    bulk.close()
    rate = counted * 8 / 1e6 / (time.monotonic() - counting_from)
    print(json.dumps({"rtt_ms": statistics.median(rtts), "rtt_max_ms": max(rtts),
                      "bulk_mbps": rate}))


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve()
    else:
        measure(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
