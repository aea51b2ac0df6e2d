#!/usr/bin/env python3
"""A frequency-response style loop over `quor serve`: step the synthesizer through a band and,
at each point, let it settle and read back what a measurement needs (here the unit's own
frequency, lock state and temperature; a real set-up reads its power meter or receiver there).
Prints CSV on standard output.

    quor --simulate serve &
    python3 examples/frequency_response.py --start 2e9 --stop 3e9 --points 11
"""

import argparse
import sys
import time

import pyvisa


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET")
    parser.add_argument("--unit", type=int, default=1, help="unit number (INST:CAT? lists them)")
    parser.add_argument("--start", type=float, default=2e9, help="Hz")
    parser.add_argument("--stop", type=float, default=3e9, help="Hz")
    parser.add_argument("--points", type=int, default=11)
    parser.add_argument("--settle", type=float, default=0.02, help="seconds at each point")
    args = parser.parse_args()
    if args.points < 2:
        parser.error("--points needs at least 2")

    synth = pyvisa.ResourceManager("@py").open_resource(
        args.resource, read_termination="\n", write_termination="\n", timeout=5000)
    synth.write(f"INST:NSEL {args.unit}")
    synth.write("*RST")  # sweep ended, RF output off
    synth.write("*CLS")
    print("#", synth.query("*IDN?"), file=sys.stderr)

    print("set_hz,read_hz,pll_unlocked_bits,temperature_c")
    step = (args.stop - args.start) / (args.points - 1)
    synth.write(f"FREQ {args.start:.0f}")
    synth.write("OUTP ON")
    for k in range(args.points):
        hz = args.start + k * step
        synth.write(f"FREQ {hz:.0f}")
        time.sleep(args.settle)
        read, condition, temperature = synth.query(
            "FREQ?;:STAT:QUES:COND?;:DIAG:TEMP?").split(";")
        print(f"{hz:.0f},{float(read):.0f},{condition},{temperature}")
    synth.write("OUTP OFF")

    error = synth.query("SYST:ERR?")
    synth.close()
    if not error.startswith("0,"):
        sys.exit(f"the instrument reported: {error}")


if __name__ == "__main__":
    main()
