# SPDX-License-Identifier: MIT
"""plltune serve on the bench: what the chips receive for each request of
the page's WebSocket and of rig control, the state every client sees, the
memories kept in the tuner file, a bus that fails and is opened again, the
end by a signal, and hostile requests refused while it goes on serving."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time

import pytest
import websocket

from conftest import PLLTUNE, free_port, http, query

TSA5511 = ("-p", "sim", "serve", "tsa5511")


def good_page(s):
    status, _, body = http(s.host, query(s.token))
    return status == 200 and b"/panel.js" in body


# --- the page ----------------------------------------------------------------


def test_the_page_comes_from_the_binary_and_names_nothing_outside(serve):
    s = serve(*TSA5511)
    assert s.second == "the TSA5511 at 0xC2 (0x61) over the serial adapter at 0x2f8 (bench); Ctrl-C ends"
    status, head, body = http(s.host, query(s.token))
    assert status == 200
    assert "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self';" in head
    assert f"Set-Cookie: plltune_token={s.token}; Path=/; HttpOnly; SameSite=Strict" in head
    cookie = {"Cookie": f"plltune_token={s.token}"}
    for path in ("/panel.js", "/panel.css"):
        status, head, text = http(s.host, path, cookie)
        assert status == 200, path
        assert "X-Content-Type-Options: nosniff" in head
        # No script, style or font from anywhere else.
        assert b"http://" not in text and b"https://" not in text and b"//cdn" not in text
    assert b"http" not in body.replace(b"http-equiv", b"")


# --- hostile requests ----------------------------------------------------------

LONG = "x" * 20000


def hostile_cases(s):
    ok_origin = f"http://{s.host}"
    ws = {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
          "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
    return [
        ("no token", s.host, "/", {}, "GET"),
        ("a wrong token", s.host, query("0" * 32), {}, "GET"),
        ("the token cut short", s.host, query(s.token[:-1]), {}, "GET"),
        ("a wrong cookie", s.host, "/panel.js", {"Cookie": "plltune_token=" + "f" * 32}, "GET"),
        ("another Host (DNS rebinding)", f"evil.example:{s.port}", query(s.token), {}, "GET"),
        ("the Host without its port", "127.0.0.1", query(s.token), {}, "GET"),
        ("a file not built in", s.host, "/../../etc/passwd?token=" + s.token, {}, "GET"),
        ("a folder", s.host, "/tools/?token=" + s.token, {}, "GET"),
        ("a POST", s.host, query(s.token), {"Content-Length": "0"}, "POST"),
        ("a PUT", s.host, query(s.token), {"Content-Length": "0"}, "PUT"),
        ("another site's page asks", s.host, query(s.token), {"Origin": "http://evil.example"}, "GET"),
        ("a WebSocket from another site", s.host, "/ws?token=" + s.token, {**ws, "Origin": "http://evil.example"}, "GET"),
        ("a WebSocket from no page", s.host, "/ws?token=" + s.token, ws, "GET"),
        ("a WebSocket without the token", s.host, "/ws", {**ws, "Origin": ok_origin}, "GET"),
        ("a WebSocket elsewhere", s.host, "/other?token=" + s.token, {**ws, "Origin": ok_origin}, "GET"),
        ("an oversized request", s.host, query(s.token), {"X-Padding": LONG}, "GET"),
    ]


def test_hostile_requests_are_refused_and_it_goes_on_serving(serve):
    s = serve(*TSA5511)
    client = s.connect()
    for name, host, path, headers, method in hostile_cases(s):
        status, head, body = http(host, path, headers, method, port=s.port)
        assert status != 200 and status != 101, name
        assert status in (0, 400, 403, 404, 405, 413, 431), (name, status)
        assert b"plltune_token" not in body and "Set-Cookie" not in head, name
        assert good_page(s), f"not serving after {name}"
    # The client that was there all along still tunes.
    assert client.ask(op="tune", frequency="1280M") is None
    assert client.state["divider"] == 20480
    assert s.end() == -signal.SIGTERM


def test_messages_that_are_not_the_panels(serve):
    s = serve(*TSA5511)
    c = s.connect()
    assert c.ask(op="launch") == "no such request: 'launch'"
    assert c.ask(op="tune", frequency="lots") == "no channel or frequency 'lots' (plltune channels lists the channel plans)"
    assert c.ask(op="knob", steps="1", step=1) == "the knob takes steps and step, whole numbers"
    c.ws.send("not json")
    assert c.take()["error"] == "not a message of the panel"
    # Too large, or binary: the client is let go; the others are not.
    other = s.connect()
    c.ws.send('{"op":"tune","frequency":"' + "1" * 5000 + '"}')
    with pytest.raises((websocket.WebSocketConnectionClosedException, ConnectionError)):
        while True:
            c.take(5)
    b = s.connect()
    b.ws.send_binary(b"\x00" * 10)
    with pytest.raises((websocket.WebSocketConnectionClosedException, ConnectionError)):
        while True:
            b.take(5)
    # A frame that says it is a terabyte long.
    huge = s.connect()
    huge.ws.sock.sendall(b"\x81\xff" + (1 << 40).to_bytes(8, "big") + b"\x01\x02\x03\x04" + b"x" * 100)
    with pytest.raises((websocket.WebSocketConnectionClosedException, ConnectionError)):
        while True:
            huge.take(5)
    assert other.ask(op="tune", frequency="1.2G") is None
    assert good_page(s)


def frame(opcode, payload=b"", fin=True, rsv=0, declared=None):
    """A client's WebSocket frame, masked, its length as declared."""
    mask = os.urandom(4)
    n = len(payload) if declared is None else declared
    head = bytes([(0x80 if fin else 0) | rsv << 4 | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def resident_kb(process):
    with open(f"/proc/{process.pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def test_a_frame_longer_than_a_message_is_refused_from_its_header(serve):
    s = serve(*TSA5511)
    other = s.connect()
    other.take()
    before = resident_kb(s.process)
    # Four clients each declare 100 MB and stream what they can of it.
    sent = []
    for _ in range(4):
        c = s.connect()
        c.take()
        c.ws.sock.sendall(frame(1, declared=100 << 20)[:14])
        total = 0
        chunk = b"x" * 65536
        try:
            while total < (20 << 20):
                c.ws.sock.sendall(chunk)
                total += len(chunk)
        except (ConnectionError, socket.timeout):
            pass
        sent.append(total)
        with pytest.raises((websocket.WebSocketConnectionClosedException, ConnectionError)):
            while True:
                c.take(5)
    # Let go after a little of it: never the 20 MiB each tried.
    assert all(total < (4 << 20) for total in sent), sent
    assert resident_kb(s.process) - before < 8 * 1024
    assert other.ask(op="tune", frequency="1.2G") is None


def test_frames_as_rfc_6455_has_them(serve):
    s = serve(*TSA5511)
    # A message in two fragments, a ping between them: joined, and answered.
    c = s.connect()
    c.take()
    tune = b'{"op":"tune","frequency":"1280M","id":5}'
    c.ws.sock.sendall(frame(1, tune[:10], fin=False) + frame(9, b"hi") + frame(0, tune[10:]))
    while not (c.messages[-1]["type"] == "reply" and c.messages[-1]["id"] == 5):
        c.take()
    assert c.messages[-1]["error"] is None and c.state["divider"] == 20480
    # RSV1 without an extension, and a ping of 200 bytes: the connection
    # fails with 1002, a protocol error.
    for wrong in (frame(1, b'{"op":"scan"}', rsv=4), frame(9, b"p" * 200)):
        bad = s.connect()
        bad.take()
        bad.ws.sock.sendall(wrong)
        with pytest.raises(websocket.WebSocketConnectionClosedException):
            while True:
                bad.take(5)
        assert bad.close_code == 1002
    assert good_page(s)


def test_slow_requests_never_keep_a_fresh_one_waiting(serve):
    s = serve(*TSA5511)
    slow = []
    for _ in range(150):
        k = socket.create_connection(("127.0.0.1", s.port), timeout=5)
        k.sendall(f"GET /?token={s.token} HTTP/1.1\r\nHost: {s.host}\r\n".encode())
        slow.append(k)
    slowest = 0
    for round in range(3):
        for k in slow:
            try:
                k.sendall(b"X-Slow: 1\r\n")
            except OSError:
                pass
        t0 = time.monotonic()
        assert good_page(s)
        c = s.connect()
        assert c.ask(op="tune", frequency="1.2G") is None
        c.close()
        slowest = max(slowest, time.monotonic() - t0)
        time.sleep(3)
    assert slowest < 5.0, slowest  # not held up till the slow ones time out (10 s)
    for k in slow:
        k.close()


def test_the_page_is_served_on_ipv6_loopback(tmp_path):
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
    except OSError:
        pytest.skip("this machine has no IPv6 loopback")
    p = subprocess.Popen([PLLTUNE, *TSA5511, "--listen", "[::1]:0"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    try:
        url = p.stdout.readline().strip()
        m = re.fullmatch(r"http://\[::1\]:(\d+)/\?token=([0-9a-f]{32})", url)
        assert m, url
        port, token = int(m.group(1)), m.group(2)
        with socket.create_connection(("::1", port), timeout=5) as k:
            k.sendall(f"GET /?token={token} HTTP/1.1\r\nHost: [::1]:{port}\r\n\r\n".encode())
            data = b""
            while chunk := k.recv(65536):
                data += chunk
        assert data.startswith(b"HTTP/1.1 200 OK") and b"/panel.js" in data
        ws = websocket.create_connection(f"ws://[::1]:{port}/ws?token={token}", origin=f"http://[::1]:{port}",
                                         timeout=5)
        assert json.loads(ws.recv())["type"] == "state"
        ws.close()
    finally:
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=10)
    assert p.returncode == -signal.SIGTERM


def test_the_clients_are_bounded(serve):
    s = serve(*TSA5511)
    accepted, refused = [], 0
    for _ in range(100):
        try:
            accepted.append(s.connect())
        except (websocket.WebSocketException, ConnectionError, OSError):
            refused += 1
    assert len(accepted) == 16 and refused == 84
    # Those in still work, and all see one's tune.
    assert accepted[0].ask(op="tune", frequency="1296.5M") is None
    for c in accepted[1:]:
        assert c.until(lambda st: st["tuned"] == 1296500000)["divider"] == 20744
    for c in accepted:
        c.close()
    # The places are free again.
    time.sleep(0.5)
    again = [s.connect() for _ in range(16)]
    assert again[-1].until(lambda st: st["type"] == "state")
    assert good_page(s)


def test_a_client_that_stops_reading_is_dropped_and_holds_nobody_up(serve):
    s = serve("-p", "sim:tsa5511@0xc2,lock=0", "serve", "tsa5511")
    # It reads nothing, with the smallest buffers the kernel gives.
    import websocket as w

    stuck = w.create_connection(s.ws_url(), origin=f"http://{s.host}", timeout=5,
                                sockopt=[(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)])
    reader = s.connect()
    reader.take()
    # A sweep of 2000 steps says each: far more than the stuck one takes.
    assert reader.ask(op="sweep", **{"from": "1000M", "to": "1199.9M", "step": "100k"}) is None
    late = []
    sent = time.monotonic()
    points = 0
    while True:
        m = reader.take(20)
        if m["type"] == "point":
            points += 1
            late.append(time.monotonic() - sent)
        if m["type"] == "sweep" and not m["running"]:
            break
    assert points == 2000
    # Meanwhile tunes still come through at once.
    t0 = time.monotonic()
    assert reader.ask(op="tune", frequency="1280M") is None
    assert time.monotonic() - t0 < 5
    # The stuck one was let go once 64 KiB waited for it: what it finds when
    # it reads at last ends with the close, well before the sweep's end.
    stuck.sock.settimeout(5)
    got = 0
    closed = False
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            data = stuck.sock.recv(1 << 20)
        except socket.timeout:
            break
        except ConnectionError:
            closed = True
            break
        if not data:
            closed = True
            break
        got += len(data)
    assert closed, f"the stuck client was not dropped ({got} bytes)"
    assert got < 120 * 1024
    # Its place is free: with the reader, 16 clients.
    others = [s.connect() for _ in range(15)]
    assert others[-1].take()["type"] == "state"


# --- the instrument -------------------------------------------------------------


def test_a_tune_shows_in_every_browser_and_the_lamp_comes_on(serve):
    s = serve(*TSA5511)
    a, b = s.connect(), s.connect()
    a.take()
    b.take()
    assert a.ask(op="tune", frequency="1296.5M") is None
    st = b.until(lambda st: st.get("tuned") == 1296500000, timeout=1)
    assert (st["divider"], st["step"], st["bytes"], st["acknowledged"]) == (20744, 62500, "C2 51 08 CE 02", True)
    assert s.writes()[-1] == "tsa5511@C2 received 51 08 CE 02: divider 20744, 1296500000 Hz, control 0xCE, band 0x02"
    # The bench locks on its third read: once after the tune, then about once a second.
    assert st["locked"] is False
    t0 = time.monotonic()
    st = b.until(lambda st: st.get("locked") is True, timeout=5)
    assert 1.0 < time.monotonic() - t0 < 4.0
    assert (st["status"], st["adc"], st["por"]) == (0x40, 0, False)
    assert s.trace().count("tsa5511@C2 sent status") == 3


@pytest.mark.parametrize("asked,answer", [
    ("1280M", None),
    ("1296.5", None),  # bare digits are MHz
    ("E21", None),
    ("5G", "5G: outside the TSA5511's range, 0 to 2.047999999 GHz"),
    ("", "type a frequency (1296.5M, 1.2G), a channel or a memory"),
])
def test_a_frequency_typed(serve, asked, answer):
    s = serve(*TSA5511)
    c = s.connect()
    before = len(s.writes())
    got = c.ask(op="tune", frequency=asked)
    if answer is None:
        assert got is None and len(s.writes()) == before + 1
    else:
        assert got == answer and len(s.writes()) == before


def test_the_knob_turns_from_the_frequency_tuned_and_stays_in_range(serve):
    s = serve(*TSA5511)
    c = s.connect()
    assert c.ask(op="knob", steps=1, step=62500) == "tune a frequency first: the knob turns from it"
    assert c.ask(op="tune", frequency="1280M") is None
    assert c.ask(op="knob", steps=3, step=1000000) is None
    assert c.state["tuned"] == 1283000000
    assert s.writes()[-1].startswith("tsa5511@C2 received 50 30 CE 02: divider 20528")
    assert c.ask(op="knob", steps=-1, step=62500) is None
    assert c.state["divider"] == 20527
    # Down goes control first.
    assert "S C2+ CE+ 02+ 50+ 2F+ P" in s.trace()
    assert c.ask(op="knob", steps=1000, step=1000000000) is None
    assert c.state["divider"] == 32767


def tuner_file(tmp_path, text):
    (tmp_path / "plltune").mkdir()
    (tmp_path / "plltune" / "tuners").write_text(text)
    return tmp_path / "plltune" / "tuners"


def test_memories_recalled_and_kept_in_the_file_line_for_line(serve, tmp_path):
    text = ("# the 23 cm ATV receiver\n[atv23]\nchip = tsa5511\nport = sim\n"
            "memory beacon = 1296.5M\n\n; the other one\n[sat]\nchip = tsa5055\n")
    path = tuner_file(tmp_path, text)
    s = serve("-t", "atv23", "serve", env={"XDG_CONFIG_HOME": str(tmp_path)})
    a, b = s.connect(), s.connect()
    a.take()
    assert a.state["memories"] == [{"name": "beacon", "value": "1296.5M"}]
    assert a.ask(op="tune", frequency="beacon") is None
    assert a.state["tuned"] == 1296500000 and a.state["text"] == "beacon"
    assert a.ask(op="tune", frequency="1255M") is None
    assert a.ask(op="save", memory="repeater") is None
    assert path.read_text() == text.replace("memory beacon = 1296.5M\n", "memory beacon = 1296.5M\nmemory repeater = 1255M\n")
    b.until(lambda st: len(st["memories"]) == 2)
    assert a.ask(op="tune", frequency="1300M") is None
    assert a.ask(op="save", memory="beacon") is None
    assert "memory beacon = 1300M\n" in path.read_text() and path.read_text().startswith("# the 23 cm ATV receiver\n")
    assert a.ask(op="save", memory="no good") == "a memory is memory NAME, NAME of letters, digits, - _ and ., not 'no good'"
    assert sorted(os.listdir(path.parent)) == ["tuners"]


def test_a_memory_recalled_with_its_own_options_and_kept_with_them(serve, tmp_path):
    path = tuner_file(tmp_path, "[sat]\nchip = tsa5511\nport = sim\nmemory dx = 2.5G --lnb 1.2G\n")
    s = serve("-t", "sat", "serve", env={"XDG_CONFIG_HOME": str(tmp_path)})
    a = s.connect()
    a.take()
    assert a.ask(op="tune", frequency="dx") is None
    assert a.state["tuned"] == 1300000000  # 2.5 GHz less the LNB's 1.2 GHz
    assert s.writes()[-1].startswith("tsa5511@C2 received 51 40 CE 02: divider 20800, 1300000000 Hz")
    # Kept again, with what says how to take it: recalled, it tunes the same.
    assert a.ask(op="save", memory="again") is None
    assert "memory again = 2500M --lnb 1.2G\n" in path.read_text()
    # A frequency typed is taken without the memory's LNB.
    assert a.ask(op="tune", frequency="1.3G") is None
    assert a.ask(op="save", memory="plain") is None
    assert "memory plain = 1300M\n" in path.read_text()


def sweep_to_its_end(c):
    """The points of a sweep as they come, and the message that ends it."""
    points = []
    while True:
        m = c.take()
        if m["type"] == "point":
            points.append(m["p"])
        if m["type"] == "sweep" and not m["running"]:
            return points, m


def test_a_sweep_drawn_as_it_runs_and_a_scan(serve):
    s = serve("-p", "sim:tsa5511@0xc2,vco=1250M-1270M", "serve", "tsa5511")
    c = s.connect()
    assert c.ask(op="tune", frequency="1300M") is None
    assert c.ask(op="sweep", **{"from": "1240M", "to": "1280M", "step": "2M"}) is None
    points, m = sweep_to_its_end(c)
    assert len(points) == 21
    assert [p[2] for p in points] == [0] * 5 + [1] * 11 + [0] * 5
    assert m["ranges"] == [[1250000000, 1270000000]]
    # Each step's divider reached the chip, and then the frequency tuned before.
    dividers = [int(line.split("divider ")[1].split(",")[0]) for line in s.writes()]
    assert dividers[1:22] == [19840 + 32 * i for i in range(21)]
    assert dividers[-1] == 20800
    c.until(lambda st: st["tuned"] == 1300000000 and not st["sweeping"])
    assert c.ask(op="scan") is None
    scan = next(m for m in reversed(c.messages) if m["type"] == "scan")
    assert scan["found"] == [0x61] and "tsa5511" in scan["names"]["97"].split(", ")


def test_a_sweep_on_the_page_sends_each_step_as_tune_does(serve):
    # The auxiliary byte follows every step's write, as on the command line.
    s = serve("-p", "sim:tua6034@0xc2", "serve", "tua6034", "-a", "0xc2", "--aux", "0x20")
    c = s.connect()
    assert c.ask(op="sweep", **{"from": "500M", "to": "501M", "step": "0.5M"}) is None
    points, _ = sweep_to_its_end(c)
    assert len(points) == 3
    writes = [line.split(" received ")[1].split(":")[0] for line in s.writes()]
    assert writes == ["21 94 CE 04", "DE 20", "21 9C CE 04", "DE 20", "21 A4 CE 04", "DE 20"]


def test_sweeps_asked_at_once_run_one_after_another(serve):
    s = serve(*TSA5511)
    clients = [s.connect() for _ in range(8)]
    for round in range(4):
        # Each client's sweep replaces the one before, whatever the timing.
        for c in clients:
            c.ws.send(json.dumps({"op": "sweep", "from": "1000M", "to": "1100M", "step": "1M", "id": round}))
        for c in clients:
            while not (c.messages and c.messages[-1]["type"] == "reply" and c.messages[-1]["id"] == round):
                c.take(20)
            assert c.messages[-1]["error"] is None
    assert clients[0].ask(op="stop") is None
    assert clients[0].ask(op="tune", frequency="1280M") is None
    assert s.process.poll() is None
    assert s.end() == -signal.SIGTERM


@pytest.mark.parametrize("message,answer", [
    ({"op": "knob", "steps": 18446744073709551615, "step": 1000000}, "steps must be a whole number from -1000 to 1000"),
    ({"op": "knob", "steps": -1001, "step": 1000000}, "steps must be a whole number from -1000 to 1000"),
    ({"op": "knob", "steps": 1, "step": 9223372036854775808}, "the knob turns by 1 Hz to 1 GHz a step"),
    ({"op": "knob", "steps": 1, "step": 0}, "the knob turns by 1 Hz to 1 GHz a step"),
    ({"op": "sweep", "from": "1000M", "to": "1001M", "step": "-1M"}, "STEP is a frequency above 0, not '-1M'"),
    ({"op": "sweep", "from": "1000M", "to": "1100M", "step": "1k"}, "sweep: more than 4000 steps; a larger STEP"),
    ({"op": "sweep", "from": "1100M", "to": "1000M", "step": "1M"}, "sweep: FROM is above TO"),
    ({"op": "sweep", "from": "1000M", "to": "3G", "step": "1M"},
     "sweep: 3000 MHz is outside the TSA5511's range, 0 to 2047.999999 MHz"),
])
def test_numbers_from_a_page_are_read_as_the_command_line_reads_them(serve, message, answer):
    s = serve(*TSA5511)
    c = s.connect()
    assert c.ask(op="tune", frequency="1280M") is None
    before = len(s.writes())
    assert c.ask(**message) == answer
    assert len(s.writes()) == before


def test_a_step_beyond_the_sweep_sweeps_its_first_frequency_alone(serve):
    s = serve(*TSA5511)
    c = s.connect()
    assert c.ask(op="sweep", **{"from": "1000M", "to": "1001M", "step": "9223372036854775000Hz"}) is None
    points, m = sweep_to_its_end(c)
    assert [p[0] for p in points] == [1000000000]


def test_a_bus_that_fails_is_said_and_opened_again(serve, tmp_path):
    fakedev = os.environ.get("FAKEDEV_LIBRARY")
    if not fakedev:
        pytest.skip("the fake device layer is not built")
    # The path is the fake layer's alone: no such node on this machine, so
    # even a preload that failed could reach no kernel device by it.
    assert not os.path.lexists("/dev/ttyUSB90")
    log = tmp_path / "fakedev.log"
    env = {"LD_PRELOAD": fakedev, "FAKEDEV_PATH": "/dev/ttyUSB90", "FAKEDEV_KIND": "tty",
           "FAKEDEV_BENCH": "sim:tsa5511@0xc2", "FAKEDEV_FAIL_AT": "400", "FAKEDEV_LOG": str(log)}
    s = serve("-p", "/dev/ttyUSB90", "serve", "tsa5511", env=env)
    c = s.connect()
    errors = {c.ask(op="tune", frequency=f"{1200 + i}M") for i in range(4)}
    st = c.until(lambda st: not st["bus_open"])
    assert st["error"] and "/dev/ttyUSB90" in st["error"]
    assert any(e and "/dev/ttyUSB90" in e for e in errors)
    assert c.ask(op="tune", frequency="1250M").startswith("the bus is closed (")
    assert c.ask(op="reopen") is None
    st = c.until(lambda st: st["bus_open"])
    assert st["error"] is None
    assert c.ask(op="tune", frequency="1250M") is None
    assert c.state["acknowledged"] is True
    assert good_page(s)
    # Both opens, the first and the one asked for, were the fake layer's.
    calls = log.read_text().splitlines()
    assert [line.split()[0] for line in calls if line.startswith(("open", "close"))] == ["open", "close", "open"]


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_stops_the_servers_and_gives_the_bus_back(serve, sig):
    port = free_port()
    s = serve(*TSA5511, "--rigctld", str(port))
    c = s.connect()
    assert c.ask(op="sweep", **{"from": "100M", "to": "2000M", "step": "1M"}) is None
    c.take()
    assert s.end(sig) == -sig
    assert s.stderr == ""
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=1)
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", s.port), timeout=1)


@pytest.mark.parametrize("args,message", [
    (["--listen", "0.0.0.0:8642"], "plltune: --listen: '0.0.0.0:8642' listens on every interface: name the one address the page is to be asked by\n"),
    (["--listen", "8642x"], "plltune: --listen: '8642x': the port is a number from 0 to 65535\n"),
    (["--listen", "localhost:8642"], "plltune: --listen: 'localhost' is not an IPv4 or IPv6 address, said in full (127.0.0.1, ::1, 192.168.1.5)\n"),
    (["--rigctld", "[::]:4532"], "plltune: --rigctld: '[::]:4532' listens on every interface: name the one address the page is to be asked by\n"),
    (["--rigctld", "70000"], "plltune: --rigctld: '70000': the port is a number from 0 to 65535\n"),
])
def test_where_it_listens_is_said_in_full(args, message):
    r = subprocess.run([PLLTUNE, *TSA5511, *args], capture_output=True, text=True, timeout=10)
    assert (r.returncode, r.stdout, r.stderr) == (2, "", message)


def test_a_port_alone_is_on_loopback_and_taken_again_at_once(serve):
    port = free_port()
    for run in range(2):
        s = serve(*TSA5511, "--listen", str(port))
        assert s.port == port
        c = s.connect()
        assert c.ask(op="tune", frequency="1280M") is None
        assert good_page(s)
        # SIGTERM ends it, a client still connected (in a few milliseconds:
        # the figures say how long); the next run takes the same port
        # straight away.
        assert s.end() == -signal.SIGTERM
        c.close()


def test_beyond_this_machine_only_when_asked_and_said(serve, tmp_path):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        try:
            u.connect(("192.0.2.1", 9))
            address = u.getsockname()[0]
        except OSError:
            pytest.skip("no address beyond loopback")
    if address.startswith("127."):
        pytest.skip("no address beyond loopback")
    p = subprocess.Popen([PLLTUNE, *TSA5511, "--listen", f"{address}:0"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    try:
        url = p.stdout.readline()
        assert url.startswith(f"http://{address}:")
        time.sleep(0.3)
    finally:
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=10)
    assert err.startswith(f"plltune: warning: the panel listens on {address}, beyond this machine")


# --- rig control ----------------------------------------------------------------


def rig_lines(port, lines):
    """Each line's answer, as a client reads them one after the other."""
    out = []
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        f = s.makefile("rwb")
        for line in lines:
            f.write(line.encode() + b"\n")
            f.flush()
            if line == "\\dump_state":
                answer = b""
                while not answer.endswith(b"done\n"):
                    answer += f.readline()
                out.append(answer.decode())
            else:
                out.append(f.readline().decode())
    return out


def test_rigctl_sets_and_gets_the_frequency(serve):
    if not shutil.which("rigctl"):
        pytest.skip("rigctl (libhamlib-utils) is not installed")
    port = free_port()
    s = serve(*TSA5511, "--rigctld", str(port))
    assert s.second.endswith(f"; rig control on 127.0.0.1:{port}; Ctrl-C ends")
    page = s.connect()
    rig = ["rigctl", "-m", "2", "-r", f"127.0.0.1:{port}"]
    r = subprocess.run(rig + ["F", "1280000000"], capture_output=True, text=True, timeout=20)
    assert (r.returncode, r.stdout) == (0, "")
    assert s.writes() == ["tsa5511@C2 received 50 00 CE 02: divider 20480, 1280000000 Hz, control 0xCE, band 0x02"]
    r = subprocess.run(rig + ["f"], capture_output=True, text=True, timeout=20)
    assert (r.returncode, r.stdout) == (0, "1280000000\n")
    page.until(lambda st: st.get("tuned") == 1280000000, timeout=2)
    # Rounded to the chip's step as tune rounds; outside the range refused, nothing sent.
    r = subprocess.run(rig + ["F", "1280010000", "f"], capture_output=True, text=True, timeout=20)
    assert r.stdout == "1280000000\n"
    r = subprocess.run(rig + ["F", "5000000000"], capture_output=True, text=True, timeout=20)
    assert "rigctl_set_freq returning(-1) Invalid parameter" in r.stdout
    assert len(s.writes()) == 2


def test_rig_control_answers_as_rigctld_does(serve):
    if not shutil.which("rigctld"):
        pytest.skip("rigctld (libhamlib-utils) is not installed")
    port, dummy_port = free_port(), free_port()
    s = serve(*TSA5511, "--rigctld", f"127.0.0.1:{port}")
    dummy = subprocess.Popen(["rigctld", "-m", "1", "-T", "127.0.0.1", "-t", str(dummy_port)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(50):
            try:
                socket.create_connection(("127.0.0.1", dummy_port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        lines = ["\\chk_vfo", "F 1280000000", "f", "\\set_freq 1290000000.000000", "\\get_freq", "\\dump_state"]
        ours, theirs = rig_lines(port, lines), rig_lines(dummy_port, lines)
    finally:
        dummy.terminate()
        dummy.wait(10)
    assert ours[:5] == theirs[:5] == ["0\n", "RPRT 0\n", "1280000000\n", "RPRT 0\n", "1290000000\n"]
    # The state's shape: the protocol's version, a model, the region, the
    # ranges, ..., key=value lines, done.
    o, t = ours[5].splitlines(), theirs[5].splitlines()
    assert o[0] == t[0] == "1" and o[-1] == t[-1] == "done"
    assert o[3] == "0.000000 2047999999.000000 0x1ff -1 -1 0x1 0x1"  # as tune's range
    assert o[4] == t[4] == "0 0 0 0 0 0 0"
    keys = lambda lines: [l.split("=")[0] for l in lines if "=" in l]
    assert set(keys(o)) <= set(keys(t))
    # Everything else has its RPRT code; q ends the client.
    assert rig_lines(port, ["M FM 0", "l STRENGTH", "F", "F abc", "f 1"]) == \
        ["RPRT -4\n", "RPRT -4\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n"]
    with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
        c.sendall(b"q\n")
        assert c.recv(100) == b""


def test_rig_control_refuses_a_number_hamlib_would_not_send(serve):
    port = free_port()
    s = serve(*TSA5511, "--rigctld", str(port))
    assert rig_lines(port, ["F 1000000000\0junk", "F 0x4C4B4000", "F 1e9x", "F 1000000000"]) == \
        ["RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT 0\n"]
    assert len(s.writes()) == 1


def test_rig_control_clients_that_say_nothing_give_their_places(serve):
    port = free_port()
    s = serve(*TSA5511, "--rigctld", str(port))
    quiet = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(8)]
    def closed(k):
        k.settimeout(5)
        try:
            return k.recv(100) == b""
        except ConnectionResetError:  # closed with what it sent unread
            return True

    # Every place taken by clients that have only just come: the next is turned away.
    with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
        c.sendall(b"f\n")
        assert closed(c)
    # Quiet for a few seconds, the quietest gives its place to a newcomer.
    time.sleep(5.5)
    assert rig_lines(port, ["F 1280000000", "f"]) == ["RPRT 0\n", "1280000000\n"]
    assert closed(quiet[0])
    for q in quiet:
        q.close()


def test_rig_control_through_an_lnb_answers_in_the_terms_it_was_asked(serve, tmp_path):
    port = free_port()
    s = serve("-p", "sim", "--lnb", "9750M", "serve", "tsa5511", "--rigctld", str(port))
    assert rig_lines(port, ["F 10489500000", "f"]) == ["RPRT 0\n", "10489500000\n"]
    assert s.writes() == ["tsa5511@C2 received 2E 38 CE 02: divider 11832, 739500000 Hz, control 0xCE, band 0x02"]
    # The knob moves it by its steps; f follows in the same terms.
    c = s.connect()
    assert c.ask(op="knob", steps=2, step=1000000) is None
    assert rig_lines(port, ["f"]) == ["10491500000\n"]
