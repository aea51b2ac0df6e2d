"""quor serve through lxi-tools' `lxi scpi` in raw socket mode: one connection per command, so
each command's error is read on a connection of its own, as the unit's queue keeps it.

Usage: test_lxi_scpi.py PATH_TO_LXI PATH_TO_QUOR [unittest options]
"""

import os
import signal
import subprocess
import sys
import unittest

LXI = ""
QUOR = ""


class LxiScpi(unittest.TestCase):
    def setUp(self):
        self.server = subprocess.Popen([QUOR, "--simulate", "serve", "--listen", "127.0.0.1:0",
                                        "--no-portmapper"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.server.stdout.readline()
        if not line.startswith("listening on "):
            self.server.kill()
            raise RuntimeError("quor serve did not start: " + line + self.server.stderr.read())
        self.port = line.rsplit(":", 1)[1].strip()

    def tearDown(self):
        self.server.send_signal(signal.SIGTERM)
        self.assertEqual(self.server.wait(timeout=10), 0)
        self.server.stdout.close()
        self.server.stderr.close()

    def lxi(self, command):
        done = subprocess.run([LXI, "scpi", "-a", "127.0.0.1", "-p", self.port, "-r", "-t", "5",
                               command], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_each_command_on_its_own_connection_reads_its_own_error(self):
        self.assertTrue(self.lxi("*IDN?").startswith("QUOR,QUOR-2-20,"))
        self.assertEqual(self.lxi("FREQ 2.5E9"), "")
        self.assertEqual(self.lxi("SYST:ERR?"), '0,"No error"')
        self.assertEqual(self.lxi("FREQ?"), "2.5E+09")
        self.lxi("FREQ 99 GHZ")
        self.assertTrue(self.lxi("SYST:ERR?").startswith("-222,"))
        self.lxi("FREQ:BOGUS 1")
        self.assertEqual(self.lxi("SYST:ERR?"), '-113,"Undefined header;FREQ:BOGUS"')
        self.assertEqual(self.lxi("SYST:ERR?"), '0,"No error"')


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    LXI, QUOR = sys.argv[1], os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    unittest.main()
