"""The PyMeasure driver against `quor --simulate serve`, through VISAAdapter and pyvisa-py.

Usage: test_quor_pymeasure.py [--launcher PROGRAM ARG... --] PATH_TO_QUOR [unittest options]

Exits with 77 (skipped) when PyMeasure or pyvisa-py is missing. With a launcher (scripts/wine-run
and its arguments) quor is a Windows build run under Wine and is stopped with Ctrl+C.
"""

import os
import signal
import subprocess
import sys
import datetime
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.normpath(os.path.join(HERE, ".."))
SOURCE_ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, PACKAGE_ROOT)
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests"))
from quorcommand import quor_command  # noqa: E402

try:
    import pymeasure  # noqa: F401
    import pyvisa_py  # noqa: F401  (the '@py' backend must be there, not only PyVISA)
    from pymeasure.adapters import Adapter, VISAAdapter
except ImportError as missing:
    print(f"skipped: PyMeasure with pyvisa-py is needed ({missing}); scripts/install-deps "
          "installs python3-pymeasure and python3-pyvisa-py", file=sys.stderr)
    sys.exit(77)

from quor_pymeasure import LevelOptionMissing, QuorError, QuorSynthesizer  # noqa: E402
from quor_pymeasure.steplog import StepLogUnreadable, parse_step_log  # noqa: E402

QUOR = []
WINDOWS = False
UNIT1 = "sim:hidraw0"  # QUOR-2-20, 2 to 20 GHz, level control option
UNIT2 = "sim:hidraw1"  # VELD-0.5-6, 0.5 to 6 GHz, no level control


class Server:
    """`quor --simulate serve` on a free loopback port, with its unit command log."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.folder.name, "commands.log")
        self.process = subprocess.Popen(
            QUOR + ["--simulate", "serve", "--listen", "127.0.0.1:0", "--no-portmapper",
                    "--command-log", self.log_path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.process.kill()
            raise RuntimeError("quor serve did not start: " + line + self.process.stderr.read())
        self.port = int(line.rsplit(":", 1)[1])
        self.resource = f"TCPIP::127.0.0.1::{self.port}::SOCKET"

    def commands(self, path):
        """The commands unit `path` received, oldest first."""
        with open(self.log_path) as log:
            fields = (line.rstrip("\n").split("\t") for line in log)
            return [f[2] for f in fields if len(f) == 3 and f[1] == path]

    def stop(self):
        self.process.send_signal(signal.SIGINT if WINDOWS else signal.SIGTERM)
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        self.folder.cleanup()
        return code, errors


class DriverTest(unittest.TestCase):
    """Each test has a server of its own, so the simulated units start fresh."""

    def setUp(self):
        self.server = Server()
        self.adapters = []

    def tearDown(self):
        for adapter in self.adapters:
            adapter.connection.close()
        code, errors = self.server.stop()
        self.assertEqual(code, 0, errors)

    def synth(self, unit=None, timeout_ms=5000):
        adapter = VISAAdapter(self.server.resource, visa_library="@py", read_termination="\n",
                              write_termination="\n", timeout=timeout_ms)
        self.adapters.append(adapter)
        return QuorSynthesizer(adapter, unit=unit)

    def frequency_commands(self, path=UNIT1):
        return [c for c in self.server.commands(path) if c.startswith("F")]

    def output_commands(self, path=UNIT1):
        return [c for c in self.server.commands(path) if c in ("POWERON", "POWEROFF")]

    def wait_for(self, condition, seconds=5.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(0.02)
        return condition()


class IdentityAndUnits(DriverTest):
    def test_each_unit_answers_with_its_own_identity_options_and_limits(self):
        synth = self.synth()
        self.assertEqual(synth.id, "QUOR,QUOR-2-20,10237,V2.14 2019-03-07")
        self.assertEqual(synth.units, {1: "10237", 2: "10244"})
        self.assertEqual((synth.unit, synth.options, synth.frequency_limits),
                         (1, ["LEVEL"], (2e9, 20e9)))
        # The limits and options read for unit 1 must not stand for unit 2's.
        synth.unit = 2
        self.assertEqual(synth.id, "VELD,VELD-0.5-6,10244,V2.14 2019-03-07")
        self.assertEqual((synth.unit, synth.options, synth.frequency_limits),
                         (2, [], (0.5e9, 6e9)))
        synth.frequency = 1e9  # beyond unit 1's range, within unit 2's
        self.assertEqual(synth.frequency, 1e9)
        self.assertEqual(self.synth(unit=2).frequency, 1e9)
        self.assertEqual(self.synth().frequency, 2e9)
        # A resource string in place of the adapter, as PyMeasure's instruments take one.
        by_name = QuorSynthesizer(self.server.resource, unit=2)
        self.adapters.append(by_name.adapter)
        self.assertEqual((by_name.id.split(",")[2], by_name.frequency), ("10244", 1e9))

    def test_a_unit_the_server_does_not_have_is_refused(self):
        synth = self.synth()
        for number in (0, 3, 1.5, "two"):
            with self.subTest(number=number), self.assertRaises(ValueError):
                synth.unit = number
        self.assertEqual(synth.unit, 1)
        self.assertEqual(synth.check_errors(), [])


class Frequency(DriverTest):
    def test_frequency_is_set_in_hz_and_read_back(self):
        synth = self.synth()
        synth.frequency = 3.5e9
        self.assertEqual(synth.frequency, 3.5e9)
        synth.frequency = 19999e6
        self.assertEqual(synth.frequency, 19999e6)
        self.assertEqual(self.frequency_commands()[-2:], ["F3500", "F19999"])
        self.assertEqual(synth.check_errors(), [])

    def test_frequency_beyond_the_units_limits_is_refused_before_it_is_sent(self):
        cases = [(1, 99e9), (1, 1.999e9), (1, 20.001e9), (2, 6.5e9), (2, 0.4e9), (1, float("nan"))]
        for unit, hz in cases:
            with self.subTest(unit=unit, hz=hz):
                synth = self.synth(unit)
                path = UNIT1 if unit == 1 else UNIT2
                before = (self.frequency_commands(path), synth.start_frequency)
                with self.assertRaises(ValueError):
                    synth.frequency = hz
                with self.assertRaises(ValueError):
                    synth.start_frequency = hz
                self.assertEqual((self.frequency_commands(path), synth.start_frequency), before)
                self.assertEqual(synth.check_errors(), [])

    def test_a_frequency_sent_past_the_validator_shows_up_in_check_errors(self):
        synth = self.synth()
        synth.frequency = 3e9
        synth.write(f"FREQ {99e9:.15g}")
        synth.write("FREQ 1")
        errors = synth.check_errors()
        self.assertEqual([code for code, _ in errors], [-222, -222], errors)
        self.assertTrue(errors[0][1].startswith("Data out of range"), errors)
        self.assertIn("9.9E+10", errors[0][1])
        self.assertEqual(synth.check_errors(), [])  # read once, then gone
        self.assertEqual(synth.frequency, 3e9)


class PowerAndOutput(DriverTest):
    def test_power_on_the_unit_with_the_level_option(self):
        synth = self.synth()
        self.assertEqual(synth.power_limits, (-10.0, 10.0))
        synth.power = -3.5
        self.assertEqual(synth.power, -3.5)
        for dbm in (12, -10.5):
            with self.subTest(dbm=dbm), self.assertRaises(ValueError):
                synth.power = dbm
        self.assertEqual(synth.power, -3.5)
        self.assertEqual(synth.check_errors(), [])

    def test_power_is_refused_on_the_unit_without_the_level_option(self):
        synth = self.synth(unit=2)
        with self.assertRaises(LevelOptionMissing):
            synth.power = -3
        with self.assertRaises(LevelOptionMissing):
            synth.power
        with self.assertRaises(LevelOptionMissing):
            synth.power_limits
        self.assertEqual(synth.check_errors(), [])  # nothing was sent
        # Asked all the same, the server refuses it too, and the driver raises with its reason.
        with self.assertRaises(QuorError) as refused:
            synth.values("POW?")
        self.assertEqual([code for code, _ in refused.exception.errors], [-241])
        synth.write("POW -3")
        self.assertEqual([code for code, _ in synth.check_errors()], [-241])

    def test_output_on_and_off(self):
        synth = self.synth()
        synth.output_enabled = False
        self.assertIs(synth.output_enabled, False)
        self.assertEqual(self.output_commands()[-1], "POWEROFF")
        synth.output_enabled = True
        self.assertIs(synth.output_enabled, True)
        self.assertEqual(self.output_commands()[-1], "POWERON")
        for value in ("yes", 2, None):
            with self.subTest(value=value), self.assertRaises(ValueError):
                synth.output_enabled = value
        self.assertIs(synth.output_enabled, True)


class Sweeps(DriverTest):
    def test_linear_sweep_started_and_waited_for(self):
        synth = self.synth()
        synth.reset()
        synth.start_frequency = 2e9
        synth.stop_frequency = 2.5e9
        synth.step_frequency = 100e6
        synth.dwell_time = 0.05
        synth.frequency_mode = "SWE"
        self.assertEqual((synth.sweep_points, synth.dwell_time, synth.frequency_mode),
                         (6, 0.05, "SWE"))
        synth.start_sweep()
        self.assertTrue(synth.sweeping)
        synth.wait_for_sweep()
        self.assertFalse(synth.sweeping)
        self.assertEqual(self.frequency_commands()[-7:],
                         ["F2000", "F2100", "F2200", "F2300", "F2400", "F2500", "F2000"])
        self.assertEqual(synth.check_errors(), [])

    def test_sweep_points_set_the_step(self):
        synth = self.synth()
        synth.start_frequency = 3e9
        synth.stop_frequency = 2e9  # downwards
        synth.sweep_points = 11
        self.assertEqual(synth.step_frequency, 100e6)
        for points in (2.5, 0, "many"):
            with self.subTest(points=points), self.assertRaises(ValueError):
                synth.sweep_points = points
        self.assertEqual(synth.sweep_points, 11)
        with self.assertRaises(ValueError):
            synth.dwell_time = 0.0001
        with self.assertRaises(ValueError):
            synth.frequency_mode = "SWEEP"
        self.assertEqual(synth.check_errors(), [])

    def test_a_wait_without_timeout_outlasts_the_connections_own(self):
        synth = self.synth(timeout_ms=200)
        synth.start_frequency = 2e9
        synth.stop_frequency = 2.5e9
        synth.step_frequency = 50e6
        synth.dwell_time = 0.06  # eleven steps, well over the 200 ms the connection waits
        synth.frequency_mode = "SWE"
        synth.start_sweep()
        synth.wait_for_sweep()
        self.assertFalse(synth.sweeping)
        self.assertEqual(synth.adapter.connection.timeout, 200)
        self.assertEqual(self.frequency_commands()[-2:], ["F2500", "F2000"])

    def test_a_wait_that_times_out_leaves_the_connection_usable_for_abort(self):
        synth = self.synth()
        synth.start_frequency = 2e9
        synth.stop_frequency = 3e9
        synth.step_frequency = 1e6
        synth.dwell_time = 0.01  # about ten seconds for the pass
        synth.frequency_mode = "SWE"
        synth.start_sweep()
        with self.assertRaises(TimeoutError):
            synth.wait_for_sweep(timeout=0.2)
        synth.abort()
        self.assertFalse(synth.sweeping)
        self.assertEqual(synth.frequency_mode, "SWE")  # answers are still in step
        synth.wait_for_sweep(timeout=5)
        self.assertEqual(synth.check_errors(), [])

    def test_list_sweep(self):
        synth = self.synth()
        synth.reset()
        self.assertEqual(synth.list_frequencies, [])
        frequencies = [2.1e9, 2.2e9, 2.3e9, 19.5e9]
        synth.list_frequencies = frequencies
        self.assertEqual(synth.list_frequencies, frequencies)
        for bad in ([2.1e9, 21e9], [], [2.1e9] * 1002):
            with self.subTest(points=len(bad)), self.assertRaises(ValueError):
                synth.list_frequencies = bad
        self.assertEqual(synth.list_frequencies, frequencies)
        synth.dwell_time = 0.02
        synth.frequency_mode = "LIST"
        synth.start_sweep()
        synth.wait_for_sweep(timeout=30)
        self.assertEqual(self.frequency_commands()[-5:],
                         ["F2100", "F2200", "F2300", "F19500", "F2000"])
        self.assertEqual(synth.check_errors(), [])

    def test_abort_ends_continuous_passes(self):
        synth = self.synth(unit=2)
        synth.start_frequency = 0.5e9
        synth.stop_frequency = 0.6e9
        synth.step_frequency = 1e6
        synth.dwell_time = 0.002
        synth.frequency_mode = "SWE"
        synth.continuous = True
        self.assertIs(synth.continuous, True)
        count = len(self.server.commands(UNIT2))
        self.assertTrue(self.wait_for(lambda: len(self.server.commands(UNIT2)) > count + 10))
        self.assertTrue(synth.sweeping)
        synth.abort()
        self.assertFalse(synth.sweeping)
        self.assertIs(synth.continuous, False)
        stopped = len(self.server.commands(UNIT2))
        time.sleep(0.1)
        self.assertEqual(len(self.server.commands(UNIT2)), stopped)
        self.assertEqual(synth.check_errors(), [])

    def test_start_sweep_in_cw_mode_is_refused_by_the_server(self):
        synth = self.synth()
        synth.reset()
        synth.start_sweep()
        self.assertEqual([code for code, _ in synth.check_errors()], [-221])
        self.assertFalse(synth.sweeping)


class StateAndErrors(DriverTest):
    def test_reset_and_clear(self):
        synth = self.synth()
        synth.frequency = 3e9
        synth.output_enabled = True
        synth.list_frequencies = [2.5e9]
        synth.frequency_mode = "LIST"
        synth.write("FREQ 1")
        synth.reset()
        self.assertEqual((synth.frequency, synth.output_enabled, synth.frequency_mode,
                          synth.list_frequencies), (2e9, False, "CW", []))
        synth.clear()
        self.assertEqual(synth.check_errors(), [])

    def test_example_sweeps_and_says_what_it_did(self):
        example = os.path.join(SOURCE_ROOT, "examples", "pymeasure_sweep.py")
        environment = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
        done = subprocess.run(
            [sys.executable, example, "--resource", self.server.resource, "--start", "2e9",
             "--stop", "2.3e9", "--step", "1e8", "--dwell", "0.01"],
            capture_output=True, text=True, timeout=60, env=environment)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("QUOR,QUOR-2-20,10237", done.stdout)
        self.assertIn("4 points from 2000000000 Hz to 2300000000 Hz", done.stdout)
        self.assertEqual(self.frequency_commands()[-5:],
                         ["F2000", "F2100", "F2200", "F2300", "F2000"])
        self.assertEqual(self.output_commands()[-1], "POWEROFF")

        sent = self.server.commands(UNIT1)
        refused = subprocess.run(
            [sys.executable, example, "--resource", self.server.resource, "--stop", "25e9"],
            capture_output=True, text=True, timeout=60, env=environment)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertEqual(refused.stderr.count("\n"), 1, refused.stderr)
        self.assertIn("2.5e+10 is not in range", refused.stderr)
        self.assertNotIn("POWERON", self.server.commands(UNIT1)[len(sent):])


class TriggeredLists(DriverTest):
    def unit_commands(self, path=UNIT1):
        return [c for c in self.server.commands(path) if c[0] in "FL"]

    def test_a_bus_triggered_list_pass_steps_once_per_trigger_with_each_points_level(self):
        synth = self.synth()
        synth.reset()
        points = [(2.1e9, -1.0), (2.2e9, -2.5), (19.5e9, 3.0)]
        synth.list_frequencies = [hz for hz, _ in points]
        synth.list_powers = [dbm for _, dbm in points]
        synth.list_dwell_times = [0.5]  # a bus pass asks none: a timed step would show
        self.assertEqual((synth.list_powers, synth.list_dwell_times), ([-1.0, -2.5, 3.0], [0.5]))
        synth.frequency_mode = "LIST"
        synth.trigger_on_bus()
        self.assertEqual(synth.trigger_source, "BUS")
        synth.clear_step_log()
        before = len(self.unit_commands())
        synth.start_sweep()  # arms the pass and sends nothing
        self.assertTrue(synth.sweeping)
        self.assertEqual(len(self.unit_commands()), before)
        triggered = []
        for hz, dbm in points:
            sent = datetime.datetime.now(datetime.timezone.utc)
            synth.trigger()
            answered = datetime.datetime.now(datetime.timezone.utc)
            triggered.append((sent, answered))
            # One point a trigger, its level first, and the step logged when trigger() returns.
            self.assertEqual(self.unit_commands()[before:][-2:], [f"L{dbm:g}", f"F{hz / 1e6:g}"])
            self.assertEqual(synth.step_log(1)[0][:4], (len(triggered) - 1, 0, hz, dbm))
        self.assertEqual(len(self.unit_commands()), before + 2 * len(points))
        self.assertFalse(synth.sweeping)  # the reply to the last point ended the pass
        synth.wait_for_sweep(timeout=5)

        log = synth.step_log()
        self.assertEqual(synth.step_log_count, len(points))
        self.assertEqual([(s.index, s.pass_number, s.frequency, s.power) for s in log],
                         [(k, 0, hz, dbm) for k, (hz, dbm) in enumerate(points)])
        for step, (sent, answered) in zip(log, triggered):
            with self.subTest(index=step.index):
                self.assertLessEqual(sent, step.sent_wall)
                self.assertLessEqual(step.sent_wall, step.received_wall)
                self.assertLessEqual(step.received_wall, answered)
                self.assertLessEqual(step.sent_monotonic, step.received_monotonic)
                self.assertEqual(step.dwell_asked, 0.0)
                self.assertIsInstance(step.late, bool)
        self.assertEqual(log[0].dwell_achieved, 0.0)
        self.assertLess(log[0].received_monotonic, log[1].sent_monotonic)
        if not WINDOWS:  # the server's monotonic clock is Python's there
            self.assertLessEqual(log[-1].received_monotonic, time.monotonic())
        # The pass is over: one trigger more is ignored, and says so.
        with self.assertRaises(QuorError) as ignored:
            synth.trigger()
        self.assertEqual([code for code, _ in ignored.exception.errors], [-211])
        self.assertEqual(len(self.unit_commands()), before + 2 * len(points))
        self.assertEqual(synth.check_errors(), [])

    def test_a_timed_list_logs_each_points_own_dwell(self):
        synth = self.synth(unit=2)
        synth.reset()
        synth.list_frequencies = [0.6e9, 0.7e9, 0.8e9]
        synth.list_dwell_times = [0.002, 0.03, 0.004]
        self.assertEqual(synth.list_dwell_times, [0.002, 0.03, 0.004])
        self.assertEqual(synth.trigger_source, "IMM")
        synth.frequency_mode = "LIST"
        synth.clear_step_log()
        synth.start_sweep()
        synth.wait_for_sweep(timeout=10)
        log = synth.step_log()
        self.assertEqual([(s.frequency, s.power, s.dwell_asked) for s in log],
                         [(0.6e9, None, 0.0), (0.7e9, None, 0.002), (0.8e9, None, 0.03)])
        self.assertEqual(synth.check_errors(), [])

    def test_refusals_are_raised(self):
        synth = self.synth(unit=2)
        sent = len(self.unit_commands(UNIT2))
        # Without the level control option there are no levels to list.
        with self.assertRaises(LevelOptionMissing):
            synth.list_powers = [-3.0]
        with self.assertRaises(LevelOptionMissing):
            synth.list_powers
        with self.assertRaises(QuorError) as refused:
            synth.values("LIST:POW?")
        self.assertEqual([code for code, _ in refused.exception.errors], [-241])
        # A trigger with no sweep armed: none at all, and one not yet armed by INIT.
        for source in ("IMM", "BUS"):
            with self.subTest(source=source):
                synth.trigger_source = source
                with self.assertRaises(QuorError) as ignored:
                    synth.trigger()
                self.assertEqual([code for code, _ in ignored.exception.errors], [-211])
        self.assertEqual(self.unit_commands(UNIT2)[sent:], [])
        # Values beyond what the server takes never leave the driver.
        for dwells in ([0.0005], [], [0.01] * 1002, [4000]):
            with self.subTest(dwells=len(dwells)), self.assertRaises(ValueError):
                synth.list_dwell_times = dwells
        for bad in (lambda: setattr(synth, "trigger_source", "EXT"),
                    lambda: setattr(synth, "list_type", "RAND"),
                    lambda: synth.step_log(0), lambda: synth.step_log(5000)):
            with self.assertRaises(ValueError):
                bad()
        self.assertEqual(synth.check_errors(), [])
        self.assertEqual(self.synth().list_powers, [])  # unit 1 has the option, and no list

    def test_the_lock_state_comes_from_the_unit(self):
        synth = self.synth()
        self.assertEqual((synth.questionable_condition, synth.locked),
                         (0, {"yig": True, "reference": True}))
        synth.frequency_mode = "SWE"
        synth.dwell_time = 0.01
        synth.start_sweep()
        self.assertEqual(synth.operation_condition & 8, 8)
        synth.wait_for_sweep(timeout=30)
        self.assertEqual(synth.operation_condition & 8, 0)
        self.assertEqual(synth.operation_events & 8, 8)  # latched when the sweep started
        self.assertEqual(synth.operation_events, 0)  # and cleared by reading it


class ScriptedAdapter(Adapter):
    """Answers queries from a script, as a server that misbehaves would."""

    def __init__(self, answers):
        super().__init__()
        self.answers = answers

    def write(self, command):
        pass

    def ask(self, command):
        return self.answers(command)


class HostileAnswers(unittest.TestCase):
    def test_error_messages_with_commas_and_quotes_are_read_whole(self):
        queue = ['-222,"list point 3: a, b ""c"""', "-350,Queue overflow", '0,"No error"']
        synth = QuorSynthesizer(ScriptedAdapter(lambda command: queue.pop(0)))
        self.assertEqual(synth.check_errors(),
                         [(-222, 'list point 3: a, b "c"'), (-350, "Queue overflow")])

    def test_a_server_that_never_empties_its_queue_does_not_hold_check_errors(self):
        synth = QuorSynthesizer(ScriptedAdapter(lambda command: '-100,"Command error"'))
        self.assertEqual(len(synth.check_errors()), 64)

    def test_the_unit_catalog_is_read_whole_or_refused(self):
        readable = [
            ('"10237",1,"10244",2', {1: "10237", 2: "10244"}),
            ('"10,2""37" , 4', {4: '10,2"37'}),
            ("", {}),
        ]
        for answer, catalog in readable:
            with self.subTest(answer=answer):
                synth = QuorSynthesizer(ScriptedAdapter(lambda command: answer))
                self.assertEqual(synth.units, catalog)
        for answer in ('"10237"', '"10237",1 "10244",2', "10237,1", '"10237",x', "9.91E37"):
            with self.subTest(answer=answer), self.assertRaises(QuorError):
                QuorSynthesizer(ScriptedAdapter(lambda command: answer)).units

    def test_options_the_server_could_not_read_raise(self):
        answers = {"*OPT?": "9.91E37", "SYST:ERR?": '-240,"Hardware error;unit 1 is gone"'}
        synth = QuorSynthesizer(ScriptedAdapter(lambda command: answers.pop(command, '0,""')))
        with self.assertRaises(QuorError) as failed:
            synth.has_level_option
        self.assertEqual(failed.exception.errors, [(-240, "Hardware error;unit 1 is gone")])

    def test_unreadable_error_answers_raise(self):
        for answer in ("", "garbage", "-222", "9.91E37"):
            with self.subTest(answer=answer), self.assertRaises(QuorError):
                QuorSynthesizer(ScriptedAdapter(lambda command: answer)).check_errors()

    def test_lock_bits_are_read_from_the_questionable_condition(self):
        for condition, locked in ((0, (True, True)), (32, (False, True)), (512, (True, False)),
                                  (544 | 8, (False, False))):
            with self.subTest(condition=condition):
                synth = QuorSynthesizer(ScriptedAdapter(lambda command: str(condition)))
                self.assertEqual(tuple(synth.locked.values()), locked)

    def test_the_step_log_is_read_whole_or_refused(self):
        step = ("3,1,2.2E+09,9.91E+37,10000001,10001002,1767225600000000,1767225600001001,"
                "20000,21500,1")
        steps = parse_step_log("1," + step)
        self.assertEqual(steps[0][:4], (3, 1, 2.2e9, None))
        self.assertEqual(steps[0][4:6], (10.000001, 10.001002))
        self.assertEqual(steps[0].received_wall,
                         datetime.datetime(2026, 1, 1, 0, 0, 0, 1001, datetime.timezone.utc))
        self.assertEqual(steps[0][8:], (0.02, 0.0215, True))
        self.assertEqual(parse_step_log("0"), [])
        fields = step.split(",")

        def replaced(place, value):
            return "1," + ",".join(fields[:place] + [value] + fields[place + 1:])

        unreadable = ["", "9.91E37", "2," + step, "1," + step + ",0", "0,1", "x," + step,
                      "4097", replaced(0, "-1"), replaced(2, "inf"), replaced(2, "nan"),
                      replaced(3, "loud"), replaced(5, "1e6"), replaced(6, "9" * 30),
                      replaced(10, "2"), replaced(0, "\u0663")]
        for answer in unreadable:
            with self.subTest(answer=answer[:40]), self.assertRaises(StepLogUnreadable):
                parse_step_log(answer)
        answers = {"SWE:LOG? 2": "2," + step, "SYST:ERR?": '0,"No error"'}
        with self.assertRaises(QuorError):
            QuorSynthesizer(ScriptedAdapter(lambda command: answers[command])).step_log(2)


if __name__ == "__main__":
    QUOR = quor_command(__doc__)
    WINDOWS = QUOR[-1].lower().endswith(".exe")
    unittest.main()
