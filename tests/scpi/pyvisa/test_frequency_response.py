"""examples/frequency_response.py run as a user runs it, against `quor --simulate serve`.

Usage: test_frequency_response.py PATH_TO_EXAMPLE PATH_TO_QUOR [unittest options]

The VXI-11 resources (TCPIP::host::instN::INSTR) are found through the portmapper on port 111:
as in tests/lan/clients/test_vxi11_clients.py, the test runs itself again in network and mount
namespaces of its own with an rpcbind of its own. Where none can be made, the raw-socket cases
run without them and the VXI-11 case is skipped.
"""

import csv
import io
import os
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lan",
                                "clients"))
import test_vxi11_clients as namespace  # noqa: E402

EXAMPLE = ""
QUOR = ""
VXI11 = False  # inside namespaces with a portmapper of their own


class Server:
    """`quor --simulate serve` on a free loopback port, with the fault script given."""

    def __init__(self, faults=None):
        env = dict(os.environ)
        env.pop("QUOR_SIMULATE_FAULTS", None)
        if faults:
            env["QUOR_SIMULATE_FAULTS"] = faults
        words = [QUOR, "--simulate", "serve", "--listen", "127.0.0.1:0"]
        if not VXI11:
            words.append("--no-portmapper")
        self.process = subprocess.Popen(words, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.process.kill()
            raise RuntimeError("quor serve did not start: " + line + self.process.stderr.read())
        self.port = int(line.rsplit(":", 1)[1])
        self.socket = f"TCPIP::127.0.0.1::{self.port}::SOCKET"

    def query(self, line):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as raw:
            raw.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = raw.recv(4096)
                if not chunk:
                    break
                answer += chunk
        return answer.decode().rstrip("\n")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=10)
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return code, errors


def example(*words):
    return subprocess.run([sys.executable, EXAMPLE] + list(words), capture_output=True, text=True,
                          timeout=60)


def rows(output):
    return list(csv.DictReader(io.StringIO(output)))


class FrequencyResponse(unittest.TestCase):
    faults = None

    def setUp(self):
        self.server = Server(self.faults)

    def tearDown(self):
        code, errors = self.server.stop()
        self.assertEqual(code, 0, errors)

    def test_a_band_inside_the_range_gives_a_row_per_point(self):
        run = example("--resource", self.server.socket, "--start", "2e9", "--stop", "3e9",
                      "--points", "5", "--settle", "0")
        self.assertEqual(run.returncode, 0, run.stderr)
        table = rows(run.stdout)
        self.assertEqual([r["set_hz"] for r in table],
                         ["2000000000", "2250000000", "2500000000", "2750000000", "3000000000"])
        self.assertEqual([r["read_hz"] for r in table], [r["set_hz"] for r in table])
        self.assertIn("# QUOR,QUOR-2-20,10237,", run.stderr)

    def test_a_stop_beyond_the_range_ends_at_the_first_refused_point(self):
        run = example("--resource", self.server.socket, "--start", "19e9", "--stop", "21e9",
                      "--points", "3", "--settle", "0")
        self.assertEqual(run.returncode, 1, run.stderr)
        table = rows(run.stdout)
        self.assertEqual([(r["set_hz"], r["read_hz"]) for r in table],
                         [("19000000000", "19000000000"), ("20000000000", "20000000000")])
        self.assertEqual(run.stderr.splitlines()[-1],
                         'FREQ 21000000000: the instrument reported -222,"Data out of range;'
                         '2.1E+10 is outside 2E+09 to 2E+10"')
        self.assertEqual(self.server.query("OUTP?"), "0", "the output is switched off at the end")

    def test_a_unit_chosen_on_the_raw_socket_is_the_one_measured(self):
        run = example("--resource", self.server.socket, "--unit", "2", "--start", "1e9",
                      "--stop", "1.5e9", "--points", "2", "--settle", "0")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("# VELD,VELD-0.5-6,10244,", run.stderr)
        self.assertEqual(self.server.query("INST:NSEL 2;:FREQ?"), "1.5E+09")
        missing = example("--resource", self.server.socket, "--unit", "5")
        self.assertEqual(missing.returncode, 1, missing.stderr)
        self.assertEqual(missing.stderr.splitlines()[-1],
                         'no unit 5 here: INST:CAT? lists "10237","10244"')

    @unittest.skipUnless(VXI11 or os.environ.get(namespace.INSIDE) == "1",
                         "VXI-11 needs a portmapper of the test's own")
    def test_a_vxi11_resource_names_the_unit_measured(self):
        for resource, serial in (("TCPIP::127.0.0.1::inst1::INSTR", "10244"),
                                 ("TCPIP::127.0.0.1::inst_10244::INSTR", "10244"),
                                 ("TCPIP::127.0.0.1::INSTR", "10237")):
            with self.subTest(resource=resource):
                self.server.query("INST:NSEL 1;:FREQ 2 GHZ;:INST:NSEL 2;:FREQ 0.5 GHZ;*OPC?")
                run = example("--resource", resource, "--start", "3e9", "--stop", "4e9",
                              "--points", "2", "--settle", "0")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(f",{serial},", run.stderr.splitlines()[0])
                measured, other = ("2", "1") if serial == "10244" else ("1", "2")
                self.assertEqual(self.server.query(f"INST:NSEL {measured};:FREQ?"), "4E+09")
                self.assertIn(self.server.query(f"INST:NSEL {other};:FREQ?"),
                              ("2E+09", "5E+08"), "the other unit is left alone")
        refused = example("--resource", "TCPIP::127.0.0.1::inst1::INSTR", "--unit", "1")
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("the resource names its unit (inst1); leave out --unit", refused.stderr)


class FrequencyResponseOfAnUnlockingUnit(unittest.TestCase):
    def test_the_rows_show_the_pll_unlocked_above_the_scripted_frequency(self):
        server = Server("unit 1: unlock above 2500 MHz")
        try:
            run = example("--resource", server.socket, "--start", "2e9", "--stop", "3e9",
                          "--points", "3", "--settle", "0")
        finally:
            code, errors = server.stop()
        self.assertEqual(code, 0, errors)
        self.assertEqual(run.returncode, 0, run.stderr)
        bits = [r["pll_unlocked_bits"] for r in rows(run.stdout)]
        self.assertEqual(bits[:2], ["0", "0"])
        self.assertNotEqual(bits[2], "0", run.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    EXAMPLE, QUOR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.environ.get(namespace.INSIDE) != "1":
        code = namespace.enter_namespace()
        if code != namespace.SKIP:
            sys.exit(code)
        print("no namespaces here: the raw-socket cases only")
        del sys.argv[1:3]
        sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
    VXI11 = True
    del sys.argv[1:3]
    portmapper = namespace.prepare_namespace()
    try:
        result = unittest.main(exit=False).result
    finally:
        portmapper.terminate()
        portmapper.wait(timeout=10)
    sys.exit(0 if result.wasSuccessful() else 1)
