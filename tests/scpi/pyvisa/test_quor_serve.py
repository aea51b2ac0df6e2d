"""quor serve seen through PyVISA's pure-Python backend, as a lab script sees an instrument.

Usage: test_quor_serve.py [--launcher PROGRAM ARG... --] PATH_TO_QUOR [unittest options]

With a launcher (scripts/wine-run and its arguments) quor is a Windows build run under Wine: it
is stopped with Ctrl+C, and the unplug stand-in (SIGUSR1), which Windows lacks, is not tried.
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from quorcommand import quor_command  # noqa: E402

try:
    import pyvisa
    import pyvisa_py  # noqa: F401  (the '@py' backend must be there, not only PyVISA)
except ImportError as missing:
    sys.exit(f"PyVISA with its pure-Python backend is needed ({missing}): "
             "scripts/install-deps installs python3-pyvisa and python3-pyvisa-py")

QUOR = []  # the command that starts quor: launcher words, then the program
WINDOWS = False
DWELL_MS = 20


class Server:
    """`quor --simulate serve` on a free loopback port, with its unit command log."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.folder.name, "commands.log")
        self.process = subprocess.Popen(
            QUOR + ["--simulate", "serve", "--listen", "127.0.0.1:0", "--no-portmapper",
                    "--command-log", self.log_path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.process.kill()
            raise RuntimeError("quor serve did not start: " + line + self.process.stderr.read())
        self.port = int(line.rsplit(":", 1)[1])
        self.resources = pyvisa.ResourceManager("@py")

    def open(self):
        instrument = self.resources.open_resource(
            f"TCPIP::127.0.0.1::{self.port}::SOCKET",
            read_termination="\n", write_termination="\n", timeout=5000)
        return instrument

    def commands(self, path):
        """(seconds, command) of every command unit `path` received, oldest first."""
        entries = []
        with open(self.log_path) as log:
            for line in log:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 3 and fields[1] == path:
                    entries.append((float(fields[0]), fields[2]))
        return entries

    def signal(self, number):
        self.process.send_signal(number)

    def stop(self):
        self.resources.close()
        self.process.send_signal(signal.SIGINT if WINDOWS else signal.SIGTERM)
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        self.folder.cleanup()
        return code, errors


UNIT1 = "sim:hidraw0"
UNIT2 = "sim:hidraw1"


class QuorServe(unittest.TestCase):
    def setUp(self):
        self.server = Server()

    def tearDown(self):
        code, errors = self.server.stop()
        self.assertEqual(code, 0, errors)

    def wait_for(self, condition, seconds=5.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(0.02)
        return condition()

    def test_identity_frequency_and_range_error(self):
        unit = self.server.open()
        self.assertEqual(unit.query("*IDN?"), "QUOR,QUOR-2-20,10237,V2.14 2019-03-07")
        unit.write("SOURce:FREQuency:CW 3.5 GHz")
        self.assertEqual(unit.query_ascii_values("FREQ?"), [3.5e9])
        self.assertIn("F3500", [c for _, c in self.server.commands(UNIT1)])
        unit.write("FREQ 99 GHZ")
        code, text = unit.query("SYST:ERR?").split(",", 1)
        self.assertEqual(code, "-222")
        self.assertIn("Data out of range", text)
        self.assertEqual(unit.query("SYST:ERR?"), '0,"No error"')
        self.assertEqual(unit.query_ascii_values("FREQ?"), [3.5e9])
        unit.close()

    def test_list_sweep_holds_each_frequency_for_its_dwell(self):
        unit = self.server.open()
        frequencies = [2100, 2200, 2300, 2400, 2500, 2600]
        unit.write("LIST:FREQ " + ",".join(f"{f} MHZ" for f in frequencies))
        unit.write(f"SWE:DWEL {DWELL_MS} MS;:FREQ:MODE LIST")
        self.assertEqual(unit.query("INIT;*OPC?"), "1")
        self.assertEqual(unit.query("SYST:ERR?"), '0,"No error"')

        sent = [(t, c) for t, c in self.server.commands(UNIT1) if c.startswith("F")]
        # The list in order, then the unit's Fmin, where a finished list sweep leaves it.
        self.assertEqual([c for _, c in sent[-7:]], [f"F{f}" for f in frequencies] + ["F2000"])
        times = [t for t, _ in sent[-7:]]
        gaps_ms = [(b - a) * 1000 for a, b in zip(times, times[1:])]
        for gap in gaps_ms:
            # The dwell starts when the reply is in, about 1 ms after the command went out.
            self.assertGreaterEqual(gap, DWELL_MS, gaps_ms)
        # A loaded machine may be late now and then; the middle step must not be. Under Wine every
        # wait goes through Wine's server process, which a busy machine delays as well: there
        # this only shows that the dwells are not lost or doubled.
        slack_ms = 40 if WINDOWS else 10
        self.assertLess(sorted(gaps_ms)[len(gaps_ms) // 2], DWELL_MS + slack_ms, gaps_ms)
        unit.close()

    def test_dwell_per_point_and_a_pass_stepped_by_trigger(self):
        unit = self.server.open()
        unit.write("LIST:FREQ 2100 MHZ,2200 MHZ,2300 MHZ;:LIST:DWEL 1 MS,60 MS,1 MS")
        unit.write("FREQ:MODE LIST")
        self.assertEqual(unit.query("INIT;*OPC?"), "1")
        self.assertEqual(unit.query("SYST:ERR?"), '0,"No error"')
        log = unit.query_ascii_values("SWE:LOG? 3")
        self.assertEqual(log[0], 3)
        steps = [log[1 + k * 11:1 + (k + 1) * 11] for k in range(3)]
        self.assertEqual([s[2] for s in steps], [2.1e9, 2.2e9, 2.3e9])
        # The wait before each step is the dwell of the point before it.
        self.assertEqual([s[8] for s in steps], [0, 1000, 60000])
        self.assertGreaterEqual(steps[2][9], 60000)

        unit.write("TRIG:SOUR BUS;:INIT")
        before = len(self.server.commands(UNIT1))
        time.sleep(0.1)
        self.assertEqual(self.server.commands(UNIT1)[before:], [])
        # Each trigger completes with its point's reply: the log's newest step is that point.
        for hz in ("2.1E+09", "2.2E+09", "2.3E+09"):
            self.assertEqual(unit.query("*TRG;:SWE:LOG? 1").split(",")[3], hz)
        self.assertEqual([c for _, c in self.server.commands(UNIT1)[before:]],
                         ["F2100", "F2200", "F2300"])
        self.assertEqual(unit.query("*OPC?;:SYST:ERR?"), '1;0,"No error"')
        unit.write("*TRG")
        self.assertEqual(unit.query("SYST:ERR?").split(",")[0], "-211")
        unit.close()

    def test_script_written_for_any_scpi_signal_generator(self):
        """Written as signal-generator programming guides write them: Hz, a known state first,
        the list, INIT and *OPC?, the status subsystem and the error queue."""
        sg = self.server.open()
        sg.write("*RST")
        sg.write("*CLS")
        self.assertTrue(sg.query("*IDN?").startswith("QUOR,"))
        self.assertEqual(int(sg.query(":OUTPut:STATe?")), 0)  # *RST turns the RF output off
        sg.write(":SOURce:FREQuency:CW 2500000000")
        self.assertEqual(float(sg.query(":SOURce:FREQuency:CW?")), 2.5e9)
        sg.write(":POWer:LEVel:IMMediate:AMPLitude -5")
        sg.write(":OUTPut:STATe ON")
        sg.write(":SOURce:LIST:FREQuency 2.1E9,2.2E9,2.3E9")
        sg.write(":SOURce:SWEep:DWELl 0.02")
        sg.write(":SOURce:FREQuency:MODE LIST")
        sg.write(":STATus:OPERation:ENABle 8")
        self.assertEqual(sg.query_ascii_values(":SOURce:LIST:FREQuency?"), [2.1e9, 2.2e9, 2.3e9])
        sg.write(":INITiate:IMMediate")
        # Bit 3 of the OPERation condition is set while the sweep runs.
        self.assertTrue(self.wait_for(
            lambda: int(sg.query(":STATus:OPERation:CONDition?")) & 8 == 0))
        self.assertEqual(int(sg.query("*OPC?")), 1)
        self.assertEqual(int(sg.query("*STB?")) & 128, 128)  # the sweep's event, summarised
        self.assertEqual(int(sg.query(":STATus:OPERation:EVENt?")), 8)
        code, message = sg.query(":SYSTem:ERRor?").split(",", 1)
        self.assertEqual((int(code), message), (0, '"No error"'))
        sent = [c for _, c in self.server.commands(UNIT1)]
        self.assertEqual(sent[-4:], ["F2100", "F2200", "F2300", "F2000"])
        self.assertIn("POWERON", sent)
        sg.close()

    def test_frequency_response_example_runs(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                               "examples", "frequency_response.py")
        done = subprocess.run(
            [sys.executable, example, "--resource", f"TCPIP::127.0.0.1::{self.server.port}::SOCKET",
             "--start", "2e9", "--stop", "2.1e9", "--points", "3", "--settle", "0"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = done.stdout.splitlines()
        self.assertEqual(rows[0], "set_hz,read_hz,pll_unlocked_bits,temperature_c")
        self.assertEqual([r.split(",")[:3] for r in rows[1:]],
                         [["2000000000", "2000000000", "0"], ["2050000000", "2050000000", "0"],
                          ["2100000000", "2100000000", "0"]])
        sent = [c for _, c in self.server.commands(UNIT1)]
        self.assertEqual(sent[-1], "POWEROFF")

    def test_several_clients_at_once_get_their_own_answers(self):
        failures = []

        def client(number):
            try:
                unit = self.server.open()
                unit.write(f"INST:NSEL {1 + number % 2}")
                serial = "10237" if number % 2 == 0 else "10244"
                for _ in range(40):
                    answer = unit.query("*IDN?;:INST:NSEL?")
                    if answer.split(",")[2] != serial or not answer.endswith(f";{1 + number % 2}"):
                        failures.append(f"client {number} got {answer}")
                        break
                if unit.query("SYST:ERR:COUN?") != "0":
                    failures.append(f"client {number} has errors queued")
                unit.close()
            except Exception as e:  # noqa: BLE001  (report every client's failure)
                failures.append(f"client {number}: {e!r}")

        threads = [threading.Thread(target=client, args=(n,)) for n in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(failures, [])

    def test_sweep_goes_on_after_its_client_drops_and_abort_ends_it(self):
        starter = socket.create_connection(("127.0.0.1", self.server.port))
        starter.sendall(b"INST:NSEL 2;:FREQ:STAR 500 MHZ;STOP 600 MHZ;STEP 1 MHZ;:SWE:DWEL 2 MS\n"
                        b":FREQ:MODE SWE;:INIT:CONT ON\n")
        time.sleep(0.1)
        starter.close()  # dropped mid-sweep, without a word

        count = len(self.server.commands(UNIT2))
        self.assertTrue(self.wait_for(lambda: len(self.server.commands(UNIT2)) > count + 10),
                        "the sweep stopped with its client")
        other = self.server.open()
        self.assertEqual(other.query("INST:NSEL 2;:INIT:CONT OFF;:ABOR;:INIT:CONT?;*OPC?"), "0;1")
        stopped = len(self.server.commands(UNIT2))
        time.sleep(0.1)
        self.assertEqual(len(self.server.commands(UNIT2)), stopped)
        other.close()

    def test_unplugged_unit_gives_hardware_error_and_the_server_goes_on(self):
        if WINDOWS:
            self.skipTest("Windows has no SIGUSR1 to unplug a simulated unit with")
        unit = self.server.open()
        self.assertEqual(unit.query_ascii_values("FREQ?"), [2e9])
        self.server.signal(signal.SIGUSR1)  # unit 1's cable pulled
        self.assertTrue(self.wait_for(lambda: unit.query("FREQ?") == "9.91E37"))
        errors = []
        while True:
            error = unit.query("SYST:ERR?")
            if error.startswith("0,"):
                break
            errors.append(error)
        self.assertTrue(errors and all(e.startswith("-240,") for e in errors), errors)
        self.assertEqual(unit.query("INST:NSEL 2;:FREQ?"), "5E+08")
        fresh = self.server.open()
        self.assertEqual(fresh.query("*IDN?;:INST:NSEL 2;*IDN?"),
                         "9.91E37;VELD,VELD-0.5-6,10244,V2.14 2019-03-07")
        # The error is unit 1's, in the queue every connection addressing unit 1 reads.
        self.assertEqual(fresh.query("SYST:ERR?"), '0,"No error"')
        self.assertEqual(unit.query("INST:NSEL 1;:SYST:ERR?"), '-240,"Hardware error;unit 1 is gone"')
        self.server.signal(signal.SIGUSR2)  # and plugged back: served again after a refresh
        self.assertTrue(self.wait_for(
            lambda: fresh.query("INST:REFR;:INST:NSEL 1;:FREQ?") == "2E+09"))
        self.assertEqual(fresh.query("*CLS;*IDN?").split(",")[:2], ["QUOR", "QUOR-2-20"])
        fresh.close()
        unit.close()


if __name__ == "__main__":
    QUOR = quor_command(__doc__)
    WINDOWS = QUOR[-1].lower().endswith(".exe")
    unittest.main()
