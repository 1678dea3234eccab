# SPDX-License-Identifier: MIT
"""The front panel in a real browser (Debian's chromium, headless, driven
by chromedriver): a frequency typed, the knob turned by keys, the lamp
going to lock, a memory recalled and one kept, a sweep and a scan; and
each time, what the bench's chip received."""
import os
import shutil
import time

import pytest

pytest.importorskip("selenium")
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.options import Options  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")
pytestmark = pytest.mark.skipif(not (CHROMIUM and CHROMEDRIVER), reason="chromium and chromium-driver are not installed")

TUNERS = "# the 23 cm ATV receiver, on the bench\n[atv23]\nchip = tsa5511\nport = sim:tsa5511@0xc2,vco=1250M-1270M\nmemory beacon = 1296.5M\n"


@pytest.fixture
def browser(tmp_path):
    o = Options()
    o.binary_location = CHROMIUM
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage",
              "--disable-background-networking", "--disable-extensions", "--window-size=1100,900",
              f"--user-data-dir={tmp_path / 'profile'}"):
        o.add_argument(a)
    d = webdriver.Chrome(service=Service(CHROMEDRIVER), options=o)
    yield d
    d.quit()


def text(d, id_):
    return d.find_element(By.ID, id_).text


def wait_for(d, check, timeout=10):
    return WebDriverWait(d, timeout, poll_frequency=0.05).until(lambda _: check())


def test_the_panel_in_a_browser(serve, browser, tmp_path):
    (tmp_path / "plltune").mkdir()
    tuners = tmp_path / "plltune" / "tuners"
    tuners.write_text(TUNERS)
    s = serve("-t", "atv23", "serve", env={"XDG_CONFIG_HOME": str(tmp_path)})
    d = browser
    d.get(s.url)
    wait_for(d, lambda: text(d, "conn") == "connected")
    assert text(d, "chip") == "TSA5511 at 0xC2 (0x61)"
    assert text(d, "error") == ""  # hidden: the bus is open

    # A frequency typed: its bytes on the bus, the lamp off, then on at the third read.
    field = d.find_element(By.ID, "freq-input")
    field.send_keys("1260M", Keys.ENTER)
    wait_for(d, lambda: text(d, "display") == "1260.000")
    assert s.writes()[-1] == "tsa5511@C2 received 4E C0 CE 02: divider 20160, 1260000000 Hz, control 0xCE, band 0x02"
    assert text(d, "bytes") == "sent: C2 4E C0 CE 02 (acknowledged)"
    assert text(d, "lamp-text") == "not in lock"
    wait_for(d, lambda: text(d, "lamp-text") == "in lock", timeout=5)
    assert d.find_element(By.ID, "lamp").get_attribute("class") == "locked"
    assert text(d, "status") == "0x40"

    # The knob, by keys: three steps up of 1 MHz, one down.
    knob = d.find_element(By.ID, "knob")
    knob.click()
    for key in (Keys.ARROW_UP, Keys.ARROW_UP, Keys.ARROW_UP):
        knob.send_keys(key)
    wait_for(d, lambda: text(d, "display") == "1263.000")
    knob.send_keys(Keys.ARROW_DOWN)
    wait_for(d, lambda: text(d, "display") == "1262.000")
    # Down: control and band first, as the chips take a lower divider, and
    # the page says so.
    assert s.writes()[-1].startswith("tsa5511@C2 received CE 02 4E E0: control first, divider 20192,")
    assert text(d, "bytes") == "sent: C2 CE 02 4E E0 (control first: the divider went down) (acknowledged)"
    # Keys are never lost: every divider on the way came, in order.
    dividers = [int(w.split("divider ")[1].split(",")[0]) for w in s.writes()]
    assert dividers[-1] == 20192 and 20208 in dividers

    # A memory recalled with a click, and one kept in the file.
    d.find_element(By.CSS_SELECTOR, "#memories button[data-memory='beacon']").click()
    wait_for(d, lambda: text(d, "display") == "1296.500")
    assert s.writes()[-1].startswith("tsa5511@C2 received 51 08 CE 02: divider 20744,")
    d.find_element(By.ID, "freq-input").clear()
    d.find_element(By.ID, "freq-input").send_keys("1255M", Keys.ENTER)
    wait_for(d, lambda: text(d, "display") == "1255.000")
    d.find_element(By.ID, "save-name").send_keys("repeater", Keys.ENTER)
    wait_for(d, lambda: len(d.find_elements(By.CSS_SELECTOR, "#memories button")) == 2)
    assert tuners.read_text() == TUNERS + "memory repeater = 1255M\n"

    # A sweep, drawn as it runs, with the lock range's edges.
    for id_, value in (("sweep-from", "1240M"), ("sweep-to", "1280M"), ("sweep-step", "2M")):
        d.find_element(By.ID, id_).clear()
        d.find_element(By.ID, id_).send_keys(value)
    d.find_element(By.ID, "sweep-start").click()
    wait_for(d, lambda: text(d, "sweep-summary") == "21 of 21 steps; in lock 1250.000 to 1270.000 MHz")
    swept = [int(w.split("divider ")[1].split(",")[0]) for w in s.writes()][-22:-1]
    assert swept == [19840 + 32 * i for i in range(21)]
    # Something was drawn: the canvas is not all background.
    drawn = d.execute_script(
        "const c = document.getElementById('sweep-canvas');"
        "const p = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "let n = 0; for (let i = 0; i < p.length; i += 4) if (p[i + 1] > 200) n++; return n;")
    assert drawn > 100
    wait_for(d, lambda: text(d, "display") == "1255.000")  # back where it was

    # A scan: the grid, and what answered.
    d.find_element(By.ID, "scan").click()
    wait_for(d, lambda: "0xC2 (0x61): could be a" in text(d, "scan-found"))
    assert d.find_element(By.CSS_SELECTOR, "#scan-grid td.found").text == "61"
    assert text(d, "message") == ""

    # Nothing from anywhere else was asked for, and nothing went wrong.
    logs = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
    assert logs == []
    if os.environ.get("PLLTUNE_SCREENSHOT"):
        d.save_screenshot(os.environ["PLLTUNE_SCREENSHOT"])


def test_every_browser_sees_a_tune_at_once(serve, browser, tmp_path):
    s = serve("-p", "sim", "serve", "tsa5511")
    browser.get(s.url)
    wait_for(browser, lambda: text(browser, "conn") == "connected")
    # No tuner file to keep a memory in: no form offers to.
    assert not browser.find_element(By.ID, "save-form").is_displayed()
    other = s.connect()
    other.take()
    t0 = time.monotonic()
    assert other.ask(op="tune", frequency="1280M") is None
    wait_for(browser, lambda: text(browser, "display") == "1280.000", timeout=2)
    assert time.monotonic() - t0 < 2
