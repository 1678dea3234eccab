# SPDX-License-Identifier: MIT
"""plltune serve started on the bench for a test: its URL and token read
from its first line, its transcript (what the bench's chips received) at
hand, and its end by a signal checked."""
import json
import os
import re
import select
import signal
import socket
import subprocess
import time
import urllib.parse

import pytest

PLLTUNE = os.environ.get("PLLTUNE", "plltune")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Served:
    def __init__(self, args, tmp_path, env=None):
        self.trace_path = tmp_path / "bus.txt"
        e = dict(os.environ)
        e["IIC_TRACE"] = str(self.trace_path)
        e.update(env or {})
        self.process = subprocess.Popen([PLLTUNE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e)
        self.url = self._line(10)
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})", self.url)
        assert m, self.url
        self.port, self.token = int(m.group(1)), m.group(2)
        self.host = f"127.0.0.1:{self.port}"
        self.second = self._line(5)

    def _line(self, timeout):
        """A line of standard output, read a byte at a time: nothing past it is taken."""
        line = b""
        end = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while not line.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(0, end - time.monotonic()))
            byte = os.read(fd, 1) if ready else b""
            if not byte:
                self.process.kill()
                raise AssertionError(f"no line from plltune serve ({line!r}): " + self.process.stderr.read().decode())
            line += byte
        return line.decode().rstrip("\n")

    def ws_url(self, token=None):
        return f"ws://{self.host}/ws?token={self.token if token is None else token}"

    def connect(self, **kw):
        import websocket  # python3-websocket

        kw.setdefault("origin", f"http://{self.host}")
        ws = websocket.create_connection(self.ws_url(), timeout=5, **kw)
        return Client(ws)

    def trace(self):
        return self.trace_path.read_text() if self.trace_path.exists() else ""

    def writes(self):
        """The writes the chips received, as the transcript says them."""
        return [line for line in self.trace().splitlines() if " received " in line]

    def end(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        self.stderr = self.process.stderr.read().decode()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


class Client:
    """A WebSocket client of the panel: the state as the server last said it."""

    def __init__(self, ws):
        self.ws = ws
        self.state = None
        self.messages = []
        self.next_id = 1
        self.close_code = None

    def take(self, timeout=5):
        import websocket

        self.ws.settimeout(timeout)
        opcode, data = self.ws.recv_data()
        if opcode == websocket.ABNF.OPCODE_CLOSE:  # the server let it go, and said why
            self.close_code = int.from_bytes(data[:2], "big") if len(data) >= 2 else None
            raise websocket.WebSocketConnectionClosedException(f"closed by the server ({self.close_code})")
        m = json.loads(data)
        self.messages.append(m)
        if m["type"] == "state":
            self.state = m
        return m

    def ask(self, timeout=10, **message):
        """Sends a request and returns the error of its reply (None: done)."""
        message["id"] = self.next_id
        self.next_id += 1
        self.ws.send(json.dumps(message))
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            m = self.take(end - time.monotonic())
            if m["type"] == "reply" and m["id"] == message["id"]:
                return m["error"]
        raise AssertionError(f"no reply to {message}")

    def until(self, check, timeout=10):
        """Takes messages until the state passes check."""
        end = time.monotonic() + timeout
        while not (self.state and check(self.state)):
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"the state never came: {self.state}")
            self.take(left)
        return self.state

    def close(self):
        self.ws.close()


@pytest.fixture
def serve(tmp_path):
    started = []

    def start(*args, env=None):
        s = Served(list(args), tmp_path, env)
        started.append(s)
        return s

    yield start
    for s in started:
        if s.process.poll() is None:
            s.end()


def http(host, path, headers=None, method="GET", port=None, timeout=5):
    """One request by hand, its Host as given: (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port or int(host.rsplit(":", 1)[1])), timeout=timeout) as s:
        lines = [f"{method} {path} HTTP/1.1", f"Host: {host}"]
        lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head else 0
    return status, head.decode(errors="replace"), body


def query(token):
    return "/?" + urllib.parse.urlencode({"token": token})
