#!/usr/bin/python3
"""Figures of quor-tango with simulated units, through PyTango, without a database.

Usage: tango_bench.py PATH_TO_QUOR_TANGO [--writes N] [--events N]

- attribute write to the unit's command: from just before a client's write_attribute of
  Frequency to the moment the set-frequency command went to the unit, as the server's own
  command log stamps it, for writes 50 ms apart (the device idle) and 2 ms apart (each write
  after the look at the unit its last one started) (--command-log; the server says where the log's times begin on the
  monotonic clock, which this script reads too); the whole write_attribute call beside it.
- the same for writes to one device while the other device's unit answers each command 500 ms
  late and sweeps (--simulate-faults): the other unit should cost this one nothing.
- event latency: a second client process writes Frequency; from the command log's stamp of that
  command (the unit's change) to this process's change event callback for the new value.
- memory: the server's VmRSS and VmHWM with --simulate=32 and 32 devices, once every device has
  heard its unit, against one unit and one device.

Prints one line per figure ("write to unit command (us): median M p99 P max X"), the way
bench/run reads figures. Exits 77 when python3-tango is missing. Loopback only.
"""

import argparse
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

try:
    import tango
except ImportError:
    print("python3-tango is missing (scripts/install-deps tango): skipped")
    sys.exit(77)

PATIENCE = 20.0


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def summary(values):
    return (f"median {statistics.median(values):.0f} p99 {percentile(values, 0.99):.0f} "
            f"max {max(values):.0f}")


class Server:
    """quor-tango --simulate=N with a command log, N devices, on a free loopback port."""

    def __init__(self, program, units, log=None, faults=None):
        self.devices = [f"bench/quor/{k + 1}" for k in range(units)]
        self.port = free_port()
        arguments = [program, f"--simulate={units}"]
        if log:
            arguments += ["--command-log", log]
        if faults:
            arguments += ["--simulate-faults", faults]
        arguments += ["bench", "-nodb", "-dlist", ",".join(self.devices),
                      "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.log_began = None
        output = []
        for line in self.process.stdout:
            output.append(line)
            began = re.search(r"command log .* from ([0-9.]+) s on the monotonic clock", line)
            if began:
                self.log_began = float(began.group(1))
            if line.startswith("quor-tango: ready"):
                threading.Thread(target=self.process.stdout.read, daemon=True).start()
                return
        self.process.wait()
        raise RuntimeError("quor-tango did not start:\n" + "".join(output))

    def address(self, name):
        return f"tango://127.0.0.1:{self.port}/{name}#dbase=no"

    def device(self, name):
        proxy = tango.DeviceProxy(self.address(name))
        proxy.set_timeout_millis(int(PATIENCE * 1000))
        return proxy

    def wait_until_answering(self, proxy):
        deadline = time.monotonic() + PATIENCE
        while proxy.state() == tango.DevState.UNKNOWN:
            if time.monotonic() > deadline:
                raise RuntimeError(proxy.status())
            time.sleep(0.05)

    def memory_kib(self):
        figures = {}
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                name, _, value = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    figures[name] = int(value.split()[0])
        return figures

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def logged_commands(path, began):
    """Each set-frequency command of the log: (MHz text, monotonic seconds), in order."""
    commands = []
    with open(path) as log:
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 3 and fields[2].startswith("F"):
                commands.append((fields[2][1:], began + float(fields[0])))
    return commands


def mhz_text(hz):
    mhz = hz / 1e6
    return str(int(mhz)) if mhz == int(mhz) else repr(mhz)


def stamps_of(commands, wanted):
    """The first logged time of each wanted MHz text."""
    first = {}
    for text, stamp in commands:
        first.setdefault(text, stamp)
    return [first.get(text) for text in wanted]


# Unit 1 answers every command half a second late once its device has bound it, and sweeps: its
# unit's exchanges never stop.
SLOW_UNIT_AFTER = 4.0
SLOW_UNIT = f"unit 1: latency 500 ms after {SLOW_UNIT_AFTER} s\n"


def measure_writes(program, count, pause, what, beside_slow_unit=False):
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "commands.log")
        faults = None
        if beside_slow_unit:
            faults = os.path.join(folder, "slow.faults")
            with open(faults, "w") as script:
                script.write(SLOW_UNIT)
        server = Server(program, 2, log, faults)
        started = time.monotonic()
        try:
            unit = server.device(server.devices[1 if beside_slow_unit else 0])
            server.wait_until_answering(unit)
            if beside_slow_unit:
                slow = server.device(server.devices[0])
                server.wait_until_answering(slow)
                slow.command_inout("StartListSweep", [0.01, 4e9, 5e9])
                time.sleep(max(0.0, started + SLOW_UNIT_AFTER + 0.5 - time.monotonic()))
            # Each write a frequency of its own, so its command is found in the log.
            frequencies = [2.5e9 + k * 1e6 for k in range(count)]
            starts, calls = [], []
            for hz in frequencies:
                started = time.monotonic()
                unit.write_attribute("Frequency", hz)
                ended = time.monotonic()
                starts.append(started)
                calls.append((ended - started) * 1e6)
                time.sleep(pause)
        finally:
            server.stop()
        stamps = stamps_of(logged_commands(log, server.log_began),
                           [mhz_text(hz) for hz in frequencies])
    toCommand = [(stamp - start) * 1e6 for stamp, start in zip(stamps, starts) if stamp]
    print(f"writes {what}: {count}, commands found in the log: {len(toCommand)}")
    print(f"write to unit command {what} (us): {summary(toCommand)}")
    print(f"write_attribute call {what} (us): {summary(calls)}")


WRITER = """
import sys, time, tango
proxy = tango.DeviceProxy(sys.argv[1])
for k in range(int(sys.argv[2])):
    proxy.write_attribute("Frequency", 3.0e9 + k * 1e6)
    time.sleep(0.05)
"""


class Arrivals:
    """When each value of a change event first arrived, on the monotonic clock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.first = {}

    def push_event(self, event):
        arrived = time.monotonic()
        if event.err or event.attr_value is None:
            return
        with self.lock:
            self.first.setdefault(event.attr_value.value, arrived)


RECEIVERS = []


def measure_events(program, count):
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "commands.log")
        server = Server(program, 2, log)
        arrivals = Arrivals()
        # PyTango calls back from its own threads: the receiver outlives the subscription.
        RECEIVERS.append(arrivals)
        try:
            unit = server.device(server.devices[0])
            server.wait_until_answering(unit)
            subscription = unit.subscribe_event("Frequency", tango.EventType.CHANGE_EVENT,
                                                arrivals)
            subprocess.run([sys.executable, "-c", WRITER, server.address(server.devices[0]),
                            str(count)], check=True, timeout=PATIENCE + count)
            time.sleep(1.5)
            unit.unsubscribe_event(subscription)
        finally:
            server.stop()
        frequencies = [3.0e9 + k * 1e6 for k in range(count)]
        stamps = stamps_of(logged_commands(log, server.log_began),
                           [mhz_text(hz) for hz in frequencies])
    latencies = []
    with arrivals.lock:
        for hz, stamp in zip(frequencies, stamps):
            if stamp and hz in arrivals.first:
                latencies.append((arrivals.first[hz] - stamp) * 1e3)
    print(f"events: {count} writes by another client, events matched: {len(latencies)}")
    print(f"unit change to subscriber callback (ms): median {statistics.median(latencies):.2f} "
          f"p99 {percentile(latencies, 0.99):.2f} max {max(latencies):.2f}")


def measure_memory(program):
    figures = {}
    for units in (1, 32):
        server = Server(program, units)
        try:
            for name in server.devices:
                server.wait_until_answering(server.device(name))
            # A few looks of every watcher, so what a device holds while it runs is in.
            time.sleep(3)
            figures[units] = server.memory_kib()
        finally:
            server.stop()
    for units, memory in figures.items():
        print(f"server memory with {units} units and {units} devices (MB): "
              f"VmRSS {memory['VmRSS'] / 1024:.1f} VmHWM {memory['VmHWM'] / 1024:.1f}")
    per = (figures[32]["VmRSS"] - figures[1]["VmRSS"]) / 31 / 1024
    print(f"server memory per further unit and device (MB): {per:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--writes", type=int, default=1000)
    # Debian 12's PyTango crashes in unsubscribe_event once its keep-alive thread has renewed a
    # subscription without a database (after 10 s): the writes end well before that.
    parser.add_argument("--events", type=int, default=150)
    arguments = parser.parse_args()
    program = os.path.abspath(arguments.program)
    if not os.access(program, os.X_OK):
        print(f"{program} was not built (no libtango): skipped")
        sys.exit(77)
    # Each write wakes the device's watcher, whose look (five exchanges) the next write waits
    # for when it comes within a few milliseconds: both figures.
    measure_writes(program, arguments.writes, 0.05, "50 ms apart")
    measure_writes(program, arguments.writes, 0.002, "2 ms apart")
    # The other device's unit holds its own exchanges only: the same figures as idle.
    measure_writes(program, arguments.writes // 5, 0.05, "beside a slow unit's sweep",
                   beside_slow_unit=True)
    measure_events(program, arguments.events)
    measure_memory(program)


if __name__ == "__main__":
    main()
