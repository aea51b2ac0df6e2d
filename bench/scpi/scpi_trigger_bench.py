#!/usr/bin/env python3
"""Bus-triggered steps through `quor serve`, timed at the units. Each figure on one line:

- `quor serve` on the stand-in libhidapi-hidraw.so.0 (bench/desktop/benchunit.cpp, 1 ms replies),
  so every exchange goes through the real hidapi calls and the unit stamps each command it is
  written and each reply taken by CLOCK_MONOTONIC, the clock of this script's time.monotonic_ns()
  and of the server's step log. A bus-triggered list with INIT:CONT ON is stepped by *TRG, and
  in the same run, turn about, a bare exchange DIAG:RAW? "T" is sent: from the client's send to
  the unit's command, and the client's round trip, median and p99 of both.
- The step log (SWE:LOG?) of those steps against the unit's own stamps: its "sent" against the
  unit's write, its "received" against the unit's read, median and max error.
- `quor sweep --step-on-stdin` on the same stand-in unit: from the line written to quor's
  standard input to the unit's command, median and p99, beside the unit's own exchange (its
  write to its read) in the same run.
- Two simulated units (`quor --simulate serve --command-log`), each armed for bus triggers:
  stepped by one *TRG of a connection whose trigger group names both (TRIG:GRO 1,2), and, for
  comparison, by a *TRG of each unit's own connection sent back to back: the spread between the
  two units' commands of each step.

Usage: scpi_trigger_bench.py PATH_TO_QUOR STAND_IN_HIDAPI_FOLDER [TRIGGERS]
"""

import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TRIGGERS = 300  # fit one SWE:LOG? answer
LIST_POINTS = 50


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


class Server:
    def __init__(self, words, env=None):
        self.process = subprocess.Popen(
            words + ["--listen", "127.0.0.1:0", "--no-portmapper", "--no-vxi11"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, **(env or {})))
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.process.kill()
            raise RuntimeError("quor serve did not start: " + line + self.process.stderr.read())
        self.port = int(line.rsplit(":", 1)[1])

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()


class Client:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def send(self, line):
        self.socket.sendall(line.encode() + b"\n")

    def receive(self):
        while b"\n" not in self.buffer:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise RuntimeError("the server closed the connection")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode()

    def query(self, line):
        self.send(line)
        return self.receive()

    def check(self, line):
        error = self.query(line + ";:SYST:ERR?")
        if not error.startswith("0,"):
            raise RuntimeError(f"{line}: {error}")


def arm(client, first_mhz):
    points = ",".join(f"{first_mhz + k}E6" for k in range(LIST_POINTS))
    client.check("*RST;:SWE:LOG:CLE")
    client.check(f"LIST:FREQ {points};:FREQ:MODE LIST;:TRIG:SOUR BUS;:INIT:CONT ON")


def unit_events(path):
    """The stand-in unit's events: [(kind, ns, command)], oldest first."""
    events = []
    with open(path) as log:
        for line in log:
            words = line.rstrip("\n").split(" ", 2)
            if len(words) >= 2 and words[0] in ("w", "r"):
                events.append((words[0], int(words[1]), words[2] if len(words) > 2 else ""))
    return events


def through_hidapi(quor, hidapi, triggers):
    folder = tempfile.TemporaryDirectory()
    unit_log = os.path.join(folder.name, "unit.log")
    server = Server([quor, "serve"], {"LD_LIBRARY_PATH": hidapi, "QUOR_BENCH_UNIT_LOG": unit_log,
                                      "QUOR_BENCH_UNIT_LATENCY_US": "1000"})
    try:
        client = Client(server.port)
        arm(client, 2000)
        began = len(unit_events(unit_log))
        sent = {"trigger": [], "raw": []}
        round_trip = {"trigger": [], "raw": []}
        for k in range(2 * triggers):
            kind = "trigger" if k % 2 == 0 else "raw"
            line = "*TRG;:SWE:LOG:COUN?" if kind == "trigger" else 'DIAG:RAW? "T"'
            time.sleep(0.005)
            t0 = time.monotonic_ns()
            client.send(line)
            client.receive()
            round_trip[kind].append((time.monotonic_ns() - t0) / 1e6)
            sent[kind].append(t0)
        answer = client.query(f"SWE:LOG? {triggers}").split(",")
        client.check("INIT:CONT OFF;:ABOR")
        errors = client.query("SYST:ERR:COUN?")
    finally:
        server.stop()
    events = unit_events(unit_log)[began:]
    folder.cleanup()

    # The unit's write and read of each command the run sent, in order.
    exchanges = {"trigger": [], "raw": []}
    for k, (kind, ns, command) in enumerate(events):
        if kind != "w" or not (command.startswith("F") or command == "T"):
            continue
        read = next((e[1] for e in events[k + 1:] if e[0] == "r"), None)
        exchanges["trigger" if command.startswith("F") else "raw"].append((ns, read))
    to_unit = {}
    for kind in sent:
        if len(exchanges[kind]) != len(sent[kind]):
            raise RuntimeError(f"{len(sent[kind])} {kind} commands sent, "
                               f"{len(exchanges[kind])} reached the unit")
        to_unit[kind] = [(w - t0) / 1e3 for t0, (w, _) in zip(sent[kind], exchanges[kind])]

    count = int(answer[0])
    steps = [answer[1 + 11 * k:12 + 11 * k] for k in range(count)]
    if count != triggers:
        raise RuntimeError(f"the step log answered {count} steps of {triggers}")
    sent_error = [int(s[4]) - w / 1e3 for s, (w, _) in zip(steps, exchanges["trigger"])]
    received_error = [int(s[5]) - r / 1e3 for s, (_, r) in zip(steps, exchanges["trigger"])]
    late = sum(int(s[10]) for s in steps)
    for kind, name in (("trigger", "*TRG"), ("raw", 'DIAG:RAW? "T"')):
        print(f"{name} send to the unit's command (us): median "
              f"{statistics.median(to_unit[kind]):.1f} p99 {percentile(to_unit[kind], 0.99):.1f}"
              f" over {len(to_unit[kind])}")
    for kind, name in (("trigger", "*TRG;:SWE:LOG:COUN?"), ("raw", 'DIAG:RAW? "T"')):
        print(f"{name} round trip (ms): median {statistics.median(round_trip[kind]):.3f}"
              f" p99 {percentile(round_trip[kind], 0.99):.3f}")
    for name, error in (("sent", sent_error), ("received", received_error)):
        absolute = [abs(e) for e in error]
        print(f"step log {name} against the unit's own stamp (us): median error "
              f"{statistics.median(error):.1f} max {max(absolute):.1f} over {len(error)} steps")
    print(f"triggered steps logged late: {late} of {count}; errors queued: {errors}")


def step_on_stdin(quor, hidapi, steps):
    folder = tempfile.TemporaryDirectory()
    unit_log = os.path.join(folder.name, "unit.log")
    process = subprocess.Popen(
        [quor, "sweep", "--start", "2000", "--stop", str(2000 + steps), "--step", "1",
         "--step-on-stdin"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, LD_LIBRARY_PATH=hidapi, QUOR_BENCH_UNIT_LOG=unit_log,
                 QUOR_BENCH_UNIT_LATENCY_US="1000"))
    written = []
    try:
        for _ in range(steps):
            time.sleep(0.005)
            written.append(time.monotonic_ns())
            process.stdin.write("\n")
            process.stdin.flush()
            if not process.stdout.readline():
                raise RuntimeError("quor ended early: " + process.stderr.read())
        process.stdin.close()
        process.wait(timeout=10)
    finally:
        if process.poll() is None:
            process.kill()
    events = unit_events(unit_log)
    folder.cleanup()
    frequency = [(k, ns) for k, (kind, ns, command) in enumerate(events)
                 if kind == "w" and command.startswith("F")]
    # The sweep's own commands after the discovery's reads: the last `steps` frequency commands.
    frequency = frequency[-steps:]
    if len(frequency) != steps:
        raise RuntimeError(f"{steps} lines written, {len(frequency)} steps reached the unit")
    to_unit = [(ns - t0) / 1e3 for t0, (_, ns) in zip(written, frequency)]
    exchange = []
    for k, ns in frequency:
        read = next((e[1] for e in events[k + 1:] if e[0] == "r"), None)
        if read is not None:
            exchange.append((read - ns) / 1e3)
    print(f"line on quor's stdin to the unit's command (us): median "
          f"{statistics.median(to_unit):.1f} p99 {percentile(to_unit, 0.99):.1f} over {steps}")
    print(f"the unit's own exchange, write to read (us): median "
          f"{statistics.median(exchange):.1f} p99 {percentile(exchange, 0.99):.1f}")


def two_units(quor, triggers):
    folder = tempfile.TemporaryDirectory()
    command_log = os.path.join(folder.name, "commands.log")
    server = Server([quor, "--simulate", "serve", "--command-log", command_log])
    try:
        first, second = Client(server.port), Client(server.port)
        second.check("INST:NSEL 2")
        spreads = {}
        for way in ("group", "connections"):
            arm(first, 2000)
            arm(second, 1000)
            first.check("TRIG:GRO 1,2" if way == "group" else "TRIG:GRO NONE")
            with open(command_log) as log:
                began = len(log.readlines())
            for _ in range(triggers):
                time.sleep(0.005)
                if way == "group":
                    first.query("*TRG;:SWE:LOG:COUN?")
                else:
                    first.send("*TRG;:SWE:LOG:COUN?")
                    second.send("*TRG;:SWE:LOG:COUN?")
                    first.receive()
                    second.receive()
            for client in (first, second):
                client.check("INIT:CONT OFF;:ABOR")
            stamps = {"sim:hidraw0": [], "sim:hidraw1": []}
            with open(command_log) as log:
                for line in log.readlines()[began:]:
                    fields = line.rstrip("\n").split("\t")
                    if len(fields) == 3 and fields[1] in stamps and fields[2].startswith("F"):
                        stamps[fields[1]].append(float(fields[0]))
            if not len(stamps["sim:hidraw0"]) == len(stamps["sim:hidraw1"]) == triggers:
                raise RuntimeError(f"{triggers} triggers a unit ({way}), the units took "
                                   f"{[len(s) for s in stamps.values()]}")
            spreads[way] = [abs(b - a) * 1e6
                            for a, b in zip(stamps["sim:hidraw0"], stamps["sim:hidraw1"])]
    finally:
        server.stop()
        folder.cleanup()
    for way, words in (("group", "one *TRG of a group of both"),
                       ("connections", "*TRG back to back on two connections")):
        spread = spreads[way]
        print(f"two units, {words}, spread (us): median "
              f"{statistics.median(spread):.1f} p99 {percentile(spread, 0.99):.1f} "
              f"max {max(spread):.1f} over {len(spread)}")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    quor, hidapi = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    triggers = int(sys.argv[3]) if len(sys.argv) == 4 else TRIGGERS
    through_hidapi(quor, hidapi, triggers)
    step_on_stdin(quor, hidapi, triggers)
    two_units(quor, triggers)


if __name__ == "__main__":
    main()
