# SPDX-License-Identifier: MIT
"""plltune serve under load: page clients and rig-control clients tuning,
sweeping, scanning and keeping memories at random, two page clients that
never read and one that sends slowly, and the command line keeping memories
in the same tuner file, all at once. Throughout, a fresh client is answered
(how fast is printed, not held to a figure); at the end the bench's transcript holds every tune said to
be done, and the tuner file every memory said to be kept. LOAD_SECONDS sets
how long it runs (30 s); the figures are printed."""
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import websocket

from conftest import PLLTUNE, Served, free_port, http, query

SECONDS = float(os.environ.get("LOAD_SECONDS", "30"))
STEP = 62500  # the TSA5511's step at its default control byte
WAIT = 20  # seconds a fresh client waits before it counts as never answered


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.tunes, self.saved, self.errors = [], [], []
        self.answers = 0

    def add(self, kind, value):
        with self.lock:
            getattr(self, kind).append(value)


def page_client(s, until, tally, seed):
    rnd = random.Random(seed)
    ws = websocket.create_connection(s.ws_url(), origin=f"http://{s.host}", timeout=30)
    next_id = 0

    def ask(**message):
        nonlocal next_id
        next_id += 1
        message["id"] = next_id
        ws.send(json.dumps(message))
        while True:
            m = json.loads(ws.recv())
            if m["type"] == "reply" and m["id"] == next_id:
                with tally.lock:
                    tally.answers += 1
                return m["error"]

    try:
        while time.monotonic() < until:
            roll = rnd.random()
            if roll < 0.55:
                divider = rnd.randrange(16000, 22400)
                if ask(op="tune", frequency=f"{divider * STEP}Hz") is None:
                    tally.add("tunes", divider)
            elif roll < 0.7:
                if ask(op="knob", steps=rnd.randrange(-3, 4), step=STEP) is not None:
                    pass  # before the first tune, or at the range's edge
            elif roll < 0.8:
                low = rnd.randrange(1000, 1300)
                ask(op="sweep", **{"from": f"{low}M", "to": f"{low + 2}M", "step": "250k"})
            elif roll < 0.85:
                ask(op="stop")
            elif roll < 0.9:
                ask(op="scan")
            else:
                name = f"p{seed}x{next_id}"
                error = ask(op="save", memory=name)
                if error is None:
                    tally.add("saved", name)
                elif not error.startswith("tune a frequency first"):
                    tally.add("errors", f"save {name}: {error}")
    except Exception as e:  # noqa: BLE001 - said at the end
        tally.add("errors", f"page client {seed}: {e!r}")
    finally:
        ws.close()


def rig_client(port, until, tally, seed):
    rnd = random.Random(seed)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as k:
            f = k.makefile("rwb")
            while time.monotonic() < until:
                divider = rnd.randrange(16000, 22400)
                f.write(f"F {divider * STEP}\n".encode())
                f.flush()
                answer = f.readline()
                if answer == b"RPRT 0\n":
                    tally.add("tunes", divider)
                elif answer != b"RPRT -6\n":
                    tally.add("errors", f"rig F: {answer!r}")
                f.write(b"f\n")
                f.flush()
                f.readline()
                with tally.lock:
                    tally.answers += 2
                time.sleep(rnd.random() * 0.05)
    except Exception as e:  # noqa: BLE001
        tally.add("errors", f"rig client {seed}: {e!r}")


def command_line(env, until, tally):
    n = 0
    while time.monotonic() < until:
        n += 1
        name = f"c{n}"
        r = subprocess.run([PLLTUNE, "-t", "bench", "memory", name, "1.2G"], env=env, capture_output=True, text=True,
                           timeout=60)
        if r.returncode == 0:
            tally.add("saved", name)
        else:
            tally.add("errors", f"memory {name}: {r.stderr}")
        time.sleep(0.2)


def never_reads(s, held):
    ws = websocket.create_connection(s.ws_url(), origin=f"http://{s.host}", timeout=5,
                                     sockopt=[(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)])
    held.append(ws)


def slow_sender(s, until, tally):
    """A client whose every message comes a few bytes at a time."""
    try:
        ws = websocket.create_connection(s.ws_url(), origin=f"http://{s.host}", timeout=30)
        n = 0
        while time.monotonic() < until:
            n += 1
            data = json.dumps({"op": "tune", "frequency": "1280M", "id": n}).encode()
            frame = websocket.ABNF.create_frame(data, websocket.ABNF.OPCODE_TEXT).format()
            for i in range(0, len(frame), 4):
                ws.sock.sendall(frame[i:i + 4])
                time.sleep(0.05)
            while True:
                m = json.loads(ws.recv())
                if m["type"] == "reply" and m["id"] == n:
                    if m["error"] is None:
                        tally.add("tunes", 20480)
                    break
        ws.close()
    except Exception as e:  # noqa: BLE001
        tally.add("errors", f"slow client: {e!r}")


def fresh(host, token, rig_port, seconds):
    """Every half second a fresh client: the page, a WebSocket's state, rig
    control; the slowest answer of each. Run as a process of its own, so that
    the load's threads do not hold it up."""
    import urllib.parse

    slowest = {"page": 0.0, "websocket": 0.0, "rig": 0.0, "refused": 0, "unanswered": []}
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        t0 = time.monotonic()
        try:
            status, _, body = http(host, "/?" + urllib.parse.urlencode({"token": token}), timeout=WAIT)
            assert status == 200 and b"/panel.js" in body
            slowest["page"] = max(slowest["page"], time.monotonic() - t0)
        except socket.timeout:
            slowest["unanswered"].append("page")
        t0 = time.monotonic()
        try:
            ws = websocket.create_connection(f"ws://{host}/ws?token={token}", origin=f"http://{host}", timeout=WAIT)
            assert json.loads(ws.recv())["type"] == "state"
            ws.close()
            slowest["websocket"] = max(slowest["websocket"], time.monotonic() - t0)
        except websocket.WebSocketBadStatusException:
            slowest["refused"] += 1  # every place taken: refused at once, and said
        except (socket.timeout, websocket.WebSocketTimeoutException):
            slowest["unanswered"].append("websocket")
        t0 = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", rig_port), timeout=WAIT) as k:
                k.sendall(b"\\chk_vfo\n")
                data = b""
                while not data.endswith(b"\n"):
                    chunk = k.recv(100)
                    if not chunk:
                        break  # every place taken by clients that talk
                    data += chunk
            slowest["rig"] = max(slowest["rig"], time.monotonic() - t0)
        except socket.timeout:
            slowest["unanswered"].append("rig")
        time.sleep(0.5)
    print(json.dumps(slowest))


def test_serve_under_load(tmp_path):
    config = tmp_path / "config" / "plltune"
    config.mkdir(parents=True)
    (config / "tuners").write_text("[bench]\nchip = tsa5511\nport = sim\n")
    env = dict(os.environ, XDG_CONFIG_HOME=str(tmp_path / "config"))
    rig_port = free_port()
    s = Served(["-t", "bench", "serve", "--rigctld", str(rig_port)], tmp_path, env)
    try:
        time.sleep(0.2)
        before = resident_kb(s.process.pid)
        tally = Tally()
        held = []
        for _ in range(2):
            never_reads(s, held)
        start = time.monotonic()
        until = start + SECONDS
        threads = [threading.Thread(target=page_client, args=(s, until, tally, i)) for i in range(12)]
        threads += [threading.Thread(target=rig_client, args=(rig_port, until, tally, 100 + i)) for i in range(7)]
        threads += [threading.Thread(target=slow_sender, args=(s, until, tally)),
                    threading.Thread(target=command_line, args=(env, until, tally))]
        prober = subprocess.Popen([sys.executable, __file__, "--fresh", s.host, s.token, str(rig_port), str(SECONDS)],
                                  stdout=subprocess.PIPE, text=True)
        for t in threads:
            t.start()
        for t in threads:
            t.join(SECONDS + 120)
            assert not t.is_alive(), "a client never finished"
        slowest = json.loads(prober.communicate(timeout=120)[0])
        elapsed = time.monotonic() - start
        after = resident_kb(s.process.pid)
        for ws in held:
            ws.close()
    finally:
        status = s.end()
    assert status == -signal.SIGTERM, s.stderr
    assert tally.errors == [], (tally.errors[:10], s.stderr[-2000:])
    # Every tune said to be done reached the chip.
    dividers = {int(m.group(1)) for m in re.finditer(r"received .*?divider (\d+),", s.trace())}
    missing = [d for d in set(tally.tunes) if d not in dividers]
    assert missing == [], missing[:10]
    # Every memory said to be kept is in the file.
    text = (config / "tuners").read_text()
    kept = set(re.findall(r"^memory (\S+) = ", text, re.M))
    lost = [name for name in tally.saved if name not in kept]
    assert lost == [], lost[:10]
    # Answered, however slowly a sanitizer makes it: no client is starved.
    assert slowest["unanswered"] == [], slowest
    print(f"\n{elapsed:.0f} s: {len(tally.tunes) / elapsed:.0f} tunes/s, {len(tally.saved) / elapsed:.1f} saves/s, "
          f"{tally.answers / elapsed:.0f} answers/s; slowest fresh answer: page {slowest['page'] * 1000:.0f} ms, "
          f"WebSocket {slowest['websocket'] * 1000:.0f} ms, rig control {slowest['rig'] * 1000:.0f} ms "
          f"({slowest['refused']} WebSocket refused, every place taken); resident memory {before} -> {after} kB")


if __name__ == "__main__" and sys.argv[1:2] == ["--fresh"]:
    fresh(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
