"""quor serve's VXI-11 face seen by clients nobody here wrote: PyVISA's pure-Python backend and
lxi-tools' `lxi scpi` (VXI-11 by default), each finding the core channel through the portmapper.

Usage: test_vxi11_clients.py PATH_TO_LXI PATH_TO_QUOR [unittest options]

VXI-11 clients ask port 111 of the instrument's host. The test never touches this machine's own
portmapper: it runs itself again in a network and mount namespace of its own (unshare), where
loopback is a network of its own, /run is a private tmpfs, and an rpcbind of its own listens;
everything there ends with the test. Where namespaces cannot be made (no privilege) it is
skipped (exit 77).
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

SKIP = 77
INSIDE = "QUOR_VXI11_NAMESPACE"

LXI = ""
QUOR = ""

try:
    import pyvisa
    import pyvisa_py  # noqa: F401  (the '@py' backend must be there, not only PyVISA)
except ImportError as missing:
    sys.exit(f"PyVISA with its pure-Python backend is needed ({missing}): "
             "scripts/install-deps installs python3-pyvisa and python3-pyvisa-py")


def program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def enter_namespace():
    """Runs this script again inside new network and mount namespaces; returns its exit code."""
    unshare = program("unshare")
    if not unshare or not program("rpcbind"):
        print("skipped: unshare and rpcbind are needed (scripts/install-deps installs rpcbind)")
        return SKIP
    probe = subprocess.run([unshare, "--net", "--mount", "true"], capture_output=True)
    if probe.returncode != 0:
        # Without root, a user namespace may still allow it.
        probe = subprocess.run([unshare, "--map-root-user", "--net", "--mount", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            print("skipped: no network namespace can be made here: " + probe.stderr.decode())
            return SKIP
        prefix = [unshare, "--map-root-user", "--net", "--mount", "--propagation", "private"]
    else:
        prefix = [unshare, "--net", "--mount", "--propagation", "private"]
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(prefix + [sys.executable] + sys.argv, env=env).returncode


def prepare_namespace():
    """Loopback up, a private /run, and an rpcbind of the namespace's own."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    subprocess.run([program("ip"), "link", "set", "lo", "up"], check=True)
    rpcbind = subprocess.Popen([program("rpcbind"), "-f"], stderr=subprocess.PIPE)
    end = time.monotonic() + 10
    while not os.path.exists("/run/rpcbind.sock"):
        if time.monotonic() > end or rpcbind.poll() is not None:
            rpcbind.kill()
            raise RuntimeError("rpcbind did not start: " + rpcbind.stderr.read().decode())
        time.sleep(0.02)
    return rpcbind


def mapped_programs():
    """The programs rpcbind maps over TCP (rpcinfo -p)."""
    listing = subprocess.run([program("rpcinfo"), "-p", "127.0.0.1"], capture_output=True,
                             text=True, timeout=10).stdout
    return [line.split() for line in listing.splitlines()[1:]]


class Server:
    """`quor --simulate serve` on free loopback ports, VXI-11 registered with rpcbind."""

    def __init__(self):
        self.process = subprocess.Popen(
            [QUOR, "--simulate", "serve", "--listen", "127.0.0.1:0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        raw = self.process.stdout.readline()
        vxi11 = self.process.stdout.readline()
        if not raw.startswith("listening on ") or not vxi11.startswith("vxi-11 on "):
            self.process.kill()
            raise RuntimeError("quor serve did not start: " + raw + vxi11 +
                               self.process.stderr.read())
        self.raw_port = int(raw.rsplit(":", 1)[1])
        self.core_port = int(vxi11.split()[2].rsplit(":", 1)[1])

    def raw_query(self, line):
        with socket.create_connection(("127.0.0.1", self.raw_port), timeout=5) as raw:
            raw.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                answer += raw.recv(4096)
        return answer.decode().rstrip("\n")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=10)
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return code, errors


class Vxi11Clients(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.resources = pyvisa.ResourceManager("@py")

    def tearDown(self):
        self.resources.close()
        code, errors = self.server.stop()
        self.assertEqual(code, 0, errors)
        self.assertNotIn("395183", [fields[0] for fields in mapped_programs()],
                         "the mapping outlived the server")

    def open(self, name):
        return self.resources.open_resource(f"TCPIP::127.0.0.1::{name}::INSTR",
                                            read_termination="\n", write_termination="\n",
                                            timeout=5000)

    def test_the_portmapper_sends_clients_to_the_core_channel(self):
        self.assertIn(["395183", "1", "tcp", str(self.server.core_port)], mapped_programs())

    def test_pyvisa_queries_shares_the_units_state_clears_and_reads_the_status_byte(self):
        unit = self.open("inst0")
        self.assertEqual(unit.query("*IDN?"), "QUOR,QUOR-2-20,10237,V2.14 2019-03-07")
        by_serial = self.open("inst_10244")
        self.assertEqual(by_serial.query("*IDN?").split(",")[:3], ["VELD", "VELD-0.5-6", "10244"])
        # One instrument state with the raw socket's clients.
        unit.write("FREQ 3.5 GHZ")
        self.assertEqual(self.server.raw_query("FREQ?"), "3.5E+09")
        self.server.raw_query("*ESE 32;*SRE 32;BOGUS;*OPC?")
        self.assertEqual(unit.read_stb() & 0x60, 0x60)  # event summary, master summary
        self.assertTrue(unit.query("SYST:ERR?").startswith("-113,"))
        self.assertEqual(unit.query("*CLS;*SRE 0;*ESR?"), "0")
        self.assertEqual(unit.read_stb(), 0)
        # A single sweep of 50 s; *OPC? would answer at its end. Clear ends the wait.
        unit.write("SWE:POIN 50;:SWE:DWEL 1;:FREQ:MODE SWE;:INIT")
        unit.write("*OPC?")
        unit.clear()
        self.assertEqual(unit.query("*IDN?").split(",")[0], "QUOR")
        self.assertEqual(unit.query("STAT:OPER:COND?"), "8")  # still sweeping
        unit.write("ABOR")
        self.assertEqual(unit.query("*OPC?"), "1")
        by_serial.close()
        unit.close()

    def test_a_second_server_keeps_a_live_mapping_and_replaces_a_dead_one(self):
        first = self.server
        mapping = ["395183", "1", "tcp", str(first.core_port)]
        first.raw_query("FREQ 3.3 GHZ;*OPC?")
        second = Server()
        try:
            self.assertIn(mapping, mapped_programs())
            unit = self.open("inst0")
            self.assertEqual(unit.query("FREQ?"), "3.3E+09")  # the first server's unit
            unit.close()
        finally:
            code, errors = second.stop()
        self.assertEqual(code, 0, errors)
        self.assertIn(f"port {first.core_port} at 127.0.0.1, where another VXI-11 server answers",
                      errors)
        self.assertIn(mapping, mapped_programs())  # the second took nothing back

        # The first ends without taking its mapping back; the next server replaces it.
        first.process.kill()
        first.process.wait(timeout=10)
        first.process.stdout.close()
        first.process.stderr.close()
        self.assertIn(mapping, mapped_programs())
        self.server = Server()
        self.assertIn(["395183", "1", "tcp", str(self.server.core_port)], mapped_programs())
        unit = self.open("inst0")
        self.assertEqual(unit.query("FREQ?"), "2E+09")
        unit.close()

    def test_lxi_scpi_over_vxi11(self):
        done = subprocess.run([LXI, "scpi", "-a", "127.0.0.1", "-t", "5", "*IDN?"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), "QUOR,QUOR-2-20,10237,V2.14 2019-03-07")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    if os.environ.get(INSIDE) != "1":
        sys.exit(enter_namespace())
    LXI, QUOR = sys.argv[1], os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    portmapper = prepare_namespace()
    try:
        result = unittest.main(exit=False).result
    finally:
        portmapper.terminate()
        portmapper.wait(timeout=10)
    sys.exit(0 if result.wasSuccessful() else 1)
