"""quor serve's unit page as a live panel, in headless Chromium through Selenium, on loopback
only.

Usage: test_web_live.py PATH_TO_QUOR [--screenshot FILE.png] [unittest options]

A sweep started over the raw SCPI socket reaches the open page through its event stream without
a reload: the frequency follows each step, the progress reads "Step n of N, pass p, ... left",
and the plot holds the pass's points with the current one marked. How long each step took from
leaving for the unit to showing on the page is measured and printed (median, p99, max), never
asserted, and so is the server's memory with four tabs following a sweep of 1 ms steps. With
every event stream the server gives taken, the page falls back to polling and
still follows the unit. Skipped (exit 77) without chromium, chromium-driver or python3-selenium.
"""

import os
import socket
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_web_page as base  # noqa: E402  (the server and browser set-up the page test uses)

from selenium.webdriver.common.by import By  # noqa: E402

# Kept by the page's script itself: the time each sweep step event was shown, against the time
# the step went out to the unit (both this machine's clock), and every progress text shown.
OBSERVE = """
const view = document.getElementById("unit");
window.quorShown = [];
window.quorProgress = [];
window.quorLoaded = performance.timeOrigin;
new MutationObserver(() => {
  window.quorShown.push(Date.now() - Number(view.dataset.eventSent));
}).observe(view, { attributes: true, attributeFilter: ["data-event-sent"] });
const progress = document.getElementById("sweep-progress");
new MutationObserver(() => window.quorProgress.push(progress.textContent))
  .observe(progress, { childList: true, characterData: true, subtree: true });
"""


class LivePageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        base.WebPageTest.setUpClass.__func__(cls)

    @classmethod
    def tearDownClass(cls):
        base.WebPageTest.tearDownClass.__func__(cls)

    wait_for = base.WebPageTest.wait_for
    text = base.WebPageTest.text

    def open_unit(self, site):
        self.browser.get(site + "/unit/1")
        self.wait_for(lambda: self.text("frequency").endswith("MHz"), "the status to show")

    def test_a_sweep_started_over_scpi_shows_on_the_page_step_by_step(self):
        if base.SCREENSHOT:
            self.browser.set_window_size(1000, 1300)
        self.open_unit(self.site)
        self.wait_for(lambda: self.text("stream") == "Live", "the event stream")
        self.assertFalse(self.browser.find_element(By.ID, "plots-missing").is_displayed())
        self.browser.execute_script(OBSERVE)
        loaded = self.browser.execute_script("return window.quorLoaded")

        base.scpi(self.server.raw_port,
                  ":FREQ:STAR 2GHZ;STOP 3GHZ;STEP 10MHZ;:SWE:DWEL 0.02;:FREQ:MODE SWE;:INIT")
        plot = self.browser.find_element(By.ID, "sweep-plot")
        if base.SCREENSHOT:
            # The README's picture: the page while the sweep runs.
            self.wait_for(lambda: int(plot.get_attribute("data-running-points") or 0) >= 60,
                          "the sweep to be under way")
            self.browser.save_screenshot(base.SCREENSHOT)
        self.wait_for(lambda: plot.get_attribute("data-running-points") == "101",
                      "the plot to hold the pass's 101 points")
        self.wait_for(lambda: self.text("sweep") == "Stopped", "the sweep to end")
        self.assertEqual(plot.get_attribute("data-current-mhz"), "3000")
        # Shown without a reload: the page's own observer is still there.
        self.assertEqual(self.browser.execute_script("return window.quorLoaded"), loaded)
        shown = self.browser.execute_script("return window.quorShown")
        self.assertGreaterEqual(len(shown), 90)
        progress = self.browser.execute_script("return window.quorProgress")
        self.assertTrue(any(p.startswith("Step ") and " of 101, pass 1, " in p and
                            p.endswith(" s left") for p in progress), progress[:5])
        shown.sort()
        print(f"sweep step to page: {len(shown)} steps, median {statistics.median(shown):.1f} ms, "
              f"p99 {shown[int(0.99 * (len(shown) - 1))]:.1f} ms, max {shown[-1]:.1f} ms "
              f"(Date.now() against the step's sending, ms resolution)", file=sys.stderr)

    def test_server_memory_with_four_pages_following_a_fast_sweep(self):
        # Measured and printed, never asserted: four tabs on the unit's page, a sweep of 1 ms
        # steps running for 3 s.
        def memory(field):
            with open(f"/proc/{self.server.process.pid}/status") as status:
                for line in status:
                    if line.startswith(field + ":"):
                        return int(line.split()[1]) / 1024
            return float("nan")

        before = memory("VmRSS")
        first = self.browser.current_window_handle
        tabs = []
        try:
            for _ in range(4):
                self.browser.switch_to.new_window("tab")
                tabs.append(self.browser.current_window_handle)
                self.open_unit(self.site)
                self.wait_for(lambda: self.text("stream") == "Live", "the event stream")
            base.scpi(self.server.raw_port, ":FREQ:STAR 2GHZ;STOP 3GHZ;STEP 1MHZ;:SWE:DWEL 0.001;"
                      ":FREQ:MODE SWE;:INIT:CONT ON")
            time.sleep(3)
            during = memory("VmRSS")
            base.scpi(self.server.raw_port, ":INIT:CONT OFF;:ABOR")
            plot = self.browser.find_element(By.ID, "sweep-plot")
            self.wait_for(lambda: int(plot.get_attribute("data-running-points") or 0) > 0,
                          "the last tab to plot the sweep")
            print(f"server memory with 4 tabs on the unit's page, a 1 ms sweep for 3 s: "
                  f"{before:.1f} MB before, {during:.1f} MB during, "
                  f"{memory('VmHWM'):.1f} MB peak", file=sys.stderr)
        finally:
            for tab in tabs:
                self.browser.switch_to.window(tab)
                self.browser.close()
            self.browser.switch_to.window(first)

    def test_without_an_event_stream_the_page_polls(self):
        # Every stream the server gives, taken by clients that never read (a page left open
        # from before would free its own when left).
        self.browser.get("about:blank")
        taken = []
        try:
            while True:
                s = socket.create_connection(("127.0.0.1", self.server.web_port), timeout=10)
                s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{self.server.web_port}"
                          "\r\n\r\n".encode())
                head = s.recv(12)
                taken.append(s)
                if b" 503" in head:
                    break
                self.assertLess(len(taken), 20, "no limit on event streams")
            self.open_unit(self.site)
            self.wait_for(lambda: self.text("stream").startswith("Updated by polling"),
                          "the page to say it polls")
            base.scpi(self.server.raw_port, ":FREQ 7.125GHZ")
            self.wait_for(lambda: self.text("frequency") == "7125.000000 MHz",
                          "the page to follow by polling")
        finally:
            for s in taken:
                s.close()


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    base.QUOR = os.path.abspath(args.pop(0))
    if args[:1] == ["--screenshot"]:
        base.SCREENSHOT = os.path.abspath(args[1])
        args = args[2:]
    if not base.CHROMIUM or not base.DRIVER:
        print("skipped: chromium and chromium-driver are needed")
        return base.SKIP
    program = unittest.main(argv=[sys.argv[0]] + args, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
