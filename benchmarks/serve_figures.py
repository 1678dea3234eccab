#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Figures of plltune serve on the bench (not a test): from a key press on
the page to the bytes on the bench's bus and the page updated; rig
control's F answered, by a client and by a whole rigctl -m 2; and the
server's memory and descriptors over a run with a client tuning every
100 ms.

Usage: serve_figures.py PLLTUNE [SECONDS]   (the long run's length, 600)"""
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def start(plltune, trace, *args):
    p = subprocess.Popen([plltune, "-p", "sim", "serve", "tsa5511", *args], stdout=subprocess.PIPE,
                         env={**os.environ, "IIC_TRACE": trace})
    url = p.stdout.readline().decode().strip()
    p.stdout.readline()
    return p, url


def received(trace):
    with open(trace) as f:
        return sum(1 for line in f if " received " in line)


def ms(values):
    values = sorted(values)
    return f"median {statistics.median(values) * 1e3:.1f} ms, 95% {values[int(len(values) * 0.95)] * 1e3:.1f} ms"


def key_to_page(plltune, folder):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        print("key press: python3-selenium is not installed")
        return
    if not (shutil.which("chromium") and shutil.which("chromedriver")):
        print("key press: chromium and chromium-driver are not installed")
        return
    trace = os.path.join(folder, "key.txt")
    p, url = start(plltune, trace)
    o = Options()
    o.binary_location = shutil.which("chromium")
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"):
        o.add_argument(a)
    d = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=o)
    try:
        d.get(url)
        time.sleep(1)
        d.execute_script("document.getElementById('freq-input').value = '1200M';"
                         "document.getElementById('tune').click();")
        time.sleep(0.5)
        bus, page = [], []
        for _ in range(50):
            before = received(trace)
            shown = d.find_element("id", "display").text
            t0 = time.monotonic()
            d.execute_script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true}));")
            while received(trace) == before:
                time.sleep(0.0002)
            bus.append(time.monotonic() - t0)
            while d.find_element("id", "display").text == shown:
                pass
            page.append(time.monotonic() - t0)
            time.sleep(0.05)
        alone = []
        for _ in range(50):
            t0 = time.monotonic()
            d.execute_script("return 0;")
            alone.append(time.monotonic() - t0)
        print(f"chromedriver's round trip alone (in both figures below): {ms(alone)}")
        print(f"key press to the bytes on the bench's bus: {ms(bus)}")
        print(f"key press to the display and lamp updated in chromium: {ms(page)}")
    finally:
        d.quit()
        p.send_signal(signal.SIGTERM)
        p.wait()


def rig_round_trip(plltune, folder):
    port = free_port()
    p, _ = start(plltune, os.path.join(folder, "rig.txt"), "--rigctld", str(port))
    try:
        s = socket.create_connection(("127.0.0.1", port))
        f = s.makefile("rwb")
        times = []
        for i in range(500):
            t0 = time.monotonic()
            f.write(f"F {1200000000 + (i % 50) * 1000000}\n".encode())
            f.flush()
            assert f.readline() == b"RPRT 0\n"
            times.append(time.monotonic() - t0)
        print(f"rig control, F answered RPRT 0 on one connection: {ms(times)}")
        s.close()
        if shutil.which("rigctl"):
            times = []
            for i in range(20):
                t0 = time.monotonic()
                subprocess.run(["rigctl", "-m", "2", "-r", f"127.0.0.1:{port}", "F", str(1280000000 + i * 1000000)],
                               check=True, capture_output=True)
                times.append(time.monotonic() - t0)
            print(f"rigctl -m 2 ... F, the whole command: {ms(times)}")
    finally:
        p.send_signal(signal.SIGTERM)
        p.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def kilobytes_and_descriptors(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def long_run(plltune, folder, seconds):
    try:
        import websocket
    except ImportError:
        print("long run: python3-websocket is not installed")
        return
    p, url = start(plltune, os.devnull)
    host = url.split("/")[2]
    token = url.split("token=")[1]
    ws = websocket.create_connection(f"ws://{host}/ws?token={token}", origin=f"http://{host}")
    ws.settimeout(0.05)
    samples = []
    start_time = time.monotonic()
    next_sample = start_time
    i = 0
    try:
        while time.monotonic() - start_time < seconds:
            ws.send(json.dumps({"op": "tune", "frequency": f"{1200 + i % 100}M", "id": i}))
            i += 1
            end = time.monotonic() + 0.1
            while time.monotonic() < end:
                try:
                    ws.recv()
                except websocket.WebSocketTimeoutException:
                    pass
            if time.monotonic() >= next_sample:
                samples.append((time.monotonic() - start_time, *kilobytes_and_descriptors(p.pid)))
                next_sample += max(1, seconds / 10)
    finally:
        ws.close()
        p.send_signal(signal.SIGTERM)
        p.wait()
    print(f"a client tuning every 100 ms for {seconds} s ({i} tunes): resident memory and descriptors")
    for at, rss, fds in samples:
        print(f"  {at:6.0f} s  {rss:6d} kB  {fds:3d} descriptors")


def main():
    plltune = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 600
    with tempfile.TemporaryDirectory() as folder:
        key_to_page(plltune, folder)
        rig_round_trip(plltune, folder)
        long_run(plltune, folder, seconds)


if __name__ == "__main__":
    main()
