"""The quor program itself, as a shell or a script starts it, against the demo units.

Usage: quor_process_test.py [--launcher PROGRAM ARG... --] PATH_TO_QUOR [unittest options]

With a launcher (scripts/wine-run and its arguments) the program is a Windows build run under
Wine: what is checked there is the Windows process around the tool, Ctrl+C and the server's
sockets among it.
"""

import datetime
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quorcommand import quor_command  # noqa: E402

QUOR = []  # the command that starts quor: launcher words, then the program


def quor(*words, timeout=60, cwd=None, env=None):
    return subprocess.run(QUOR + list(words), capture_output=True, text=True, timeout=timeout,
                          cwd=cwd, env=None if env is None else {**os.environ, **env})


class QuorProgram(unittest.TestCase):
    def test_list_info_and_send_against_the_demo_units(self):
        listed = quor("--simulate", "list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.splitlines(),
                         ["1  QUOR-2-20  10237  sim:hidraw0  (simulated)",
                          "2  VELD-0.5-6  10244  sim:hidraw1  (simulated)"])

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
        with tempfile.TemporaryDirectory() as folder:
            # Relative names, which a Windows build under Wine reads as well.
            beyond, notepad = "beyond.txt", "notepad.txt"
            with open(os.path.join(folder, beyond), "w") as f:
                f.write("2000\n2100\n99999\n2200\n")
            with open(os.path.join(folder, notepad), "wb") as f:
                f.write("2000\r\n2100\r\n".encode("utf-16"))
            sweep = ["--simulate", "sweep", "--start", "2000", "--stop", "2100"]
            for words, code, out, message in [
                (["--frob", "list"], 2, "", "quor: unknown option --frob"),
                (["--simulate", "--unit", "9", "info"], 1, "", "quor: no unit 9: 2 found"),
                (["--simulate", "send", "R0000", "XYZ", "R0016"], 1, "QUOR-2-20\nERR\n",
                 'quor: unit 1 refused "XYZ" (it answered ERR)'),
                (["--simulate", "send", "R0000", "F2000.1234567890123"], 2, "",
                 'quor: the command "F2000.1234567890123" has 19 characters, more than the 16 a '
                 "unit takes"),
                (sweep + ["--step", "0", "--dwell", "20"], 2, "", "quor: --step must not be 0"),
                (sweep + ["--step", "50", "--dwell", "0.5"], 2, "",
                 "quor: --dwell wants at least 1 ms, not 0.5"),
                (["--simulate", "sweep", "--list", beyond, "--dwell", "1"], 2, "",
                 "quor: the frequency list " + beyond +
                 ": line 3 (99999 MHz) is outside unit 1's range 2000 to 20000 MHz"),
                (["--simulate", "sweep", "--list", notepad, "--dwell", "1"], 2, "",
                 "quor: the frequency list " + notepad +
                 " is UTF-16 (little-endian) text, not read: save it as UTF-8 or ANSI"),
            ]:
                with self.subTest(words=words):
                    run = quor(*words, timeout=20, cwd=folder)
                    self.assertEqual(run.returncode, code, run.stderr)
                    self.assertEqual(run.stdout, out)
                    self.assertEqual(run.stderr.splitlines()[0], message)

    def test_each_subcommand_has_its_own_help(self):
        overall = quor("--help")
        self.assertEqual(overall.returncode, 0)
        for subcommand in ["list", "info", "send", "freq", "level", "output", "selftest", "novo",
                           "monitor", "sweep"]:
            with self.subTest(subcommand=subcommand):
                run = quor(subcommand, "--help")
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertNotEqual(run.stdout, overall.stdout)
                self.assertTrue(run.stdout.startswith("Usage: quor [OPTIONS] " + subcommand),
                                run.stdout)

    def test_a_sweep_goes_from_start_towards_stop(self):
        run = quor("--simulate", "sweep", "--start", "2100", "--stop", "2000", "--step", "50",
                   "--dwell", "5")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith("sweep done: 3 steps in 1 pass, unit left at 2100 MHz"),
                        run.stdout)

    def test_log_level_and_quor_log_choose_the_lines_on_standard_error(self):
        quiet = {"QUOR_LOG": ""}
        plain = quor("--simulate", "list", env=quiet)
        self.assertEqual((plain.returncode, plain.stderr), (0, ""))

        # An area the variable names keeps its level; the option sets the others.
        usb = quor("--log-level", "error", "--simulate", "list", env={"QUOR_LOG": "usb=debug"})
        self.assertEqual(usb.returncode, 0, usb.stderr)
        self.assertEqual(usb.stdout, plain.stdout)
        lines = usb.stderr.splitlines()
        self.assertIn('quor: [usb] debug: sim:hidraw0 "QUOR-2-20": kept as unit 1', lines)
        self.assertTrue(all(line.startswith("quor: [usb] debug: ") for line in lines), lines)

        sweep = quor("--simulate", "sweep", "--start", "2000", "--stop", "2050", "--step", "50",
                     "--dwell", "1", env={"QUOR_LOG": "sweep=debug,bogus=debug"})
        self.assertEqual(sweep.returncode, 0, sweep.stderr)
        lines = sweep.stderr.splitlines()
        self.assertTrue(lines[0].startswith('quor: warning: QUOR_LOG: "bogus" is no area'), lines)
        self.assertIn("quor: [sweep] debug: sweep run 1 started", lines)
        self.assertFalse(any("[usb]" in line for line in lines), lines)

        refused = quor("--log-level", "loud", "--simulate", "list", env=quiet)
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(refused.stderr.splitlines()[0],
                         'quor: --log-level takes one of error, warning, info, debug, not "loud"')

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
        run = subprocess.run(QUOR + ["--simulate", "send", "F16000", "?", "R0016"],
                             capture_output=True, text=True, timeout=60, env=faults)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), ["OK", "01000001", "16000"])
        # A frequency beyond the unit's range is refused as the unit refuses any command.
        run = subprocess.run(QUOR + ["--simulate", "send", "F99999"],
                             capture_output=True, text=True, timeout=60, env=faults)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout.splitlines(), ["ERR"])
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

    def test_step_on_stdin_steps_once_per_line_of_a_pipe(self):
        with tempfile.TemporaryDirectory() as folder:
            process = subprocess.Popen(
                QUOR + ["--simulate", "--trace", "steps.trace", "sweep", "--start", "2000",
                        "--stop", "2900", "--step", "100", "--step-on-stdin", "--log",
                        "steps.csv"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True, cwd=folder)
            try:
                # Each line written gives its step's line before the next is written.
                for index, mhz in enumerate(("2000", "2100", "2200")):
                    process.stdin.write("next\n")
                    process.stdin.flush()
                    fields = process.stdout.readline().rstrip("\n").split(",")
                    self.assertEqual(fields[:4], [str(index), "0", mhz, ""], fields)
                    self.assertLessEqual(int(fields[4]), int(fields[6]))
                    datetime.datetime.strptime(fields[5], "%Y-%m-%dT%H:%M:%S.%fZ")
                out, err = process.communicate(timeout=30)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.communicate()
            self.assertEqual((process.returncode, out), (0, ""), err)
            self.assertTrue(err.startswith("quor: sweep done: 3 steps in 1 pass, unit left at "
                                           "2200 MHz;"), err)
            with open(os.path.join(folder, "steps.trace"), encoding="utf-8") as f:
                sent = [line.rsplit('"', 2)[1] for line in f if " write " in line]
            self.assertEqual([command for command in sent if command.startswith("F")],
                             ["F2000", "F2100", "F2200"])
            with open(os.path.join(folder, "steps.csv"), encoding="utf-8") as f:
                rows = f.read().splitlines()
            self.assertEqual(len(rows), 4, rows)
            self.assertTrue(rows[0].startswith("index,pass,frequency_mhz,level_dbm,sent_us,"))

    def test_ctrl_c_ends_a_monitor(self):
        process = subprocess.Popen(
            QUOR + ["--simulate", "monitor", "--interval", "0.1", "--csv"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # The header and a first row: the program runs, its Ctrl+C handling in place.
            header = process.stdout.readline()
            first = process.stdout.readline()
            self.assertTrue(header.startswith("time_s,utc,temperature_c,"), header)
            self.assertTrue(first.endswith(",2000\n"), first)
            # The time of day in UTC, to the millisecond, lines the rows up with other logs.
            stamp = datetime.datetime.strptime(first.split(",")[1], "%Y-%m-%dT%H:%M:%S.%fZ")
            now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
            self.assertLess(abs((now - stamp).total_seconds()), 60, first)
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
