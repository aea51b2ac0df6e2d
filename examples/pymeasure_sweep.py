#!/usr/bin/env python3
"""A linear sweep through PyMeasure: the driver in python/ over `quor serve`'s raw socket. Sets the
sweep up, runs one pass, waits for it and prints what it did.

    quor --simulate serve &
    PYTHONPATH=python python3 examples/pymeasure_sweep.py --start 2e9 --stop 3e9 --step 1e8
"""

import argparse
import sys
import time

from pymeasure.adapters import VISAAdapter
from pyvisa.errors import VisaIOError

from quor_pymeasure import QuorError, QuorSynthesizer


def sweep(args):
    adapter = VISAAdapter(args.resource, visa_library="@py", read_termination="\n",
                          write_termination="\n", timeout=5000)
    synth = QuorSynthesizer(adapter, unit=args.unit)
    print(f"unit {synth.unit}: {synth.id}")
    synth.reset()  # sweep ended, RF output off
    synth.clear()
    synth.start_frequency = args.start
    synth.stop_frequency = args.stop
    synth.step_frequency = args.step
    synth.dwell_time = args.dwell
    synth.frequency_mode = "SWE"
    print(f"sweep of {synth.sweep_points} points from {synth.start_frequency:.0f} Hz to "
          f"{synth.stop_frequency:.0f} Hz, step {synth.step_frequency:.0f} Hz, "
          f"{synth.dwell_time:g} s on each")

    synth.output_enabled = True
    began = time.monotonic()
    synth.start_sweep()
    synth.wait_for_sweep()
    took = time.monotonic() - began
    synth.output_enabled = False
    print(f"swept in {took:.3f} s; unit left at {synth.frequency:.0f} Hz, RF output off")

    errors = synth.check_errors()
    for code, message in errors:
        print(f"error {code}: {message}", file=sys.stderr)
    adapter.connection.close()
    return 1 if errors else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET")
    parser.add_argument("--unit", type=int, default=1, help="unit number (INST:CAT? lists them)")
    parser.add_argument("--start", type=float, default=2e9, help="Hz")
    parser.add_argument("--stop", type=float, default=3e9, help="Hz")
    parser.add_argument("--step", type=float, default=1e8, help="Hz")
    parser.add_argument("--dwell", type=float, default=0.02, help="seconds on each step")
    args = parser.parse_args()

    try:
        sys.exit(sweep(args))
    except ValueError as refused:  # a setting beyond the unit's limits, an unknown unit
        sys.exit(f"pymeasure_sweep: {refused}")
    except (OSError, VisaIOError, QuorError) as failed:
        sys.exit(f"pymeasure_sweep: {args.resource}: {failed}")


if __name__ == "__main__":
    main()
