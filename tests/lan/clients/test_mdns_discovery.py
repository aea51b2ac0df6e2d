"""quor serve's mDNS/DNS-SD announcement seen by clients nobody here wrote: avahi-browse and
lxi-tools' `lxi discover -m`, on another host.

Usage: test_mdns_discovery.py PATH_TO_LXI PATH_TO_QUOR [unittest options]

Multicast never leaves network namespaces of the test's own. The test runs itself again in new
network, mount and UTS namespaces (unshare): the server's host. A child holds a second set, the
browser's host; a veth pair joins the two (loopback carries no mDNS). Each host has a private
tmpfs on /run and a D-Bus system bus and an avahi-daemon of its own there, with configurations of
the test's; the server's host also has an rpcbind of its own. Everything ends with the test.
Where namespaces cannot be made (no privilege) it is skipped (exit 77).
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
INSIDE = "QUOR_MDNS_NAMESPACE"
SERVER_ADDRESS = "10.77.0.1"  # the server's end of the veth pair
BROWSER_ADDRESS = "10.77.0.2"

LXI = ""
QUOR = ""
NETWORK = None

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name={host}
use-ipv4=yes
use-ipv6=no
allow-interfaces={interface}
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
"""


def program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def enter_namespace():
    """Runs this script again inside new namespaces; returns its exit code."""
    needed = ["unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "rpcbind",
              "nsenter"]
    missing = [name for name in needed if not program(name)]
    if missing:
        print("skipped: " + ", ".join(missing) + " missing (scripts/install-deps installs them)")
        return SKIP
    unshare = program("unshare")
    namespaces = ["--net", "--mount", "--uts", "--propagation", "private"]
    probe = subprocess.run([unshare] + namespaces + ["true"], capture_output=True)
    prefix = [unshare] + namespaces
    if probe.returncode != 0:
        # Without root, a user namespace may still allow it.
        prefix = [unshare, "--map-root-user"] + namespaces
        probe = subprocess.run(prefix + ["true"], capture_output=True)
        if probe.returncode != 0:
            print("skipped: no network namespace can be made here: " + probe.stderr.decode())
            return SKIP
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(prefix + [sys.executable] + sys.argv, env=env).returncode


def wait_for(path, process, what):
    end = time.monotonic() + 10
    while not os.path.exists(path):
        if time.monotonic() > end or process.poll() is not None:
            process.kill()
            raise RuntimeError(what + " did not start: " + process.communicate()[1].decode())
        time.sleep(0.02)


class Host:
    """One side of the veth pair: its interface, and a D-Bus system bus and avahi-daemon of its
    own under its own /run. `enter` runs a command on this side (empty: the test's own side);
    `root` is where this side's files are seen from the test."""

    def __init__(self, name, interface, address, enter, root):
        self.enter, self.root, self.processes = enter, root, []
        ip = program("ip")
        self.run([ip, "link", "set", "lo", "up"])
        self.run([ip, "addr", "add", address + "/24", "dev", interface])
        self.run([ip, "link", "set", interface, "multicast", "on", "up"])
        self.run(["hostname", name])
        os.makedirs(root + "/run/dbus", exist_ok=True)
        with open(root + "/run/bus.conf", "w") as f:
            f.write(BUS_CONFIG)
        with open(root + "/run/avahi-daemon.conf", "w") as f:
            f.write(AVAHI_CONFIG.format(host=name, interface=interface))
        self.start([program("dbus-daemon"), "--config-file=/run/bus.conf", "--nofork",
                    "--nopidfile"], "/run/dbus/system_bus_socket", "dbus-daemon")
        self.start([program("avahi-daemon"), "--file=/run/avahi-daemon.conf", "--no-drop-root",
                    "--no-chroot", "--no-rlimits", "--no-proc-title"],
                   "/run/avahi-daemon/socket", "avahi-daemon")

    def run(self, command, check=True, **options):
        return subprocess.run(self.enter + command, check=check, **options)

    def start(self, command, ready, what):
        process = subprocess.Popen(self.enter + command, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.processes.append(process)
        wait_for(self.root + ready, process, what)

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Network:
    """The server's host in the test's own namespaces, the browser's in those of a child that
    holds them (its /run seen through /proc/PID/root), joined by a veth pair."""

    def __init__(self):
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/run/dbus/system_bus_socket"
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
        ip = program("ip")
        subprocess.run([ip, "link", "add", "qveth0", "type", "veth", "peer", "name", "qveth1"],
                       check=True)
        self.holder = subprocess.Popen(
            [program("unshare"), "--net", "--mount", "--uts", "--propagation", "private", "sh",
             "-c", "mount -t tmpfs tmpfs /run && touch /run/ready && exec sleep 100000"],
            stderr=subprocess.PIPE)
        self.server = self.browser = None
        try:
            root = f"/proc/{self.holder.pid}/root"
            wait_for(root + "/run/ready", self.holder, "the browser's namespaces")
            subprocess.run([ip, "link", "set", "qveth1", "netns", str(self.holder.pid)],
                           check=True)
            enter = [program("nsenter"), "-t", str(self.holder.pid), "--net", "--mount", "--uts",
                     "--"]
            self.browser = Host("quor-browser", "qveth1", BROWSER_ADDRESS, enter, root)
            self.server = Host("quor-server", "qveth0", SERVER_ADDRESS, [], "")
            self.server.start([program("rpcbind"), "-f"], "/run/rpcbind.sock", "rpcbind")
        except BaseException:
            self.close()
            raise

    def close(self):
        for host in (self.server, self.browser):
            if host:
                host.close()
        self.holder.kill()
        self.holder.wait()


class Server:
    """`quor --simulate serve` listening on the veth pair's server end: announced by default."""

    def __init__(self, *options, address=SERVER_ADDRESS):
        self.address = address
        self.process = subprocess.Popen(
            [QUOR, "--simulate", "serve", "--listen", address + ":0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        raw = self.process.stdout.readline()
        vxi11 = self.process.stdout.readline()
        if not raw.startswith("listening on ") or not vxi11.startswith("vxi-11 on "):
            self.process.kill()
            raise RuntimeError("quor serve did not start: " + raw + vxi11 +
                               self.process.stderr.read())
        self.raw_port = int(raw.rsplit(":", 1)[1])
        if "--http" in options:
            web = self.process.stdout.readline()
            if not web.startswith("web page on http://"):
                self.process.kill()
                raise RuntimeError("no web page: " + web + self.process.stderr.read())
            self.web_port = int(web.strip().rstrip("/").rsplit(":", 1)[1])

    def raw_query(self, line):
        with socket.create_connection((self.address, self.raw_port), timeout=5) as raw:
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


def unescape(text):
    """avahi-browse -p writes a name's dots and backslashes as "\\." and "\\\\", other
    characters as "\\DDD" (decimal)."""
    out, i = bytearray(), 0
    raw = text.encode()
    while i < len(raw):
        digits = raw[i + 1:i + 4]
        if raw[i] == ord("\\") and len(digits) == 3 and digits.isdigit():
            out.append(int(digits))
            i += 4
        elif raw[i] == ord("\\") and i + 1 < len(raw):
            out.append(raw[i + 1])
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return out.decode()


def browse(service_type):
    """What the browser's host resolves of a type: {instance: (port, txt items, address)}."""
    done = NETWORK.browser.run([program("avahi-browse"), "-rpt", service_type],
                               capture_output=True, text=True, timeout=30)
    found = {}
    for line in done.stdout.splitlines():
        fields = line.split(";")
        # =;interface;protocol;name;type;domain;host;address;port;txt
        if fields[0] != "=" or len(fields) < 10:
            continue
        txt = [item.strip('"') for item in ";".join(fields[9:]).split('" "')]
        found[unescape(fields[3])] = (int(fields[8]), txt, fields[7])
    return found


def browse_until(service_type, ready, before_each=lambda: None):
    """Browses until `ready(found)` holds (the browser's cache follows the network's records)."""
    end = time.monotonic() + 20
    before_each()
    found = browse(service_type)
    while not ready(found) and time.monotonic() < end:
        time.sleep(0.2)
        before_each()
        found = browse(service_type)
    return found


UNIT_1 = "QUOR-2-20 10237"
UNIT_2 = "VELD-0.5-6 10244"


def lxi_scpi(*arguments):
    """`lxi scpi` on the browser's host: the answer's text."""
    done = NETWORK.browser.run([LXI, "scpi", "-t", "5", *arguments], check=False,
                               capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError("lxi scpi failed: " + done.stdout + done.stderr)
    return done.stdout.strip()


def serves(server, *names):
    """A browse's readiness: each name resolved to the server's port (an earlier server's record
    may linger in the browser's cache for a moment after its goodbye)."""
    return lambda found: all(found.get(name, (None,))[0] == server.raw_port for name in names)


class MdnsDiscovery(unittest.TestCase):
    def tearDown(self):
        if getattr(self, "server", None):
            code, errors = self.server.stop()
            self.assertEqual(code, 0, errors)
            # A server that stops withdraws what it announced.
            self.assertEqual(browse_until("_scpi-raw._tcp", lambda found: not found), {})

    def test_browsers_find_the_unit_each_record_leads_to_and_a_pulled_unit_goes(self):
        self.server = Server()
        found = browse_until("_scpi-raw._tcp", serves(self.server, UNIT_1))
        # Each instance followed from the browser's host leads to the unit its name and TXT
        # record give: one instance, the unit a client reaches (unit 2 under its own name led to
        # unit 1).
        for name, (port, txt, address) in found.items():
            answer = lxi_scpi("-a", address, "-p", str(port), "-r", "*IDN?").split(",")
            self.assertIn("SerialNumber=" + answer[2], txt, name)
            self.assertTrue(name.endswith(" " + answer[2]), name)
        self.assertEqual(list(found), [UNIT_1], found)
        port, txt, address = found[UNIT_1]
        self.assertEqual(port, self.server.raw_port)
        self.assertEqual(address, SERVER_ADDRESS)
        for item in ("txtvers=1", "Manufacturer=QUOR", "Model=QUOR-2-20", "SerialNumber=10237",
                     "FirmwareVersion=V2.14 2019-03-07"):
            self.assertIn(item, txt)
        # Followed from the browser's host, raw socket and VXI-11 alike, the record leads to the
        # unit it names.
        identity = "QUOR,QUOR-2-20,10237,V2.14 2019-03-07"
        self.assertEqual(lxi_scpi("-a", address, "-p", str(port), "-r", "*IDN?"), identity)
        # VXI-11 clients ask the portmapper, which the server told its core channel.
        vxi11 = browse_until("_vxi-11._tcp", lambda f: UNIT_1 in f)
        self.assertEqual(list(vxi11), [UNIT_1], vxi11)
        self.assertEqual(vxi11[UNIT_1][2], SERVER_ADDRESS)
        self.assertEqual(vxi11[UNIT_1][0], 111)
        self.assertIn("SerialNumber=10237", vxi11[UNIT_1][1])
        self.assertEqual(lxi_scpi("-a", vxi11[UNIT_1][2], "*IDN?"), identity)
        # No web page is served: no LXI or HTTP record sends a browser to the SCPI socket.
        self.assertEqual(browse("_lxi._tcp"), {})
        self.assertEqual(browse("_http._tcp"), {})

        listing = NETWORK.browser.run([LXI, "discover", "-m", "-t", "3"], check=False,
                                      capture_output=True, text=True, timeout=30)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        # Each service a "Found" line naming the instance and address, then its port.
        services = set()
        lines = [line.strip() for line in listing.stdout.splitlines()]
        for found, service in zip(lines, lines[1:]):
            if found.startswith("Found "):
                services.add((found, service))
        found = f'Found "{UNIT_1}" on address {SERVER_ADDRESS}'
        self.assertIn((found, f"scpi-raw service on port {self.server.raw_port}"), services,
                      listing.stdout)
        self.assertIn((found, "vxi-11 service on port 111"), services, listing.stdout)
        self.assertNotIn(UNIT_2, listing.stdout)

        # Unit 1's cable pulled; the next look for units (INST:REFR) withdraws it.
        def refresh():
            self.server.raw_query("INST:REFR;*OPC?")

        self.server.process.send_signal(signal.SIGUSR1)
        found = browse_until("_scpi-raw._tcp", lambda f: UNIT_1 not in f, refresh)
        self.assertNotIn(UNIT_1, found)
        self.assertNotIn(UNIT_2, found)  # not in unit 1's place: its clients reach unit 1
        # Plugged back, announced again.
        self.server.process.send_signal(signal.SIGUSR2)
        found = browse_until("_scpi-raw._tcp", serves(self.server, UNIT_1), refresh)
        self.assertIn(UNIT_1, found)

    def test_a_web_page_served_beyond_loopback_is_announced_as_lxi_and_http(self):
        self.server = Server("--http", SERVER_ADDRESS + ":0")
        for service in ("_lxi._tcp", "_http._tcp"):
            found = browse_until(service, lambda f: UNIT_1 in f)
            self.assertEqual(list(found), [UNIT_1], service)
            self.assertEqual(found[UNIT_1][0], self.server.web_port, service)
            self.assertIn("SerialNumber=10237", found[UNIT_1][1])

    def test_two_servers_on_one_host_keep_their_units_apart(self):
        # The same demo units twice: the second server's names collide and take Avahi's next.
        self.server = Server()
        other = Server()
        try:
            ports = {self.server.raw_port, other.raw_port}
            found = browse_until("_scpi-raw._tcp", lambda f: len(f) == 2 and
                                 {port for port, _, _ in f.values()} == ports)
            self.assertEqual(len(found), 2, found)
            self.assertEqual({port for port, _, _ in found.values()}, ports)
            self.assertIn(UNIT_1, found)
            self.assertTrue(any(name.startswith(UNIT_1 + " #") for name in found), found)
        finally:
            code, errors = other.stop()
            self.assertEqual(code, 0, errors)

    def test_announced_beyond_loopback_unless_told_or_on_loopback_when_asked(self):
        quiet = [Server("--no-mdns"), Server(address="127.0.0.1")]
        try:
            # Started after the quiet ones: once its units are seen, theirs would have been.
            self.server = Server("--mdns", address="127.0.0.1")
            found = browse_until("_scpi-raw._tcp", serves(self.server, UNIT_1))
            self.assertEqual({port for port, _, _ in found.values()}, {self.server.raw_port},
                             found)
        finally:
            for server in quiet:
                code, errors = server.stop()
                self.assertEqual(code, 0, errors)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    if os.environ.get(INSIDE) != "1":
        sys.exit(enter_namespace())
    LXI, QUOR = sys.argv[1], os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    NETWORK = Network()
    try:
        result = unittest.main(exit=False).result
    finally:
        NETWORK.close()
    sys.exit(0 if result.wasSuccessful() else 1)
