"""quor-tango registered in a Tango database, the way a facility runs it.

Usage: test_quor_tango_database.py PATH_TO_QUOR_TANGO [unittest options]

A MariaDB server of its own (a data directory in a temporary folder, loopback only), the tango
database made from tango-db's SQL, DataBaseds on a free loopback port, the server registered with
tango_admin and its device bound to the second simulated unit by its SerialNumber property. Exits
77 (skipped) when python3-tango, tango-db, MariaDB or the program is missing.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import tango
except ImportError:
    print("python3-tango is missing (scripts/install-deps tango): skipped")
    sys.exit(77)

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv.pop(1))
DATABASE_SERVER = "/usr/lib/tango/DataBaseds"
DATABASE_SQL = "/usr/share/dbconfig-common/data/tango-db/install/mysql"
MARIADBD = shutil.which("mariadbd") or "/usr/sbin/mariadbd"
for needed in (PROGRAM, DATABASE_SERVER, MARIADBD, shutil.which("mariadb-install-db") or "",
               shutil.which("mariadb") or "", shutil.which("tango_admin") or ""):
    if not os.access(needed, os.X_OK):
        print(f"{needed or 'a MariaDB or Tango tool'} is missing "
              "(scripts/install-deps tango): skipped")
        sys.exit(77)
if not os.path.isfile(DATABASE_SQL):
    print(f"{DATABASE_SQL} is missing (scripts/install-deps tango): skipped")
    sys.exit(77)

PATIENCE = 20.0
DEVICE = "lab/synth/1"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class TangoDatabaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.processes = []
        try:
            cls.start_mariadb()
            cls.start_database_server()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            stop(process)
        cls.folder.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder.name, name)

    @classmethod
    def start(cls, words, log, env=None):
        process = subprocess.Popen(words, stdout=open(cls.path(log), "w"),
                                   stderr=subprocess.STDOUT, env=env)
        cls.processes.append(process)
        return process

    @classmethod
    def log(cls, name):
        with open(cls.path(name)) as text:
            return text.read()

    @classmethod
    def start_mariadb(cls):
        data = cls.path("data")
        user = ["--user=root"] if os.getuid() == 0 else []
        subprocess.run(["mariadb-install-db", "--no-defaults", *user, f"--datadir={data}",
                        "--auth-root-authentication-method=normal", "--skip-test-db"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        cls.sql_port = free_port()
        cls.socket = cls.path("mysql.sock")
        cls.start([MARIADBD, "--no-defaults", *user, f"--datadir={data}",
                   f"--socket={cls.socket}", "--bind-address=127.0.0.1", f"--port={cls.sql_port}",
                   f"--pid-file={cls.path('mariadb.pid')}"], "mariadb.log")
        if not wait_for(lambda: os.path.exists(cls.socket)):
            raise RuntimeError("MariaDB did not start:\n" + cls.log("mariadb.log"))
        cls.sql("CREATE DATABASE tango; CREATE USER tango@'127.0.0.1' IDENTIFIED BY 'tango'; "
                "GRANT ALL ON tango.* TO tango@'127.0.0.1';")
        with open(DATABASE_SQL) as sql:
            subprocess.run(["mariadb", "--no-defaults", "-S", cls.socket, "-u", "root", "tango"],
                           stdin=sql, check=True)

    @classmethod
    def sql(cls, statements):
        subprocess.run(["mariadb", "--no-defaults", "-S", cls.socket, "-u", "root", "-e",
                        statements], check=True)

    @classmethod
    def start_database_server(cls):
        cls.tango_port = free_port()
        cls.env = dict(os.environ, TANGO_HOST=f"127.0.0.1:{cls.tango_port}")
        database_env = dict(cls.env, MYSQL_HOST=f"127.0.0.1:{cls.sql_port}",
                            MYSQL_USER="tango", MYSQL_PASSWORD="tango")
        cls.start([DATABASE_SERVER, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{cls.tango_port}"],
                  "databaseds.log", env=database_env)
        if not wait_for(lambda: "Ready to accept request" in cls.log("databaseds.log")):
            raise RuntimeError("DataBaseds did not start:\n" + cls.log("databaseds.log"))
        os.environ["TANGO_HOST"] = cls.env["TANGO_HOST"]

    def tango_admin(self, *words):
        subprocess.run(["tango_admin", *words], env=self.env, check=True)

    def test_a_registered_server_binds_its_device_by_serial_number(self):
        self.tango_admin("--add-server", "quor-tango/lab", "QuorSynthesizer", DEVICE)
        self.tango_admin("--add-property", DEVICE, "SerialNumber", "10244")
        self.tango_admin("--add-property", DEVICE, "AllowRaw", "true")
        port = free_port()
        server = self.start([PROGRAM, "--simulate=2", "lab", "-ORBendPoint",
                             f"giop:tcp:127.0.0.1:{port}"], "quor-tango.log", env=self.env)
        self.assertTrue(wait_for(lambda: "quor-tango: ready" in self.log("quor-tango.log")),
                        self.log("quor-tango.log"))
        unit = tango.DeviceProxy(DEVICE)
        # The second unit of the bus: the serial number binds the device, not its place.
        self.assertEqual(unit.Serial, "10244")
        self.assertTrue(wait_for(lambda: unit.state() == tango.DevState.ON), unit.status())
        self.assertEqual(unit.Raw("R0001").strip(), "10244")
        self.assertNotIn("Level", unit.get_attribute_list())
        self.assertEqual(tango.Database().get_device_info(DEVICE).ds_full_name, "quor-tango/lab")
        self.assertEqual(stop(server), 0, self.log("quor-tango.log"))


if __name__ == "__main__":
    unittest.main()
