"""The quor program itself, as a shell or a script starts it, against the demo units.

Usage: quor_process_test.py [--launcher PROGRAM ARG... --] PATH_TO_QUOR [unittest options]

With a launcher (scripts/wine-run and its arguments) the program is a Windows build run under
Wine: what is checked there is the Windows process around the tool, Ctrl+C and the server's
sockets among it.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quorcommand import quor_command  # noqa: E402

QUOR = []  # the command that starts quor: launcher words, then the program


def quor(*words, timeout=60):
    return subprocess.run(QUOR + list(words), capture_output=True, text=True, timeout=timeout)


class QuorProgram(unittest.TestCase):
    def test_list_info_and_send_against_the_demo_units(self):
        listed = quor("--simulate", "list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.splitlines(),
                         ["1  QUOR-2-20  10237  sim:hidraw0", "2  VELD-0.5-6  10244  sim:hidraw1"])

        info = quor("--simulate", "info", "--json")
        self.assertEqual(info.returncode, 0, info.stderr)
        unit = json.loads(info.stdout)
        self.assertEqual((unit["model"], unit["serial"]), ("QUOR-2-20", "10237"))
        self.assertIsInstance(unit["current_mhz"], (int, float))
        self.assertIsInstance(unit["lock"]["yig_locked"], bool)

        sent = quor("--simulate", "--unit", "10244", "send", "R0000", "F600", "R0016")
        self.assertEqual(sent.returncode, 0, sent.stderr)
        self.assertEqual(sent.stdout.splitlines()[0], "VELD-0.5-6")
        self.assertEqual(sent.stdout.splitlines()[-1], "600")

    def test_failures_give_their_exit_codes_and_one_line(self):
        for words, code, message in [
            (["--frob", "list"], 2, "quor: unknown option --frob"),
            (["--simulate", "--unit", "9", "info"], 1, "quor: no unit 9: 2 found"),
        ]:
            with self.subTest(words=words):
                run = quor(*words)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertEqual(run.stderr.splitlines()[0], message)

    def test_a_short_sweep_ends_at_its_start(self):
        run = quor("--simulate", "sweep", "--start", "2000", "--stop", "2100", "--step", "50",
                   "--dwell", "20")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith(
            "sweep done: 3 steps in 1 pass, unit left at 2000 MHz; dwell end error median "),
            run.stdout)

    def test_a_fault_script_reaches_the_simulated_units(self):
        faults = dict(os.environ, QUOR_SIMULATE_FAULTS=(
            "unit 1: unlock above 15000 MHz; unit 2: unlock"))
        run = subprocess.run(QUOR + ["--simulate", "send", "F16000", "?", "F99999", "R0016"],
                             capture_output=True, text=True, timeout=60, env=faults)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), ["OK", "01000001", "ERR", "16000"])
        for unit, locked in (("1", True), ("2", False)):
            info = subprocess.run(QUOR + ["--simulate", "--unit", unit, "info", "--json"],
                                  capture_output=True, text=True, timeout=60, env=faults)
            self.assertEqual(info.returncode, 0, info.stderr)
            self.assertEqual(json.loads(info.stdout)["lock"]["yig_locked"], locked, unit)

        faults["QUOR_SIMULATE_FAULTS"] = "unit 1: unlock\nunit 3: silent"
        for words in (["--simulate", "list"], ["--simulate", "serve", "--listen", "127.0.0.1:0"]):
            with self.subTest(words=words):
                run = subprocess.run(QUOR + words, capture_output=True, text=True, timeout=60,
                                     env=faults)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stderr.splitlines()[0],
                                 "quor: QUOR_SIMULATE_FAULTS: line 2: no unit 3 (2 simulated)")

    def test_ctrl_c_ends_a_monitor(self):
        process = subprocess.Popen(
            QUOR + ["--simulate", "monitor", "--interval", "0.1", "--csv"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # The header and a first row: the program runs, its Ctrl+C handling in place.
            header = process.stdout.readline()
            first = process.stdout.readline()
            self.assertTrue(header.startswith("time_s,temperature_c,"), header)
            self.assertTrue(first.endswith(",2000\n"), first)
            process.send_signal(signal.SIGINT)
            rest, err = process.communicate(timeout=30)
            self.assertEqual((process.returncode, err), (0, ""))
            self.assertTrue(all(row.endswith(",2000") for row in rest.splitlines()), rest)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()

    def test_serve_answers_a_loopback_client(self):
        server = subprocess.Popen(QUOR + ["--simulate", "serve", "--listen", "127.0.0.1:0", "--no-portmapper"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline()
            self.assertTrue(line.startswith("listening on 127.0.0.1:"), line)
            port = int(line.rsplit(":", 1)[1])
            with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
                client.sendall(b"*IDN?\nFREQ 3.5 GHZ;FREQ?\nFREQ 99 GHZ;:SYST:ERR?\n")
                replies = b""
                while replies.count(b"\n") < 3:
                    chunk = client.recv(4096)
                    if not chunk:
                        break
                    replies += chunk
            self.assertEqual(replies.decode().splitlines(), [
                "QUOR,QUOR-2-20,10237,V2.14 2019-03-07", "3.5E+09",
                '-222,"Data out of range;9.9E+10 is outside 2E+09 to 2E+10"'])
            server.send_signal(signal.SIGINT)
            self.assertEqual(server.wait(timeout=30), 0)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
            server.stdout.close()
            server.stderr.close()


if __name__ == "__main__":
    QUOR = quor_command(__doc__)
    unittest.main()
