#!/usr/bin/env python3
"""Lines measurements up with the synthesizer's step log, in plain PyVISA over `quor serve`.

Arms a bus-triggered list sweep, triggers each point and takes measurements after each trigger
(here simulated: a timestamp and a reading of a made-up cable loss at the frequency the
synthesizer is on; a real set-up reads its power meter or receiver there). Then it reads the
unit's step log (SWE:LOG?) and pairs each measurement with the step whose reply came last
before it: the step the unit was on when the reading was taken, whatever the script believed.
Prints the pairs as CSV on standard output.

The times compared are the wall clock's (microseconds since 1970) by default, so the script may
run on another machine than the server, as far as the two clocks agree; with --clock monotonic,
on the server's own machine (Linux), the server's monotonic clock, which no clock setting moves.

    quor --simulate serve &
    python3 examples/steplog_alignment.py --start 2e9 --stop 3e9 --points 11 --level -5
    python3 examples/steplog_alignment.py --resource TCPIP::127.0.0.1::inst1::INSTR
"""

import argparse
import bisect
import re
import sys
import time

import pyvisa

# A VXI-11 resource names its instrument, and so its unit: instN is unit N+1, inst_SERIAL the
# unit of that serial number; without a name VISA means inst0.
INSTR_RESOURCE = re.compile(r"^TCPIP\d*::[^:]+(?:::(?P<name>[^:]+))?::INSTR$", re.IGNORECASE)
NUMBERED = re.compile(r"^inst(\d+)$", re.IGNORECASE)
FIELDS_PER_STEP = 11
NOT_A_NUMBER = 9.91e37


class InstrumentError(Exception):
    pass


def resource_unit(resource):
    """The instrument name the resource chooses its unit by, or None (a raw socket)."""
    match = INSTR_RESOURCE.match(resource)
    if not match:
        return None
    return match.group("name") or "inst0"


def check(synth, command):
    """Sends a command and stops at the error it left, if any. The error query rides on the
    command's own line: one exchange, so a trigger's measurement follows it without waiting for
    a second round trip."""
    error = synth.query(f"{command};:SYST:ERR?")
    if error.startswith("0,"):
        return
    if is_not_a_number(error):  # the line stopped before its query: the reason is queued
        error = synth.query("SYST:ERR?")
    raise InstrumentError(f"{command}: the instrument reported {error}")


def is_not_a_number(text):
    try:
        return abs(float(text) - NOT_A_NUMBER) < 1e31
    except ValueError:
        return False


def cable_loss_db(hz):
    """The simulated measurement: a cable losing 0.5 dB per GHz after a 1 dB connector."""
    return -1.0 - 0.5 * hz / 1e9


def now_us(clock):
    if clock == "monotonic":
        return time.monotonic_ns() // 1000
    return time.time_ns() // 1000


def read_step_log(synth, count):
    """The last `count` steps as dicts, oldest first."""
    answer = synth.query(f"SWE:LOG? {count}").strip()
    values = answer.split(",")
    try:
        announced = int(values[0])
    except ValueError:
        raise InstrumentError(f"SWE:LOG? answered {answer[:60]!r}") from None
    if announced < 0 or len(values) != 1 + announced * FIELDS_PER_STEP:
        raise InstrumentError(f"SWE:LOG? announced {announced} steps and sent "
                              f"{len(values) - 1} values ({FIELDS_PER_STEP} a step)")
    steps = []
    for k in range(announced):
        f = values[1 + k * FIELDS_PER_STEP:1 + (k + 1) * FIELDS_PER_STEP]
        try:
            level = float(f[3])
            steps.append({
                "index": int(f[0]), "hz": float(f[2]),
                "dbm": None if is_not_a_number(f[3]) else level,
                "monotonic": int(f[5]), "wall": int(f[7]),
            })
        except ValueError:
            raise InstrumentError(f"SWE:LOG? step {k + 1} is unreadable: {f}") from None
    return steps


def pair(measurements, steps, clock):
    """Each measurement with the step whose reply came last before it (None before any)."""
    key = "monotonic" if clock == "monotonic" else "wall"
    steps = sorted(steps, key=lambda s: s[key])
    replies = [s[key] for s in steps]
    paired = []
    for taken, reading in measurements:
        place = bisect.bisect_right(replies, taken)
        paired.append((taken, reading, steps[place - 1] if place else None))
    return paired


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET",
                        help="the VISA resource of quor serve: its raw socket "
                             "(TCPIP::HOST::5025::SOCKET, the default on this machine) or a unit's "
                             "VXI-11 instrument (TCPIP::HOST::inst0::INSTR for unit 1, "
                             "TCPIP::HOST::inst_SERIAL::INSTR by serial number), which names the "
                             "unit itself")
    parser.add_argument("--unit", type=int,
                        help="unit number on a raw socket (INST:CAT? lists them; default 1)")
    parser.add_argument("--start", type=float, default=2e9, help="Hz")
    parser.add_argument("--stop", type=float, default=3e9, help="Hz")
    parser.add_argument("--points", type=int, default=11, help="2 to 400")
    parser.add_argument("--level", type=float,
                        help="dBm sent with each point (units with the level control option)")
    parser.add_argument("--readings", type=int, default=2, help="measurements after each trigger")
    parser.add_argument("--settle", type=float, default=0.005,
                        help="seconds from a trigger's answer to the first measurement")
    parser.add_argument("--clock", choices=("wall", "monotonic"), default="wall",
                        help="the clock measurements and steps are compared by")
    args = parser.parse_args()
    if not 2 <= args.points <= 400:  # the steps of one pass fit one SWE:LOG? answer
        parser.error("--points takes 2 to 400")
    if args.readings < 1:
        parser.error("--readings needs at least 1")
    named = resource_unit(args.resource)
    if named is not None and args.unit is not None:
        numbered = NUMBERED.match(named)
        if not numbered or int(numbered.group(1)) + 1 != args.unit:
            parser.error(f"the resource names its unit ({named}); leave out --unit")
    if named is None and args.unit is None:
        args.unit = 1
    args.choose_unit = named is None
    return args


def measure(synth, args):
    if args.choose_unit:
        synth.write(f"INST:NSEL {args.unit}")
        if synth.query("INST:NSEL?").strip() != str(args.unit):
            raise InstrumentError(f"no unit {args.unit} here: INST:CAT? lists "
                                  f"{synth.query('INST:CAT?')}")
    synth.write("*CLS")
    check(synth, "*RST")  # sweep ended, lists empty, trigger source IMM, RF output off
    print("#", synth.query("*IDN?"), file=sys.stderr)

    step = (args.stop - args.start) / (args.points - 1)
    points = [args.start + k * step for k in range(args.points)]
    check(synth, "LIST:FREQ " + ",".join(f"{hz:.0f}" for hz in points))
    if args.level is not None:
        check(synth, f"LIST:POW {args.level:g}")
    check(synth, "FREQ:MODE LIST;:TRIG:SOUR BUS")
    check(synth, "SWE:LOG:CLE")
    check(synth, "OUTP ON")
    measurements = []
    try:
        check(synth, "INIT")  # armed: nothing is sent until the first trigger
        for hz in points:
            # *TRG answers once the unit has answered the point's command.
            check(synth, "*TRG")
            time.sleep(args.settle)
            for _ in range(args.readings):
                measurements.append((now_us(args.clock), cable_loss_db(hz)))
    finally:
        synth.write("OUTP OFF")
    steps = read_step_log(synth, args.points)
    if len(steps) != args.points:
        raise InstrumentError(f"the step log holds {len(steps)} steps of {args.points} triggered")

    print("measured_us,reading_db,step,step_hz,step_dbm,reply_us,after_reply_ms")
    unpaired = 0
    for taken, reading, paired in pair(measurements, steps, args.clock):
        if paired is None:
            unpaired += 1
            print(f"{taken},{reading:.3f},,,,,")
            continue
        replied = paired["monotonic" if args.clock == "monotonic" else "wall"]
        level = "" if paired["dbm"] is None else f"{paired['dbm']:g}"
        print(f"{taken},{reading:.3f},{paired['index']},{paired['hz']:.0f},{level},{replied},"
              f"{(taken - replied) / 1000:.3f}")
    error = synth.query("SYST:ERR?")
    if not error.startswith("0,"):
        raise InstrumentError(f"the instrument reported {error}")
    if unpaired:
        raise InstrumentError(f"{unpaired} measurements came before any step's reply: the "
                              "clocks of this machine and the server's disagree")


def main():
    args = parse_arguments()
    synth = pyvisa.ResourceManager("@py").open_resource(
        args.resource, read_termination="\n", write_termination="\n", timeout=5000)
    try:
        measure(synth, args)
    except InstrumentError as error:
        sys.exit(str(error))
    finally:
        synth.close()


if __name__ == "__main__":
    main()
