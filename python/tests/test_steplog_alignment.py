"""examples/steplog_alignment.py run as a user runs it, against `quor --simulate serve`.

Usage: test_steplog_alignment.py PATH_TO_EXAMPLE PATH_TO_QUOR [unittest options]

Each measurement's reading is the example's made-up cable loss at the frequency the unit was on
when it was taken, so a row pairs it with the right step exactly when the loss at the step's
frequency is that reading, and the steps come in the order they were triggered.
"""

import csv
import io
import os
import signal
import subprocess
import sys
import tempfile
import unittest

EXAMPLE = ""
QUOR = ""
UNIT1 = "sim:hidraw0"


class Server:
    """`quor --simulate serve` on a free loopback port, with its unit command log."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.folder.name, "commands.log")
        self.process = subprocess.Popen(
            [QUOR, "--simulate", "serve", "--listen", "127.0.0.1:0", "--no-portmapper",
             "--no-vxi11", "--command-log", self.log_path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.process.kill()
            raise RuntimeError("quor serve did not start: " + line + self.process.stderr.read())
        self.resource = f"TCPIP::127.0.0.1::{int(line.rsplit(':', 1)[1])}::SOCKET"

    def frequency_commands(self, path):
        with open(self.log_path) as log:
            fields = (line.rstrip("\n").split("\t") for line in log)
            return [f[2] for f in fields if len(f) == 3 and f[1] == path and f[2][:1] in "FL"]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        self.folder.cleanup()
        return code


def loss(hz):
    return -1.0 - 0.5 * hz / 1e9


class StepLogAlignment(unittest.TestCase):
    def setUp(self):
        self.server = Server()

    def tearDown(self):
        self.assertEqual(self.server.stop(), 0)

    def example(self, *words):
        return subprocess.run([sys.executable, EXAMPLE, "--resource", self.server.resource]
                              + list(words), capture_output=True, text=True, timeout=60)

    def test_each_measurement_is_paired_with_the_step_it_was_taken_on(self):
        cases = [
            ("wall clock, a level per point", UNIT1,
             ["--start", "2e9", "--stop", "4e9", "--points", "5", "--level", "-5"], "-5"),
            ("monotonic clock, three readings a point", "sim:hidraw1",
             ["--unit", "2", "--start", "1e9", "--stop", "1.5e9", "--points", "6",
              "--readings", "3", "--settle", "0", "--clock", "monotonic"], ""),
        ]
        for name, path, words, level in cases:
            with self.subTest(name):
                done = self.example(*words)
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = list(csv.DictReader(io.StringIO(done.stdout)))
                points = int(words[words.index("--points") + 1])
                readings = int(words[words.index("--readings") + 1]) if "--readings" in words \
                    else 2
                self.assertEqual(len(rows), points * readings)
                start, stop = float(words[words.index("--start") + 1]), \
                    float(words[words.index("--stop") + 1])
                stepped = [start + k * (stop - start) / (points - 1) for k in range(points)]
                for k, row in enumerate(rows):
                    self.assertEqual(int(row["step"]), k // readings, row)
                    self.assertAlmostEqual(float(row["step_hz"]), stepped[k // readings],
                                           delta=1, msg=row)
                    self.assertAlmostEqual(float(row["reading_db"]), loss(float(row["step_hz"])),
                                           places=3, msg=row)
                    self.assertEqual(row["step_dbm"], level)
                    self.assertGreaterEqual(int(row["measured_us"]), int(row["reply_us"]), row)
                # What the unit was sent: one point a trigger, each level before its frequency.
                sent = self.server.frequency_commands(path)
                frequencies = [f"F{hz / 1e6:g}" for hz in stepped]
                if level:
                    expected = [c for hz in frequencies for c in (f"L{level}", hz)]
                else:
                    expected = frequencies
                self.assertEqual(sent[-len(expected):], expected)

    def test_a_refused_setting_stops_the_run_with_its_reason(self):
        done = self.example("--unit", "2", "--level", "1")
        self.assertEqual(done.returncode, 1)
        self.assertIn("-241", done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual([c for c in self.server.frequency_commands("sim:hidraw1")
                          if c.startswith("F")][1:], [])  # *RST's Fmin, and nothing stepped


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    EXAMPLE, QUOR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    unittest.main()
