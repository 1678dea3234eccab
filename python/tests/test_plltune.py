# SPDX-License-Identifier: MIT
"""The plltune package on the bench and through the fake device layer:
what reaches the bus, the errors, two buses at once, Ctrl-C in a lock wait,
smbus2's messages, and smbus2 itself against the fake kernel bus."""

import errno
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import plltune

PLLTUNE = os.environ.get("PLLTUNE")
FAKEDEV = os.environ.get("FAKEDEV_LIBRARY")


def transcript(path):
    """The bus lines of a transcript, without the chips' notes and the end."""
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.startswith("S ")]


def test_a_transfer_puts_its_bytes_on_the_bus(tmp_path, monkeypatch):
    trace = tmp_path / "trace.txt"
    monkeypatch.setenv("IIC_TRACE", str(trace))
    with plltune.open("sim:tsa5511@0xc2") as bus:
        monkeypatch.delenv("IIC_TRACE")
        assert bus.description == "serial adapter at 0x2f8 (bench)"
        read = bus.transfer([plltune.write(0x61, b"\x32\x00\xce\x02"), plltune.read(0x61, 1)])
        assert read == [b"\x00"]
        assert bus.transfer([plltune.write(0x61, [0x32, 0x00])]) == []
    # A repeated start between the messages, one stop at the end.
    assert transcript(trace) == ["S C2+ 32+ 00+ CE+ 02+ Sr C3+ <00- P", "S C2+ 32+ 00+ P"]


def test_a_read_of_no_bytes_is_refused_before_anything_is_sent(tmp_path, monkeypatch):
    import smbus2

    trace = tmp_path / "trace.txt"
    monkeypatch.setenv("IIC_TRACE", str(trace))
    with plltune.open("sim:tsa5511@0xc2") as bus:
        monkeypatch.delenv("IIC_TRACE")
        with pytest.raises(ValueError, match="a read's length 0: 1 to 65535"):
            bus.transfer([plltune.read(0x61, 0)])
        with pytest.raises(ValueError, match="a read's length 0: 1 to 65535"):
            bus.transfer([smbus2.i2c_msg.read(0x61, 0)])
        # The bus was left as it was: the next read is answered.
        assert bus.transfer([plltune.write(0x61, b""), plltune.read(0x61, 1)]) == [b"\x00"]
    assert transcript(trace)[-1] == "S C2+ Sr C3+ <00- P"


@pytest.mark.parametrize("chip,settings", [
    ("tua6034", {"charge_pump": "555uA"}),
    ("tua6034", {"prescaler": "on"}),
    ("tua6034", {"step": "166.67k"}),
    ("tsa5511", {"prescaler": "on"}),
    ("tsa5511", {"charge_pump": "50uA"}),
    ("tsa5511", {"step": "50k"}),
])
def test_a_setting_the_chip_cannot_make_is_a_setting_error_on_and_off_the_bus(chip, settings):
    with pytest.raises(plltune.SettingError) as off:
        plltune.chip(chip).tuning("500M", **settings)
    with plltune.open(f"sim:{chip}@0xc2") as bus:
        with pytest.raises(plltune.SettingError) as on:
            bus.tune(chip, "500M", **settings)
    assert str(on.value) == str(off.value) and on.value.errno == errno.EINVAL
    assert not isinstance(on.value, OSError)


@pytest.mark.parametrize("call, said", [
    (lambda bus: bus.tune("tsa5511", "1.28G", address=0xC6),
     "the TSA5511 at 0xC6 did not acknowledge (a bare sim holds the bench's default chips: for the TSA5511 there, "
     "open sim:tsa5511@0xc6)"),
    (lambda bus: bus.tune("tua6034", "500M", wait_lock=0.1),
     "message 1 (read from 0x60) not acknowledged (a bare sim holds the bench's default chips: for the TUA6034 "
     "there, open sim:tua6034@0xc0)"),
    (lambda bus: bus.status("tsa5059", address=0xC6),
     "message 1 (read from 0x63) not acknowledged (a bare sim holds the bench's default chips: for the TSA5059 "
     "there, open sim:tsa5059@0xc6)"),
])
def test_a_bare_bench_says_what_to_open_for_a_chip_it_does_not_hold(call, said):
    # The library's bare sim holds the bench's default chips, where the
    # command line's holds the chip it names: the message names that port.
    with plltune.open("sim") as bus:
        with pytest.raises(plltune.NoAcknowledge) as e:
            call(bus)
    assert str(e.value) == "serial adapter at 0x2f8 (bench): " + said
    assert e.value.errno == errno.ENXIO


@pytest.mark.parametrize("call", [plltune.Chip.range, plltune.Chip.tuning, plltune.Bus.tune])
def test_a_call_that_takes_settings_names_each(call):
    text = call.__doc__
    for key in plltune._SETTINGS:
        assert re.search(rf"\b{key}\b", text), key


def test_a_tuning_says_the_settings_in_effect_and_the_auxiliary_write():
    t = plltune.chip("tsa5059").tuning("1.6G", prescaler=True)
    assert t.in_effect == {"prescaler": True, "ratio": 64, "charge_pump": "1200uA", "ports": 0}
    assert t.aux_bytes is None
    with plltune.open("sim:tua6034@0xc0") as bus:
        t = bus.tune("tua6034", "500M", aux=0x20)
    assert t.in_effect == {"ratio": 512, "charge_pump": "high", "ports": 4}
    assert t.aux_bytes == b"\xc0\xde\x20"
    assert plltune.chip("tsa5511").tuning("1G").in_effect == {}


def test_errors():
    with plltune.open("sim:tsa5511@0xc2") as bus:
        with pytest.raises(plltune.NoAcknowledge, match=r"message 1 \(write to 0x64\) not acknowledged") as e:
            bus.transfer([plltune.write(0x64, b"\x01")])
        assert e.value.errno == errno.ENXIO
        assert isinstance(e.value, plltune.Error)
        with pytest.raises(plltune.NoAcknowledge) as e:
            bus.tune("tsa5511", 1.6e9, address=0xC4)
        assert str(e.value) == "serial adapter at 0x2f8 (bench): the TSA5511 at 0xC4 did not acknowledge"
        assert bus.probe(0x61) and not bus.probe(0x62)
        assert bus.scan() == [0x61]
    assert bus.closed
    with pytest.raises(plltune.PortError) as e:
        bus.probe(0x61)
    with pytest.raises(plltune.OutOfRange) as e:
        plltune.chip("tsa5511").tuning(10e9)
    assert isinstance(e.value, ValueError)
    with pytest.raises(plltune.PortError) as e:
        plltune.open("/nonexistent/ttyUSB9")
    assert isinstance(e.value, OSError) and e.value.errno == errno.ENOENT
    assert "no such device" in str(e.value)
    with pytest.raises(plltune.PortError):
        plltune.open("sim:nosuchitem")
    with pytest.raises(plltune.Error):
        plltune.chip("tsa9999")


def test_what_a_caller_passes_is_checked_before_the_library():
    import smbus2

    tsa5511 = plltune.chip("tsa5511")
    with plltune.open("sim:tsa5511@0xc2") as bus:
        for call, error in (
            (lambda: plltune.read(0x61, 2**40), ValueError),
            (lambda: tsa5511.tuning(1.6e9, control=2**40), ValueError),
            (lambda: tsa5511.tuning(1.6e9, xtal=b"4M"), TypeError),
            (lambda: tsa5511.tuning("1280"), ValueError),  # bare digits below 1 MHz: no unit said
            (lambda: tsa5511.tuning("1.28 GHz x"), ValueError),
            (lambda: tsa5511.tuning("1.0000000001G"), ValueError),  # no whole number of hertz
            (lambda: tsa5511.tuning(1e30), plltune.OutOfRange),
            (lambda: plltune.open(123), TypeError),
            (lambda: plltune.open("\udcff"), ValueError),
            (lambda: plltune.open("sim\0/etc/passwd"), ValueError),
            (lambda: plltune.chip("tsa5511\0junk"), ValueError),
            (lambda: plltune.open("sim", delay=2**31), ValueError),
            (lambda: bus.transfer([]), ValueError),
            (lambda: bus.scan(0, 200), ValueError),
            (lambda: bus.probe(-1), ValueError),
            # smbus2's messages: a read with no buffer, a buffer that is bytes.
            (lambda: bus.transfer([smbus2.i2c_msg(0x61, 1, 1, None)]), TypeError),
            (lambda: bus.transfer([type("M", (), {"addr": 0x61, "flags": 1, "len": 1, "buf": b"x"})()]),
             TypeError),
        ):
            with pytest.raises(error):
                call()
        assert bus.transfer([plltune.read(0x61, 1)]) == [b"\x00"]


def test_settings_out_of_bounds_are_refused_not_computed():
    # A crystal under 64 Hz made a step of 0 Hz: the interpreter died.
    for chip, settings in (("tsa5511", {"xtal": 63}), ("tsa5511", {"xtal": 2**40}),
                           ("tsa6057", {"reference": 7}), ("sda3302", {"if_": 2**62})):
        with pytest.raises(ValueError):
            plltune.chip(chip).range(**settings)
        with pytest.raises(ValueError):
            plltune.chip(chip).tuning(1e8, **settings)


def test_two_buses_at_once():
    with plltune.open("sim:tsa5511@0xc2") as a, plltune.open("sim:lpt@0x378,tsa5511@0xc4", adapter="parallel") as b:
        assert a.scan() == [0x61]
        assert b.scan() == [0x62]
        assert b.description == "parallel adapter at 0x378 (bench)"
        assert a.tune("tsa5511", 1.6e9).acknowledged
        assert b.tune("tsa5511", 1.6e9, address=0xC4, wait_lock=2.0).locked
        assert a.status("tsa5511").byte in (0x00, 0x40)


def test_one_bus_on_eight_threads_while_another_closes_it():
    # Before, a transfer racing a close used freed memory, and two threads
    # on one bus corrupted the heap: now one call at a time, and a closed
    # bus raises.
    import threading

    for _ in range(100):
        bus = plltune.open("sim:tsa5511@0xc2")
        wrong = []

        def hammer():
            message = [plltune.write(0x61, b"\x32\x00\xce\x02")]
            for _ in range(20):
                try:
                    bus.transfer(message)
                except plltune.Error as e:
                    if "closed" not in str(e):
                        wrong.append(e)
                    return

        threads = [threading.Thread(target=hammer) for _ in range(8)]
        for t in threads:
            t.start()
        bus.close()
        for t in threads:
            t.join()
        assert wrong == []
        assert bus.closed
        with pytest.raises(plltune.Error, match="closed"):
            bus.transfer([plltune.write(0x61, b"\x00")])


def test_two_hundred_buses_at_once():
    buses = [plltune.open("sim:tsa5511@0xc2") for _ in range(200)]
    try:
        assert buses[0].scan() == [0x61] and buses[-1].scan() == [0x61]
    finally:
        for bus in buses:
            bus.close()
    with plltune.open("sim") as bus:
        assert bus.description == "serial adapter at 0x2f8 (bench)"


def test_tune_waits_for_the_lock():
    with plltune.open("sim:tsa5511@0xc2") as bus:
        t = bus.tune(plltune.chip("TSA5511"), 1.6e9, wait_lock=2.0)
    assert (t.divider, t.tuned, t.bytes) == (25600, 1600000000, b"\xc2\x64\x00\xce\x02")
    assert t.acknowledged and t.locked and t.status & 0x40 and t.lock_ms is not None


def test_the_bench_locks_inside_its_vco_range_only():
    # The TSA5511's oscillator is divider x 62.5 kHz: 900 MHz is divider 14400.
    with plltune.open("sim:tsa5511@0xc2,lock=0,vco=900M-1800M") as bus:
        locks = {f: bus.tune("tsa5511", f, wait_lock=0.05).locked
                 for f in (899_937_500, 900_000_000, 1_800_000_000, 1_800_062_500)}
    assert locks == {899_937_500: False, 900_000_000: True, 1_800_000_000: True, 1_800_062_500: False}


@pytest.mark.skipif(PLLTUNE is None, reason="needs the plltune program (PLLTUNE)")
def test_the_chip_table_agrees_with_the_command_line():
    for chip in plltune.chips():
        for nearest in (False, True):
            low, high = chip.range(nearest=nearest)
            for frequency in {max(low, 50_000_000), (low + high) // 2, high}:
                args = [PLLTUNE, "-j", "bytes", chip.name, str(frequency)] + (["--nearest"] if nearest else [])
                cli = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
                t = chip.tuning(frequency, nearest=nearest)
                assert (t.divider, t.tuned, t.step, t.address, list(t.bytes)) == (
                    cli["divider"], cli["tuned"], cli["step"], cli["address"], cli["bytes"]), (chip, frequency)
        assert chip.default_address in chip.addresses


def test_smbus2_messages():
    smbus2 = pytest.importorskip("smbus2")
    w = smbus2.i2c_msg.write(0x61, [0x32, 0x00, 0xCE, 0x02])
    r = smbus2.i2c_msg.read(0x61, 1)
    with plltune.open("sim:tsa5511@0xc2,lock=0") as bus:
        assert bus.transfer([w, r]) == [b"\x40"]
    assert list(r) == [0x40]  # filled as smbus2 fills it


def test_the_host_keeps_its_signal_handlers():
    before = {sig: signal.getsignal(sig) for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE)}
    with plltune.open("sim") as bus:
        bus.scan()
    assert {sig: signal.getsignal(sig) for sig in before} == before


def test_help_is_useful():
    assert "Tune the PLL synthesizer chips" in plltune.__doc__
    assert "repeated start" in plltune.Bus.transfer.__doc__
    assert plltune.__version__ == "1.2.0"


def run_under_fakedev(tmp_path, kind, bench, script, **env):
    """Runs a Python script with the fake device layer serving a device at
    tmp_path/dev0; returns the process and the device's path."""
    device = tmp_path / "dev0"
    device.touch()
    environment = dict(os.environ, LD_PRELOAD=FAKEDEV, FAKEDEV_PATH=str(device), FAKEDEV_KIND=kind,
                       FAKEDEV_BENCH=bench, FAKEDEV_LOG=str(tmp_path / "log"), **env)
    code = textwrap.dedent(script).replace("DEVICE", repr(str(device)))
    return subprocess.Popen([sys.executable, "-c", code], env=environment, stdout=subprocess.PIPE, text=True)


@pytest.mark.skipif(FAKEDEV is None, reason="needs the fake device layer (FAKEDEV_LIBRARY)")
def test_ctrl_c_in_a_lock_wait_gives_the_tty_back(tmp_path):
    child = run_under_fakedev(tmp_path, "tty", "sim:tsa5511@0xc2,lock=never", """
        import sys, plltune
        try:
            with plltune.open(DEVICE) as bus:
                print("open", flush=True)
                bus.tune("tsa5511", 1.6e9, wait_lock=60)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
    """)
    assert child.stdout.readline() == "open\n"
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=30)
    assert out == "KeyboardInterrupt\n"
    assert child.returncode == 0
    log = (tmp_path / "log").read_text().splitlines()
    assert log[-1] == "close DTR=1 RTS=1 OUT2=1", log[-5:]  # the lines released, the tty closed
    assert "ioctl TIOCNXCL" in log[-3:]


@pytest.mark.skipif(FAKEDEV is None, reason="needs the fake device layer (FAKEDEV_LIBRARY)")
def test_smbus2_and_plltune_agree_on_the_fake_kernel_bus(tmp_path):
    pytest.importorskip("smbus2")
    results = {}
    for client, script in {
        "smbus2": """
            from smbus2 import SMBus, i2c_msg
            w, r = i2c_msg.write(0x61, [0x32, 0x00, 0xCE, 0x02]), i2c_msg.read(0x61, 1)
            with SMBus(DEVICE) as bus:
                bus.i2c_rdwr(w, r)
            print(list(r))
        """,
        "plltune": """
            import plltune
            with plltune.open(DEVICE) as bus:
                print(list(bus.transfer([plltune.write(0x61, b"\\x32\\x00\\xce\\x02"), plltune.read(0x61, 1)])[0]))
        """,
    }.items():
        trace = tmp_path / f"{client}.trace"
        child = run_under_fakedev(tmp_path, "i2c", "sim:tsa5511@0xc2,lock=0", script, FAKEDEV_TRACE=str(trace))
        out, _ = child.communicate(timeout=30)
        assert child.returncode == 0, client
        results[client] = (out, transcript(trace))
    assert results["plltune"] == results["smbus2"]
    assert results["plltune"][0] == "[64]\n"
    assert results["plltune"][1] == ["S C2+ 32+ 00+ CE+ 02+ Sr C3+ <40- P"]


def test_the_sweep_example_draws_the_lock_range(tmp_path):
    pytest.importorskip("matplotlib")
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "sweep_plot.py")
    picture = tmp_path / "sweep.png"
    port = "sim:tsa5511@0xc2,lock=0,vco=900M-1800M"
    out = subprocess.run([sys.executable, example, port, "tsa5511", "850M", "1.85G", "50000000 Hz", "-o", str(picture)],
                         check=True, capture_output=True, text=True, cwd=tmp_path).stdout
    assert out == f"19 of 21 steps locked, 900 to 1800 MHz\npicture: {picture}\n"
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # Without -o nothing is written; a bare number below 1 MHz is refused.
    out = subprocess.run([sys.executable, example, port, "tsa5511", "850M", "1.85G", "50M"],
                         check=True, capture_output=True, text=True, cwd=tmp_path).stdout
    assert out == "19 of 21 steps locked, 900 to 1800 MHz\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sweep.png"]
    refused = subprocess.run([sys.executable, example, port, "tsa5511", "850M", "1.85G", "50"],
                             capture_output=True, text=True, cwd=tmp_path)
    assert refused.returncode == 2 and "50: a frequency needs a unit: 50M?" in refused.stderr
    helped = subprocess.run([sys.executable, example, "--help"], capture_output=True, text=True, cwd=tmp_path)
    assert helped.returncode == 0 and helped.stdout.startswith("usage: sweep_plot.py")


def test_the_sweep_example_asks_for_matplotlib_before_it_sweeps(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "sweep_plot.py")
    shadow = tmp_path / "shadow" / "matplotlib"
    shadow.mkdir(parents=True)
    (shadow / "__init__.py").write_text("raise ImportError('not installed')\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path / "shadow"), os.environ.get("PYTHONPATH", "")]))
    trace = tmp_path / "trace"
    env["IIC_TRACE"] = str(trace)
    run = subprocess.run([sys.executable, example, "-o", str(tmp_path / "sweep.png")], capture_output=True, text=True,
                         env=env, cwd=tmp_path)
    assert (run.returncode, run.stdout, run.stderr) == (
        2, "", "sweep_plot: -o needs matplotlib (Debian: apt install python3-matplotlib)\n")
    assert not trace.exists()  # no bus opened, nothing swept


def test_the_readme_example_runs():
    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    with open(readme) as f:
        text = f.read()
    block = text.split("```python\n", 1)[1].split("```", 1)[0]
    names = {}
    exec(compile(block, "README.md", "exec"), names)
    assert names["t"].locked and names["t"].divider == 25600


def test_frequencies_as_text_take_their_unit():
    tsa5511 = plltune.chip("tsa5511")
    for text in ("1.28G", "1280M", "1280 MHz", "1.28e9", "1280000000", "1280000000 Hz", "1280000k"):
        assert tsa5511.tuning(text).divider == 20480, text
    assert tsa5511.tuning("4000000", xtal="4M").divider == 64
    with pytest.raises(ValueError, match=r"^1280: a frequency needs a unit: 1280M\?$"):
        tsa5511.tuning("1280")
    with plltune.open("sim:tsa5511@0xc2") as bus:
        assert bus.tune("tsa5511", "1.28G", wait_lock=2.0).locked


def test_a_channel_is_its_vision_carrier():
    assert plltune.hertz("E21") == plltune.hertz("e21") == 471_250_000
    assert plltune.hertz("14", plan="us") == 471_250_000
    assert plltune.chip("tsa5511").tuning("S11").tuned == 231_250_000
    # The SDA3302 adds its IF to a channel, as on the command line: 471.25 + 37.3 MHz.
    assert plltune.chip("sda3302").tuning("E21").divider == 8136
    for bad, words in (("E99", "no channel"), ("21", "a frequency needs a unit"), ("nonsense", "nor a channel")):
        with pytest.raises(ValueError, match=words):
            plltune.hertz(bad)
    with pytest.raises(ValueError, match="no channel plan 'mars'"):
        plltune.hertz("21", plan="mars")


@pytest.mark.parametrize("name", [c.name for c in plltune.chips()])
def test_every_chip_tunes_and_locks_on_the_bench(name):
    chip = plltune.chip(name)
    with plltune.open(f"sim:{name}@{chip.default_address:#x},lock=0") as bus:
        t = bus.tune(chip, "100M", wait_lock=0.1 if chip.has_status else 0)
        assert t.acknowledged
        assert t.bytes[0] == chip.default_address
        if chip.has_status:
            assert t.locked
            status = bus.status(chip)
            assert status.locked and not status.power_on_reset


def test_the_newer_chips_settings(tmp_path, monkeypatch):
    tsa5059 = plltune.chip("tsa5059")
    assert tsa5059.datasheet_range == (0, 2_700_000_000)
    assert tsa5059.charge_pumps == ("120uA", "260uA", "555uA", "1200uA")
    assert tsa5059.tuning("1.6G").bytes == bytes([0xC2, 0x32, 0x00, 0x84, 0xC0])
    # Above 2.3 GHz the prescaler and code 5 keep the 125 kHz step.
    t = tsa5059.tuning("2.4G", charge_pump="555uA", ports=5)
    assert (t.step, t.bytes) == (125_000, bytes([0xC2, 0x4B, 0x00, 0x95, 0x85]))
    assert tsa5059.tuning("1G", prescaler=True).bytes[3] == 0x95
    assert plltune.chip("tsa5522").tuning("100M", step="50k").step == 50_000
    with pytest.raises(ValueError, match="not confirmed"):
        tsa5059.tuning("1G", step="31.25k")
    with pytest.raises(ValueError, match="no whole number of hertz"):
        plltune.chip("tua6034").tuning("500M", step="166.67k")
    with pytest.raises(ValueError, match="charge pump 'lots'"):
        tsa5059.tuning("1G", charge_pump="lots")
    assert plltune.chip("sda3302").datasheet_range is None

    trace = tmp_path / "trace.txt"
    monkeypatch.setenv("IIC_TRACE", str(trace))
    with plltune.open("sim:tua6034@0xc0") as bus:
        monkeypatch.delenv("IIC_TRACE")
        assert bus.tune("tua6034", "203M", aux=0x20).bytes == bytes([0xC0, 0x0F, 0x04, 0xCE, 0x02])
        assert bus.tune("tua6034", "96.6M").bytes == bytes([0xC0, 0xCE, 0x01, 0x08, 0x5E])
    # The auxiliary byte a write of its own; down, control and band first.
    assert transcript(trace) == ["S C0+ 0F+ 04+ CE+ 02+ P", "S C0+ DE+ 20+ P", "S C0+ CE+ 01+ 08+ 5E+ P"]


@pytest.mark.skipif(FAKEDEV is None, reason="needs the fake device layer (FAKEDEV_LIBRARY)")
def test_a_cp2112_refuses_what_its_driver_cannot_send(tmp_path):
    # The kernel's hid-cp2112 takes one write, one read, or a write then a
    # read from one address: the library refuses any other set before
    # anything reaches the bus, and what it can take goes out as usual.
    child = run_under_fakedev(tmp_path, "i2c", "sim:tsa5511@0xc2,lock=0", """
        import errno, plltune
        with plltune.open(DEVICE) as bus:
            try:
                bus.transfer([plltune.write(0x61, b"\\x00"), plltune.write(0x60, b"\\x00")])
            except plltune.Error as e:
                print(e.errno == errno.EOPNOTSUPP, "a CP2112" in str(e))
            print(list(bus.transfer([plltune.write(0x61, b"\\x32\\x00\\xce\\x02"), plltune.read(0x61, 1)])[0]))
    """, FAKEDEV_I2C_FUNCS="0ffe8001", FAKEDEV_I2C_NAME="CP2112 SMBus Bridge on hidraw0")
    out, _ = child.communicate(timeout=30)
    assert child.returncode == 0
    assert out == "True True\n[64]\n"
    log = (tmp_path / "log").read_text()
    assert "write 0x60" not in log  # the refused set never reached the bus
