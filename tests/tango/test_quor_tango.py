"""quor-tango seen through PyTango, as a facility's control system sees a synthesizer.

Usage: test_quor_tango.py PATH_TO_QUOR_TANGO [unittest options]

The server runs without a database (-nodb -dlist) on a free loopback port, with simulated units;
SIGUSR1 and SIGUSR2 pull unit 1's cable and plug it back. Exits 77 (skipped) when python3-tango or
the program is missing.
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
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
if not os.access(PROGRAM, os.X_OK):
    print(f"{PROGRAM} was not built (no libtango): skipped")
    sys.exit(77)

DEVICES = ["test/quor/1", "test/quor/2"]
# A Tango client's usual time limit; every wait here ends well before it.
PATIENCE = 10.0


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Server:
    """quor-tango --simulate on a free loopback port, without a database."""

    def __init__(self, extra=()):
        for attempt in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(
                [PROGRAM, "--simulate=2", *extra, "test", "-nodb", "-dlist", ",".join(DEVICES),
                 "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            output = []
            for line in self.process.stdout:
                output.append(line)
                if line.startswith("quor-tango: ready"):
                    threading.Thread(target=self.process.stdout.read, daemon=True).start()
                    return
            self.process.wait()
            # The port was taken between the probe and the server's bind: another one.
            if "address in use" not in "".join(output).lower() or attempt == 4:
                raise RuntimeError("quor-tango did not start:\n" + "".join(output))

    def device(self, name):
        proxy = tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/{name}#dbase=no")
        proxy.set_timeout_millis(int(PATIENCE * 1000))
        return proxy

    def signal(self, number):
        self.process.send_signal(number)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise


class TangoServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        try:
            cls.unit = cls.server.device(DEVICES[0])
            cls.plain = cls.server.device(DEVICES[1])
            cls.recorders = []
            # The device is UNKNOWN until its watcher has heard the unit.
            assert wait_for(lambda: cls.unit.state() != tango.DevState.UNKNOWN), cls.unit.status()
        except BaseException:
            # tearDownClass does not run after a failed setUpClass: no server is left behind.
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        # SIGTERM ends the server through Tango's own shutdown.
        assert cls.server.stop() == 0

    def setUp(self):
        self.unit.Reset()

    def test_identity_and_readings(self):
        self.assertEqual(self.unit.Model, "QUOR-2-20")
        self.assertEqual(self.unit.Serial, "10237")
        self.assertTrue(self.unit.Firmware)
        self.assertEqual(self.plain.Serial, "10244")
        self.assertEqual(self.unit.LockState, "Locked")
        self.assertIsInstance(self.unit.Temperature, float)
        self.assertEqual(self.unit.get_attribute_config("Frequency").unit, "Hz")
        # The demonstration's first unit runs on an external crystal, the next on its own.
        self.assertEqual(self.unit.Reference, "ExtXtal")
        self.assertEqual(self.plain.Reference, "Internal")

    def test_settings_reach_the_unit_and_read_back(self):
        self.unit.Frequency = 4.5e9
        self.assertEqual(self.unit.Frequency, 4.5e9)
        self.unit.Level = -5.5
        self.assertEqual(self.unit.Level, -5.5)
        self.unit.RfOutput = True
        self.assertTrue(self.unit.RfOutput)
        self.assertTrue(wait_for(lambda: self.unit.state() == tango.DevState.ON))
        self.assertIn("4500 MHz", self.unit.status())
        self.unit.Reset()
        self.assertFalse(self.unit.RfOutput)
        self.assertTrue(wait_for(lambda: self.unit.state() == tango.DevState.OFF))
        self.assertEqual(self.unit.Frequency, 2e9)

    def test_limits_are_refused_in_operator_words(self):
        for attribute, value, words in [
                ("Frequency", 20.5e9, "20500 MHz is above this unit's 20000 MHz"),
                ("Frequency", 1e6, "1 MHz is below this unit's 2000 MHz")]:
            with self.subTest(value=value):
                with self.assertRaises(tango.DevFailed) as refused:
                    self.unit.write_attribute(attribute, value)
                self.assertEqual(refused.exception.args[0].reason, "QUOR_Refused")
                self.assertEqual(refused.exception.args[0].desc, words)
                self.assertEqual(self.unit.LastError, words)
        self.assertEqual(self.unit.Frequency, 2e9)
        with self.assertRaises(tango.DevFailed) as refused:
            self.unit.Level = 12.0
        self.assertEqual(refused.exception.args[0].desc,
                         "12 dBm is above this unit's level limit, 10 dBm")

    def test_level_only_on_a_unit_with_the_level_option(self):
        self.assertIn("Level", self.unit.get_attribute_list())
        self.assertNotIn("Level", self.plain.get_attribute_list())

    def test_init_binds_the_unit_again(self):
        self.unit.Frequency = 3.5e9
        self.unit.Init()
        self.assertTrue(wait_for(lambda: self.unit.state() != tango.DevState.UNKNOWN))
        self.assertEqual(self.unit.Frequency, 3.5e9)
        self.assertEqual(self.unit.Serial, "10237")

    def test_commands(self):
        self.assertTrue(self.unit.SelfTest())
        self.assertEqual(list(self.unit.ReadMemory([0, 1])), ["QUOR-2-20", "10237"])
        with self.assertRaises(tango.DevFailed):
            self.unit.ReadMemory([5, 4])
        with self.assertRaises(tango.DevFailed) as refused:
            self.unit.Raw("T")
        self.assertIn("AllowRaw", refused.exception.args[0].desc)

    def test_change_events_are_pushed_to_a_subscriber(self):
        recorder = Recorder()
        ids = self.subscribe(recorder, "Frequency", "RfOutput", "State")
        try:
            self.unit.Frequency = 3.25e9
            self.unit.RfOutput = True
            self.assertTrue(wait_for(lambda: recorder.seen("frequency", 3.25e9)), recorder.values)
            self.assertTrue(wait_for(lambda: recorder.seen("rfoutput", True)), recorder.values)
            self.assertTrue(wait_for(lambda: recorder.seen("state", tango.DevState.ON)),
                            recorder.values)
        finally:
            for event_id in ids:
                self.unit.unsubscribe_event(event_id)

    def test_a_pulled_unit_is_unknown_and_comes_back_by_itself(self):
        recorder = Recorder()
        self.unit.RfOutput = True
        self.assertTrue(wait_for(lambda: self.unit.state() == tango.DevState.ON))
        ids = self.subscribe(recorder, "State")
        try:
            self.server.signal(signal.SIGUSR1)
            self.assertTrue(wait_for(lambda: self.unit.state() == tango.DevState.UNKNOWN))
            self.assertIn("gone", self.unit.status())
            with self.assertRaises(tango.DevFailed) as failed:
                self.unit.Frequency = 3e9
            self.assertEqual(failed.exception.args[0].reason, "QUOR_UnitGone")
            # The other unit goes on.
            self.assertEqual(self.plain.Serial, "10244")
            self.plain.Frequency = 1e9
            self.server.signal(signal.SIGUSR2)
            self.assertTrue(wait_for(lambda: self.unit.state() == tango.DevState.ON),
                            self.unit.status())
            self.unit.Frequency = 3e9
            self.assertEqual(self.unit.Frequency, 3e9)
            self.assertTrue(wait_for(lambda: recorder.seen("state", tango.DevState.UNKNOWN)),
                            recorder.values)
        finally:
            for event_id in ids:
                self.unit.unsubscribe_event(event_id)

    def test_a_sweep_is_started_seen_moving_step_by_step_and_stopped(self):
        self.unit.RfOutput = True
        self.assertTrue(wait_for(lambda: self.unit.state() == tango.DevState.ON))
        recorder = Recorder()
        ids = self.subscribe(recorder, "Frequency", "State", "SweepRunning", "SweepStep")
        try:
            self.unit.StartLinearSweep([2.0e9, 2.3e9, 0.1e9, 0.02])
            self.assertEqual(self.unit.state(), tango.DevState.MOVING)
            self.assertIn("A sweep is running.", self.unit.status())
            self.assertTrue(self.unit.SweepRunning)
            # Every step is a Frequency event, also those between two looks of the watcher.
            for hz in (2.0e9, 2.1e9, 2.2e9, 2.3e9):
                self.assertTrue(wait_for(lambda: recorder.seen("frequency", hz)), recorder.values)
            self.assertTrue(wait_for(lambda: self.unit.SweepPass >= 2))
            with self.assertRaises(tango.DevFailed) as refused:
                self.unit.Frequency = 3e9
            self.assertIn("while a sweep runs", refused.exception.args[0].desc)
            self.unit.StopSweep()
            self.assertEqual(self.unit.state(), tango.DevState.ON)
            self.assertFalse(self.unit.SweepRunning)
            steps = self.unit.SweepStep
            self.assertGreaterEqual(steps, 5)
            self.assertTrue(wait_for(lambda: recorder.seen("state", tango.DevState.MOVING)),
                            recorder.values)
            self.assertTrue(wait_for(lambda: recorder.seen("sweeprunning", False)),
                            recorder.values)
            self.assertTrue(wait_for(lambda: recorder.seen("sweepstep", steps)), recorder.values)
            # Stopped means no more steps: the unit stays on the one it was on.
            frequency = self.unit.Frequency
            time.sleep(0.2)
            self.assertEqual(self.unit.Frequency, frequency)
            self.assertEqual(self.unit.SweepStep, steps)
            self.unit.StartListSweep([0.02, 5e9, 4e9])
            self.assertTrue(wait_for(lambda: recorder.seen("frequency", 5e9)), recorder.values)
            self.assertTrue(wait_for(lambda: recorder.seen("frequency", 4e9)), recorder.values)
            self.unit.StopSweep()
            self.assertEqual(self.unit.state(), tango.DevState.ON)
        finally:
            for event_id in ids:
                self.unit.unsubscribe_event(event_id)

    def test_a_triggered_sweep_sends_one_point_per_trigger(self):
        with self.assertRaises(tango.DevFailed) as refused:
            self.unit.Trigger()
        self.assertIn("no triggered sweep is running", refused.exception.args[0].desc)
        recorder = Recorder()
        ids = self.subscribe(recorder, "Frequency", "SweepStep")
        try:
            self.unit.StartListSweep([0.0, 4e9, 5e9])
            self.assertEqual(self.unit.state(), tango.DevState.MOVING)
            # Armed: nothing goes to the unit before a trigger.
            time.sleep(0.2)
            self.assertEqual(self.unit.Frequency, 2e9)
            self.assertEqual(self.unit.SweepStep, 0)
            for step, hz in enumerate((4e9, 5e9, 4e9), start=1):
                self.unit.Trigger()
                self.assertTrue(wait_for(lambda: recorder.seen("sweepstep", step)),
                                recorder.values)
                self.assertEqual(self.unit.Frequency, hz)
            self.assertTrue(recorder.seen("frequency", 5e9), recorder.values)
            time.sleep(0.2)
            self.assertEqual(self.unit.SweepStep, 3)
            self.unit.StopSweep()
            self.assertNotEqual(self.unit.state(), tango.DevState.MOVING)
        finally:
            for event_id in ids:
                self.unit.unsubscribe_event(event_id)

    def test_a_refused_sweep_says_why_in_operator_words(self):
        for command, numbers, words in [
                ("StartLinearSweep", [2e9, 3e9, 0.0, 0.01],
                 "a step of 0 MHz never reaches the stop frequency"),
                ("StartLinearSweep", [2e9, 25e9, 1e9, 0.01],
                 "25000 MHz is above this unit's 20000 MHz"),
                ("StartListSweep", [0.01, 4e9, 1e9],
                 "point 2 of the list, 1000 MHz, is outside unit 10237's range, "
                 "2000 MHz to 20000 MHz")]:
            with self.subTest(numbers=numbers):
                with self.assertRaises(tango.DevFailed) as refused:
                    self.unit.command_inout(command, numbers)
                self.assertEqual(refused.exception.args[0].reason, "QUOR_Refused")
                self.assertEqual(refused.exception.args[0].desc, words)
                self.assertEqual(self.unit.LastError, words)
                self.assertFalse(self.unit.SweepRunning)
                self.assertNotEqual(self.unit.state(), tango.DevState.MOVING)
        self.assertEqual(self.unit.Frequency, 2e9)

    def test_each_sweep_step_reaches_a_subscriber_in_order(self):
        recorder = Recorder()
        names = ("Frequency", "SweepStep", "SweepPass", "SweepRunning")
        ids = self.subscribe(recorder, *names)
        try:
            # A subscription's first event is the value it found: the sweep's own come after.
            self.assertTrue(wait_for(lambda: all(recorder.count(n.lower()) for n in names)))
            first = {n.lower(): recorder.count(n.lower()) for n in names}
            self.unit.StartListSweep([0.02, 5e9, 4e9, 3e9])
            self.assertTrue(wait_for(lambda: 2 in recorder.since("sweeppass", first)),
                            recorder.values)
            self.unit.StopSweep()
            steps = self.unit.SweepStep
            self.assertGreaterEqual(steps, 4)
            self.assertTrue(wait_for(lambda: steps in recorder.since("sweepstep", first)),
                            recorder.values)
            # Every step once and in order, each told of once its exchange is over, with the
            # frequency it sent.
            counted = [n for n in recorder.since("sweepstep", first) if n > 0]
            self.assertEqual(counted, list(range(1, steps + 1)))
            sent = ([5e9, 4e9, 3e9] * steps)[:steps]
            self.assertEqual(recorder.since("frequency", first)[:steps], sent)
            self.assertIn(False, recorder.since("sweeprunning", first))
        finally:
            for event_id in ids:
                self.unit.unsubscribe_event(event_id)

    def subscribe(self, recorder, *names):
        # PyTango calls back from its own threads: the recorder outlives every subscription.
        self.recorders.append(recorder)
        return [self.unit.subscribe_event(name, tango.EventType.CHANGE_EVENT, recorder)
                for name in names]


class SlowUnitTest(unittest.TestCase):
    """Unit 1 answers each command half a second late from 5 s on (its device has bound it by
    then); unit 2 is unaffected."""

    SLOW_AFTER = 5.0
    FAULTS = f"unit 1: latency 500 ms after {SLOW_AFTER} s\n"

    @classmethod
    def setUpClass(cls):
        cls.script = tempfile.NamedTemporaryFile("w", suffix=".faults", delete=False)
        cls.script.write(cls.FAULTS)
        cls.script.close()
        cls.server = Server(extra=["--simulate-faults", cls.script.name])
        cls.started = time.monotonic()
        try:
            cls.slow = cls.server.device(DEVICES[0])
            cls.other = cls.server.device(DEVICES[1])
            assert wait_for(lambda: cls.slow.state() != tango.DevState.UNKNOWN), cls.slow.status()
            assert wait_for(lambda: cls.other.state() != tango.DevState.UNKNOWN)
        except BaseException:
            cls.server.stop()
            os.unlink(cls.script.name)
            raise

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0
        os.unlink(cls.script.name)

    def test_a_slow_unit_delays_no_other_device(self):
        # A sweep keeps unit 1 busy with one slow step after another once its latency begins.
        self.slow.StartListSweep([0.01, 4e9, 5e9])
        time.sleep(max(0.0, self.started + self.SLOW_AFTER + 0.5 - time.monotonic()))
        try:
            before = self.slow.SweepStep
            for n in range(20):
                self.other.Frequency = 2e9 + n * 1e8
                self.assertEqual(self.other.Frequency, 2e9 + n * 1e8)
            after = self.slow.SweepStep
            # Forty exchanges with unit 2 while unit 1 answered at most a step or two: had the
            # devices shared one link lock, each would have waited for a slow step.
            self.assertLessEqual(after - before, 2)
        finally:
            self.slow.StopSweep()


class Recorder:
    """Every change event's value by attribute name (lower case, as Tango gives it)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.values = {}

    def push_event(self, event):
        if event.err or event.attr_value is None:
            return
        name = event.attr_name.split("#", 1)[0].rsplit("/", 1)[-1].lower()
        with self.lock:
            self.values.setdefault(name, []).append(event.attr_value.value)

    def count(self, name):
        with self.lock:
            return len(self.values.get(name, []))

    def since(self, name, first):
        """The values of name after the first first[name] of them."""
        with self.lock:
            return list(self.values.get(name, [])[first[name]:])

    def seen(self, name, value):
        with self.lock:
            return value in self.values.get(name, [])


if __name__ == "__main__":
    unittest.main()
