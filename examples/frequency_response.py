#!/usr/bin/env python3
"""A frequency-response style loop over `quor serve`: step the synthesizer through a band and,
at each point, let it settle and read back what a measurement needs (here the unit's own
frequency, lock state and temperature; a real set-up reads its power meter or receiver there).
Prints CSV on standard output.

Every setting is followed by a look at the instrument's error queue: the first error stops the
run with its message (exit status 1), before a row of wrong data is printed.

    quor --simulate serve &
    python3 examples/frequency_response.py --start 2e9 --stop 3e9 --points 11
    python3 examples/frequency_response.py --resource TCPIP::127.0.0.1::inst1::INSTR
"""

import argparse
import re
import sys
import time

import pyvisa

# A VXI-11 resource names its instrument, and so its unit: instN is unit N+1, inst_SERIAL the
# unit of that serial number; without a name VISA means inst0.
INSTR_RESOURCE = re.compile(r"^TCPIP\d*::[^:]+(?:::(?P<name>[^:]+))?::INSTR$", re.IGNORECASE)
NUMBERED = re.compile(r"^inst(\d+)$", re.IGNORECASE)


class InstrumentError(Exception):
    pass


def resource_unit(resource):
    """The instrument name the resource chooses its unit by, or None (a raw socket)."""
    match = INSTR_RESOURCE.match(resource)
    if not match:
        return None
    return match.group("name") or "inst0"


def check(synth, command):
    """Sends a setting and stops at the error it left, if any."""
    synth.write(command)
    error = synth.query("SYST:ERR?")
    if not error.startswith("0,"):
        raise InstrumentError(f"{command}: the instrument reported {error}")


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
    parser.add_argument("--points", type=int, default=11)
    parser.add_argument("--settle", type=float, default=0.02, help="seconds at each point")
    args = parser.parse_args()
    if args.points < 2:
        parser.error("--points needs at least 2")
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
        # Read back rather than taken from the queue, which may hold another client's error.
        synth.write(f"INST:NSEL {args.unit}")
        if synth.query("INST:NSEL?").strip() != str(args.unit):
            raise InstrumentError(f"no unit {args.unit} here: INST:CAT? lists "
                                  f"{synth.query('INST:CAT?')}")
    synth.write("*CLS")
    check(synth, "*RST")  # sweep ended, RF output off
    print("#", synth.query("*IDN?"), file=sys.stderr)

    print("set_hz,read_hz,pll_unlocked_bits,temperature_c")
    step = (args.stop - args.start) / (args.points - 1)
    check(synth, f"FREQ {args.start:.0f}")
    check(synth, "OUTP ON")
    try:
        for k in range(args.points):
            hz = args.start + k * step
            check(synth, f"FREQ {hz:.0f}")
            time.sleep(args.settle)
            read, condition, temperature = synth.query(
                "FREQ?;:STAT:QUES:COND?;:DIAG:TEMP?").split(";")
            print(f"{hz:.0f},{float(read):.0f},{condition},{temperature}", flush=True)
    finally:
        synth.write("OUTP OFF")
    error = synth.query("SYST:ERR?")
    if not error.startswith("0,"):
        raise InstrumentError(f"the instrument reported {error}")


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
