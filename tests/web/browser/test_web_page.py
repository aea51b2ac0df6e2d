"""quor serve's web page in a real browser: headless Chromium, driven through Selenium, on
loopback only.

Usage: test_web_page.py PATH_TO_QUOR [--screenshot FILE.png] [unittest options]

The page loads, opens a unit, shows its status, sets a frequency through its own control (read
back through the raw SCPI socket), tells refusals in its own words, fits a 400 px window and
is worked by keyboard alone, shows its controls disabled under --read-only, serves an LXI
identification document that agrees with *IDN?, a page of another origin (served here on another loopback
port) that tries to change the unit is refused, and one that posts a form to the raw SCPI port
runs nothing there. Skipped (exit 77) without chromium,
chromium-driver or python3-selenium (scripts/install-deps installs them).
"""

import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SKIP = 77
QUOR = ""
SCREENSHOT = ""

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(SKIP)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


def scpi(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(line.encode() + b"\n")
        if "?" not in line:
            return ""
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.decode().strip()


class Server:
    """quor serve with two simulated units: raw socket and web page on free loopback ports."""

    def __init__(self, *extra):
        self.err = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(
            [QUOR, "--simulate", "serve", "--listen", "127.0.0.1:0", "--no-portmapper",
             "--http", "0", *extra],
            stdout=subprocess.PIPE, stderr=self.err, text=True)
        self.raw_port = self.web_port = None
        end = time.monotonic() + 20
        while self.web_port is None:
            line = self.process.stdout.readline()
            if not line or time.monotonic() > end:
                raise RuntimeError("quor serve did not start")
            if line.startswith("listening on "):
                self.raw_port = int(line.rsplit(":", 1)[1])
            elif line.startswith("web page on "):
                self.web_port = int(line.strip().rstrip("/").rsplit(":", 1)[1])

    def log(self):
        self.err.seek(0)
        return self.err.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.err.close()


def serve_other_origin(target):
    """A site on another loopback port whose page tries to change unit 1 behind the user's back:
    a fetch without the token (sent as a simple request, so it reaches the server) and a form
    posted into a hidden frame."""
    page = f"""<!DOCTYPE html><html><head><title>other site</title></head><body>
<form id="f" method="POST" action="{target}/api/unit/1/frequency" target="sink"
      enctype="text/plain"><input name='{{"mhz": 6000, "x": "' value='"}}'></form>
<iframe name="sink"></iframe><div id="result">waiting</div>
<script>
fetch("{target}/api/unit/1/frequency", {{method: "POST", mode: "no-cors",
      headers: {{"Content-Type": "text/plain"}}, body: JSON.stringify({{mhz: 5000}})}})
  .then(() => {{ document.getElementById("result").textContent = "sent"; }},
        () => {{ document.getElementById("result").textContent = "failed"; }})
  .finally(() => document.getElementById("f").submit());
</script></body></html>""".encode()
    return serve_page(page)


def serve_page(page):
    """Another site on a free loopback port, serving one page; threaded, so a connection the
    browser keeps open never holds up its shutdown."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def serve_page_posting_to_raw_port(raw_port):
    """A site whose page posts a text/plain form to the raw SCPI port as a top-level navigation,
    which a browser sends without asking the port first: each field's name ends in a line feed,
    so the body holds SCPI lines behind the request's own lines."""
    page = f"""<!DOCTYPE html><html><head><title>raw port</title></head><body>
<form id="f" method="POST" action="http://127.0.0.1:{raw_port}/" enctype="text/plain">
<input type="hidden" name="&#10;:OUTP ON&#10;:FREQ 3.3GHZ&#10;DIAG:RAW &quot;MS42&quot;&#10;" value="">
</form><script>document.getElementById("f").submit();</script></body></html>""".encode()
    return serve_page(page)


class WebPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        # Chromium will not start as root with its sandbox; users run it as themselves.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        for argument in ("--headless=new", "--disable-gpu",
                         "--disable-dev-shm-usage", "--window-size=1100,900",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync",
                         "--disable-default-apps", "--metrics-recording-only"):
            options.add_argument(argument)
        cls.browser = webdriver.Chrome(service=Service(DRIVER), options=options)
        cls.browser.set_page_load_timeout(30)
        cls.site = f"http://127.0.0.1:{cls.server.web_port}"

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()

    def wait_for(self, condition, what):
        return WebDriverWait(self.browser, 15, poll_frequency=0.05).until(
            lambda _: condition(), message=what)

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def test_page_shows_the_unit_and_sets_its_frequency(self):
        self.browser.get(self.site + "/")
        rows = self.browser.find_elements(By.CSS_SELECTOR, "#units tbody tr")
        self.assertEqual(len(rows), 2)
        self.assertIn("QUOR-2-20", rows[0].text)
        resource = self.browser.find_element(By.ID, "resource-1-1").get_attribute("value")
        self.assertEqual(resource, f"TCPIP::127.0.0.1::{self.server.raw_port}::SOCKET")
        if SCREENSHOT:
            self.browser.save_screenshot(SCREENSHOT.replace(".png", "-home.png"))
        self.browser.find_element(By.ID, "unit-link-1").click()

        self.wait_for(lambda: self.text("frequency").endswith("MHz"), "the status to show")
        hz = float(scpi(self.server.raw_port, "FREQ?"))
        self.assertEqual(self.text("frequency"), f"{hz / 1e6:.6f} MHz")
        self.assertEqual(self.text("output"), "On")
        self.assertEqual(self.text("lock"), "Locked")

        # A change by another client reaches the page without a reload.
        scpi(self.server.raw_port, ":FREQ 3.25GHZ")
        self.wait_for(lambda: self.text("frequency") == "3250.000000 MHz", "the page to follow")

        field = self.browser.find_element(By.ID, "frequency-input")
        field.clear()
        field.send_keys("4321.5")
        self.browser.find_element(By.ID, "frequency-set").click()
        self.wait_for(lambda: self.text("outcome") == "Done.", "the change to be taken")
        self.assertEqual(scpi(self.server.raw_port, "FREQ?"), "4.3215E+09")
        self.wait_for(lambda: self.text("frequency") == "4321.500000 MHz", "the page to show it")

        level = self.browser.find_element(By.ID, "level-input")
        level.clear()
        level.send_keys("-2.5")
        self.browser.find_element(By.ID, "level-set").click()
        self.wait_for(lambda: self.text("level") == "-2.5 dBm", "the level to show")
        if SCREENSHOT:
            self.browser.save_screenshot(SCREENSHOT)

        # What the unit refuses is said on the page in its words, the SCPI error beneath.
        field.clear()
        field.send_keys("90000")
        self.browser.find_element(By.ID, "frequency-set").click()
        self.wait_for(lambda: self.text("outcome") == "90000 MHz is above this unit's 20000 MHz",
                      "the refusal")
        self.assertTrue(self.text("outcome-detail").startswith("-222,"))
        self.assertEqual(scpi(self.server.raw_port, "FREQ?"), "4.3215E+09")

        # A sweep started and stopped from the page runs in the server.
        for element_id, value in (("sweep-start", "2000"), ("sweep-stop", "2500"),
                                  ("sweep-step", "100"), ("sweep-dwell", "20")):
            # Its text selected and typed over, never cleared: clearing leaves the field
            # (WebDriver blurs it), and the page fills an empty sweep field that is not being
            # typed into from the unit's settings.
            field = self.browser.find_element(By.ID, element_id)
            field.click()
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(value)
        self.browser.find_element(By.ID, "sweep-continuous").click()
        self.browser.find_element(By.ID, "sweep-run").click()
        self.wait_for(lambda: self.text("sweep") == "Running (linear, continuous)",
                      "the sweep to show: " + self.text("outcome") + " " + self.text("sweep"))
        self.assertEqual(scpi(self.server.raw_port, "STAT:OPER:COND?"), "8")
        field = self.browser.find_element(By.ID, "frequency-input")
        field.clear()
        field.send_keys("5000")
        self.browser.find_element(By.ID, "frequency-set").click()
        self.wait_for(lambda: self.text("outcome") == "Stop the sweep first",
                      "the refusal while sweeping")
        self.assertTrue(self.text("outcome-detail").startswith("-221,"))
        self.browser.find_element(By.ID, "sweep-end").click()
        self.wait_for(lambda: self.text("sweep") == "Stopped", "the sweep to end")
        self.assertEqual(scpi(self.server.raw_port, "STAT:OPER:COND?"), "0")

    def fits_sideways(self):
        return self.browser.execute_script(
            "return document.documentElement.scrollWidth <= document.documentElement.clientWidth")

    def test_page_at_400_px_fits_and_works_by_keyboard(self):
        self.browser.set_window_size(400, 900)
        try:
            self.browser.get(self.site + "/")
            self.assertTrue(self.fits_sideways(), "the home page overflows at 400 px")
            self.assertIn("simulated", self.text("simulated").lower())
            if SCREENSHOT:
                self.browser.save_screenshot(SCREENSHOT.replace(".png", "-home-400.png"))
            self.browser.get(self.site + "/unit/1")
            self.wait_for(lambda: self.text("frequency").endswith("MHz"), "the status to show")
            self.assertTrue(self.fits_sideways(), "the unit's page overflows at 400 px")
            # Every input has a label (its own element or aria-label).
            unlabelled = self.browser.execute_script(
                "return [...document.querySelectorAll('input')]"
                ".filter(i => i.labels.length === 0 && !i.getAttribute('aria-label'))"
                ".map(i => i.id)")
            self.assertEqual(unlabelled, [])
            # Tab alone reaches every control, each with a visible focus ring.
            controls = set(self.browser.execute_script(
                "return [...document.querySelectorAll('a, input, button')].map(e => e.id || "
                "e.getAttribute('href') || e.dataset.copy)"))
            body = self.browser.find_element(By.TAG_NAME, "body")
            body.click()
            reached = set()
            for _ in range(3 * len(controls)):
                self.browser.switch_to.active_element.send_keys(Keys.TAB)
                focused = self.browser.execute_script(
                    "const e = document.activeElement; const style = getComputedStyle(e);"
                    "return [e.id || e.getAttribute('href') || e.dataset.copy,"
                    " style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0]")
                if focused[0] in controls:
                    self.assertTrue(focused[1], f"{focused[0]} shows no focus")
                    reached.add(focused[0])
            self.assertEqual(controls - reached, set())
            # A frequency set with the keyboard only.
            field = self.browser.find_element(By.ID, "frequency-input")
            field.clear()
            field.send_keys("6543.25", Keys.ENTER)
            self.wait_for(lambda: self.text("outcome") == "Done.", "the change to be taken")
            self.assertEqual(scpi(self.server.raw_port, "FREQ?"), "6.54325E+09")
            field.clear()
            field.send_keys("25000", Keys.ENTER)
            self.wait_for(
                lambda: self.text("outcome") == "25000 MHz is above this unit's 20000 MHz",
                "the refusal in the page's words")
            self.assertTrue(self.fits_sideways(), "the refusal overflows at 400 px")
            if SCREENSHOT:
                self.browser.save_screenshot(SCREENSHOT.replace(".png", "-400.png"))
        finally:
            self.browser.set_window_size(1100, 900)

    def test_read_only_server_shows_its_controls_disabled_with_the_reason(self):
        server = Server("--read-only")
        try:
            site = f"http://127.0.0.1:{server.web_port}"
            self.browser.get(site + "/unit/1")
            self.wait_for(lambda: self.text("frequency").endswith("MHz"), "the status to show")
            self.assertIn("read-only", self.text("read-only"))
            for element_id in ("frequency-input", "frequency-set", "level-input", "output-on",
                               "output-off", "sweep-start", "sweep-run", "sweep-end"):
                self.assertFalse(self.browser.find_element(By.ID, element_id).is_enabled(),
                                 element_id)
            self.assertIn("simulated", self.text("simulated").lower())
            if SCREENSHOT:
                self.browser.save_screenshot(SCREENSHOT.replace(".png", "-read-only.png"))
        finally:
            server.stop()

    def test_identification_document_matches_idn(self):
        import urllib.request
        import xml.etree.ElementTree as ElementTree
        with urllib.request.urlopen(self.site + "/lxi/identification", timeout=10) as answer:
            self.assertTrue(answer.headers["Content-Type"].startswith("text/xml"))
            root = ElementTree.fromstring(answer.read())
        ns = "{http://www.lxistandard.org/InstrumentIdentification/1.0}"
        fields = scpi(self.server.raw_port, "*IDN?").split(",")
        self.assertEqual([root.find(ns + name).text for name in
                          ("Manufacturer", "Model", "SerialNumber", "FirmwareRevision")], fields)
        addresses = [e.text for e in root.iter(ns + "InstrumentAddressString")]
        self.assertIn(f"TCPIP::127.0.0.1::{self.server.raw_port}::SOCKET", addresses)

    def test_page_cannot_drive_the_raw_scpi_port(self):
        scpi(self.server.raw_port, ":OUTP OFF")
        before = scpi(self.server.raw_port, ":OUTP?;:FREQ?")
        other = serve_page_posting_to_raw_port(self.server.raw_port)
        try:
            self.browser.set_page_load_timeout(15)
            try:
                self.browser.get(f"http://127.0.0.1:{other.server_address[1]}/")
            except Exception:
                pass  # the raw port's answer is no HTTP page; what it ran is what matters
            self.wait_for(lambda: "nothing on the connection ran" in self.server.log(),
                          "the browser's request to the raw port to be closed")
            self.assertEqual(scpi(self.server.raw_port, ":OUTP?;:FREQ?"), before)
        finally:
            other.shutdown()
            other.server_close()
            self.browser.set_page_load_timeout(30)
            scpi(self.server.raw_port, ":OUTP ON")

    def test_page_of_another_origin_is_refused(self):
        before = scpi(self.server.raw_port, "FREQ?")
        other = serve_other_origin(self.site)
        try:
            self.browser.get(f"http://127.0.0.1:{other.server_address[1]}/")
            self.wait_for(lambda: self.text("result") != "waiting", "the other page's fetch")
            self.wait_for(lambda: self.server.log().count("refused (403)") >= 2,
                          "both of the other page's requests to be refused")
        finally:
            other.shutdown()
            other.server_close()
        self.assertEqual(scpi(self.server.raw_port, "FREQ?"), before)
        self.assertEqual(self.browser.title, "other site")


def main():
    global QUOR, SCREENSHOT
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    QUOR = os.path.abspath(args.pop(0))
    if args[:1] == ["--screenshot"]:
        SCREENSHOT = os.path.abspath(args[1])
        args = args[2:]
    if not CHROMIUM or not DRIVER:
        print("skipped: chromium and chromium-driver are needed")
        return SKIP
    program = unittest.main(argv=[sys.argv[0]] + args, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
