"""The synthesizer units of `quor serve` as a PyMeasure instrument."""

import logging
import math
import re
import time

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set, strict_range

from .steplog import MAX_LOGGED_STEPS, StepLogUnreadable, parse_step_log

log = logging.getLogger(__name__)
log.addHandler(logging.NullHandler())

# SCPI's "not a number": the server answers it to a query it cannot answer and queues the reason.
NOT_A_NUMBER = 9.91e37
# The server's queue holds 32 entries and an overflow; a server that never reports "0" must not
# hold check_errors in its loop.
MAX_ERRORS_READ = 64
MAX_LIST_POINTS = 1001
SWEEPING_BIT = 8  # STATus:OPERation bit 3
YIG_UNLOCKED_BIT = 32  # STATus:QUEStionable bit 5
REFERENCE_UNLOCKED_BIT = 512  # STATus:QUEStionable bit 9
TRIGGER_IGNORED = -211
# INST:CAT:FULL? answers "serial",number pairs; a serial is a quoted string with "" for a quote.
CATALOG_ENTRY = re.compile(r'\s*"((?:[^"]|"")*)"\s*,\s*(\d+)\s*')


class QuorError(Exception):
    """A query the server could not answer or a trigger it ignored, with the errors it queued
    for it as (code, message), or an answer in a form that cannot be read (code None, the answer
    in the message)."""

    def __init__(self, command, errors, what="was not answered"):
        self.command = command
        self.errors = errors
        reasons = "; ".join(message if code is None else f"{code}, {message}"
                            for code, message in errors)
        super().__init__(f"{command!r} {what}: {reasons or 'no reason queued'}")


class LevelOptionMissing(Exception):
    """The addressed unit has no level control option, so it has no power setting."""


def _is_not_a_number(value):
    try:
        return math.isclose(float(value), NOT_A_NUMBER, rel_tol=1e-6)
    except (TypeError, ValueError):
        return False


def _boolean(value):
    if isinstance(value, str) or value not in (True, False):
        raise ValueError(f"{value!r} is neither True nor False")
    return 1 if value else 0


def _number(value):
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{value!r} is not a number") from None


def _whole(value):
    number = _number(value)
    if isinstance(value, bool) or not math.isfinite(number) or number != int(number):
        raise ValueError(f"{value!r} is not a whole number")
    return int(number)


def _within_unit_limits(control, limits_of, convert=_number, needs_level=False):
    """`control` (a property made by Instrument.control) with its setting checked against the
    limits the addressed unit gives, which differ from unit to unit and so cannot be written into
    the class as PyMeasure's `values`."""

    def fget(self):
        if needs_level:
            self._require_level_option()
        return control.fget(self)

    def fset(self, value):
        if needs_level:
            self._require_level_option()
        control.fset(self, strict_range(convert(value), self._limits(limits_of)))

    return property(fget, fset, doc=control.fget.__doc__)


def _float_answer(value):
    return float(value)


class QuorSynthesizer(Instrument):
    """A unit of `quor serve` over its raw SCPI socket.

    .. code-block:: python

        from pymeasure.adapters import VISAAdapter
        from quor_pymeasure import QuorSynthesizer

        adapter = VISAAdapter("TCPIP::127.0.0.1::5025::SOCKET", visa_library="@py",
                              read_termination="\\n", write_termination="\\n")
        synth = QuorSynthesizer(adapter)
        synth.frequency = 4.5e9
        synth.output_enabled = True

    A resource string in place of the adapter opens a VISAAdapter with the line-feed terminations
    the server uses. `unit` chooses the unit this connection addresses (the first by default).
    Frequencies are in Hz, levels in dBm, times in seconds. Settings beyond the addressed unit's
    limits raise ValueError before anything is sent; errors the server queues are read with
    check_errors(), and a query the server cannot answer raises QuorError with its reasons.
    """

    def __init__(self, adapter, unit=None, **kwargs):
        if isinstance(adapter, str):
            kwargs.setdefault("visa_library", "@py")
            kwargs.setdefault("read_termination", "\n")
            kwargs.setdefault("write_termination", "\n")
        self._limit_cache = {}
        self._option_cache = None
        super().__init__(adapter, "QUOR synthesizer (quor serve)", includeSCPI=True, **kwargs)
        if unit is not None:
            self.unit = unit

    # Answers

    def values(self, command, **kwargs):
        """The answers to `command`; QuorError when the server could not answer it."""
        answers = super().values(command, **kwargs)
        if any(_is_not_a_number(a) for a in answers):
            raise QuorError(command, self.check_errors())
        return answers

    def next_error(self):
        """The oldest error in the unit's queue as (code, message); (0, "No error") when empty."""
        answer = self.ask("SYST:ERR?").strip()
        code, comma, message = answer.partition(",")
        try:
            code = int(code)
        except ValueError:
            raise QuorError("SYST:ERR?", [(None, answer)]) from None
        if not comma:
            raise QuorError("SYST:ERR?", [(code, answer)])
        message = message.strip()
        if len(message) >= 2 and message[0] == message[-1] == '"':
            message = message[1:-1].replace('""', '"')
        return code, message

    def check_errors(self):
        """Reads the unit's error queue until it is empty, logs each error and returns them as
        a list of (code, message), oldest first."""
        errors = []
        for _ in range(MAX_ERRORS_READ):
            code, message = self.next_error()
            if code == 0:
                return errors
            log.error("%s reported error: %d, %s", self.name, code, message)
            errors.append((code, message))
        log.warning("%s: error queue still not empty after %d reads", self.name, MAX_ERRORS_READ)
        return errors

    def _limits(self, header):
        if header not in self._limit_cache:
            low, high = self.values(f"{header}? MIN;:{header}? MAX", separator=";")
            self._limit_cache[header] = (float(low), float(high))
        return self._limit_cache[header]

    # Identity and unit

    @property
    def options(self):
        """The addressed unit's options as *OPT? lists them (["LEVEL"] or [])."""
        if self._option_cache is None:
            answers = self.values("*OPT?", cast=str)
            self._option_cache = [o.strip() for o in answers if o.strip() not in ("", "0")]
        return list(self._option_cache)

    @property
    def has_level_option(self):
        """True when the addressed unit has the level control option (power can be set)."""
        return "LEVEL" in self.options

    def _require_level_option(self):
        if not self.has_level_option:
            raise LevelOptionMissing(f"unit {self.unit} has no level control option")

    @property
    def units(self):
        """The units the server has, as {number: serial number} (INST:CAT:FULL?)."""
        answer = self.ask("INST:CAT:FULL?").strip()
        catalog = {}
        place = 0
        while place < len(answer):
            entry = CATALOG_ENTRY.match(answer, place)
            if not entry or entry.end() < len(answer) and answer[entry.end()] != ",":
                raise QuorError("INST:CAT:FULL?", [(None, "unreadable catalog: " + answer)])
            catalog[int(entry.group(2))] = entry.group(1).replace('""', '"')
            place = entry.end() + 1
        return catalog

    _unit = Instrument.control(
        "INST:NSEL?", "INST:NSEL %d",
        """An integer property: the number of the unit this connection addresses (1 when it
        connects); one of the numbers in `units`.""",
        cast=int,
    )

    @property
    def unit(self):
        return int(self._unit)

    @unit.setter
    def unit(self, number):
        number = strict_discrete_set(_whole(number), self.units)
        self._limit_cache.clear()
        self._option_cache = None
        self._unit = number

    unit.__doc__ = _unit.__doc__

    def reset(self):
        """Puts the addressed unit in its known state (*RST): sweep ended, sweep settings at their
        defaults, RF output off, frequency at its minimum."""
        self.write("*RST")

    def clear(self):
        """Clears the unit's error queue and event registers (*CLS)."""
        self.write("*CLS")

    # CW frequency, level and output

    @property
    def frequency_limits(self):
        """(minimum, maximum) frequency of the addressed unit in Hz (FREQ? MIN, FREQ? MAX)."""
        return self._limits("FREQ")

    frequency = _within_unit_limits(Instrument.control(
        "FREQ?", "FREQ %.15g",
        """A floating point property: the CW frequency in Hz, within frequency_limits.""",
        get_process=_float_answer,
    ), "FREQ")

    @property
    def power_limits(self):
        """(minimum, maximum) level of the addressed unit in dBm; LevelOptionMissing without the
        level control option."""
        self._require_level_option()
        return self._limits("POW")

    power = _within_unit_limits(Instrument.control(
        "POW?", "POW %.6g",
        """A floating point property: the output level in dBm, within power_limits; raises
        LevelOptionMissing on a unit without the level control option.""",
        get_process=_float_answer,
    ), "POW", needs_level=True)

    output_enabled = Instrument.control(
        "OUTP?", "OUTP %d",
        """A boolean property: True while the RF output is on.""",
        validator=lambda value, values: _boolean(value),
        get_process=lambda value: bool(int(value)),
    )

    # Linear sweep

    start_frequency = _within_unit_limits(Instrument.control(
        "FREQ:STAR?", "FREQ:STAR %.15g",
        """A floating point property: the linear sweep's start in Hz, within frequency_limits.""",
        get_process=_float_answer,
    ), "FREQ")

    stop_frequency = _within_unit_limits(Instrument.control(
        "FREQ:STOP?", "FREQ:STOP %.15g",
        """A floating point property: the linear sweep's stop in Hz, within frequency_limits.
        The sweep runs from start towards stop, down as well as up.""",
        get_process=_float_answer,
    ), "FREQ")

    step_frequency = _within_unit_limits(Instrument.control(
        "FREQ:STEP?", "FREQ:STEP %.15g",
        """A floating point property: the linear sweep's step in Hz (1 Hz up to the unit's
        range).""",
        get_process=_float_answer,
    ), "FREQ:STEP")

    sweep_points = _within_unit_limits(Instrument.control(
        "SWE:POIN?", "SWE:POIN %d",
        """An integer property: the linear sweep's points, both ends included; setting it sets
        step_frequency.""",
        cast=int,
        get_process=lambda value: int(value),
    ), "SWE:POIN", convert=_whole)

    dwell_time = _within_unit_limits(Instrument.control(
        "SWE:DWEL?", "SWE:DWEL %.9g",
        """A floating point property: the time on each sweep or list step in seconds (the
        server's limits, 1 ms to 3600 s).""",
        get_process=_float_answer,
    ), "SWE:DWEL")

    frequency_mode = Instrument.control(
        "FREQ:MODE?", "FREQ:MODE %s",
        """A string property: what start_sweep() runs, "CW" (nothing), "SWE" (the linear sweep)
        or "LIST" (list_frequencies).""",
        validator=strict_discrete_set,
        values=("CW", "SWE", "LIST"),
        get_process=lambda value: str(value).strip(),
    )

    continuous = Instrument.control(
        "INIT:CONT?", "INIT:CONT %d",
        """A boolean property: True runs passes one after another; setting it True starts
        them.""",
        validator=lambda value, values: _boolean(value),
        get_process=lambda value: bool(int(value)),
    )

    sweeping = Instrument.measurement(
        "STAT:OPER:COND?",
        """A boolean property: True while a sweep or list runs, or is armed for bus triggers
        (STATus:OPERation bit 3).""",
        cast=int,
        get_process=lambda value: bool(int(value) & SWEEPING_BIT),
    )

    def start_sweep(self):
        """Starts one pass of the linear sweep or the list, as frequency_mode says (INIT); with
        trigger_source "BUS" it arms the pass, and trigger() sends each point."""
        self.write("INIT")

    def abort(self):
        """Ends the running sweep at once, continuous passes included; the unit stays on its
        step."""
        self.write("INIT:CONT OFF;:ABOR")

    def wait_for_sweep(self, timeout=None, poll_interval=0.05):
        """Returns when the single pass started last has ended (*OPC?).

        Without a timeout *OPC? waits as long as the pass lasts. With one (seconds), the sweep
        state is polled until the pass ends, and TimeoutError is raised when it is still running
        then; the connection stays usable, so abort() can follow. With continuous passes on
        there is no single pass to wait for, and *OPC? answers at once. A pass armed for bus
        triggers ends with its last trigger(): wait for it after that.
        """
        if timeout is None:
            connection = getattr(self.adapter, "connection", None)
            kept = getattr(connection, "timeout", None)
            if connection is not None:
                connection.timeout = None
            try:
                self.ask("*OPC?")
            finally:
                if connection is not None:
                    connection.timeout = kept
            return
        deadline = time.monotonic() + timeout
        while self.sweeping:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"the sweep still runs after {timeout:g} s")
            time.sleep(min(poll_interval, left))
        self.ask("*OPC?")

    # List

    @property
    def list_frequencies(self):
        """A list of floats: the list's frequencies in Hz ([] when empty); up to 1001 points,
        each within frequency_limits."""
        if int(self.values("LIST:FREQ:POIN?", cast=int)[0]) == 0:
            return []
        return [float(v) for v in self.values("LIST:FREQ?")]

    @list_frequencies.setter
    def list_frequencies(self, frequencies):
        frequencies = [float(f) for f in frequencies]
        if not 1 <= len(frequencies) <= MAX_LIST_POINTS:
            raise ValueError(f"a list holds 1 to {MAX_LIST_POINTS} points, not {len(frequencies)}")
        low, high = self.frequency_limits
        for place, hz in enumerate(frequencies, start=1):
            if not low <= hz <= high:
                raise ValueError(f"list point {place}: {hz:g} Hz is outside {low:g} to {high:g}")
        self.write("LIST:FREQ " + ",".join(f"{hz:.15g}" for hz in frequencies))

    @property
    def list_dwell_times(self):
        """A list of floats: the dwell after each list point in seconds, or one value that every
        point dwells (dwell_time, while no dwell list was set); each 1 ms to 3600 s. INIT
        refuses a dwell list whose length is neither 1 nor the list's."""
        return [float(v) for v in self.values("LIST:DWEL?")]

    @list_dwell_times.setter
    def list_dwell_times(self, dwells):
        dwells = self._point_values(dwells, self._limits("SWE:DWEL"), "s")
        self.write("LIST:DWEL " + ",".join(f"{s:.9g}" for s in dwells))

    @property
    def list_powers(self):
        """A list of floats: the level in dBm sent before each list point's frequency, or one
        level for every point; [] when the sweep leaves the level alone. Each within
        power_limits; LevelOptionMissing on a unit without the level control option."""
        self._require_level_option()
        if int(self.values("LIST:POW:POIN?", cast=int)[0]) == 0:
            return []
        return [float(v) for v in self.values("LIST:POW?")]

    @list_powers.setter
    def list_powers(self, levels):
        levels = self._point_values(levels, self.power_limits, "dBm")
        self.write("LIST:POW " + ",".join(f"{dbm:.6g}" for dbm in levels))

    @staticmethod
    def _point_values(values, limits, unit):
        values = [_number(v) for v in values]
        if not 1 <= len(values) <= MAX_LIST_POINTS:
            raise ValueError(f"a list holds 1 to {MAX_LIST_POINTS} values, not {len(values)}")
        low, high = limits
        for place, value in enumerate(values, start=1):
            if not low <= value <= high:
                raise ValueError(
                    f"list point {place}: {value:g} {unit} is outside {low:g} to {high:g}")
        return values

    list_type = Instrument.control(
        "LIST:TYPE?", "LIST:TYPE %s",
        """A string property: what a "LIST" mode sweep steps through, "LIST" (the lists) or
        "STEP" (start_frequency to stop_frequency in steps).""",
        validator=strict_discrete_set,
        values=("LIST", "STEP"),
        get_process=lambda value: str(value).strip(),
    )

    # Triggering

    trigger_source = Instrument.control(
        "TRIG:SOUR?", "TRIG:SOUR %s",
        """A string property: what steps a sweep. "IMM" and "TIM": start_sweep() runs it, each
        step after the dwell before it. "BUS": start_sweep() arms it, and each trigger() sends
        the next point.""",
        validator=strict_discrete_set,
        values=("IMM", "BUS", "TIM"),
        get_process=lambda value: str(value).strip(),
    )

    def trigger_on_bus(self):
        """Lets trigger() step the sweeps start_sweep() arms (trigger_source "BUS")."""
        self.trigger_source = "BUS"

    def trigger_immediately(self):
        """Lets sweeps step by their dwell again (trigger_source "IMM")."""
        self.trigger_source = "IMM"

    def trigger(self):
        """Sends the armed sweep's next point to the unit (*TRG) and returns once the unit has
        answered it, so step_log(1) then reads that step. Raises QuorError when the server
        ignores the trigger (-211: no sweep armed with trigger_source "BUS", or the pass is
        over); the other errors read with it are logged and raised alongside."""
        if int(self.values("*TRG;:SYST:ERR:COUN?", cast=int)[0]) == 0:
            return
        errors = self.check_errors()
        if any(code == TRIGGER_IGNORED for code, _ in errors):
            raise QuorError("*TRG", errors, what="was ignored")

    # Status

    operation_condition = Instrument.measurement(
        "STAT:OPER:COND?",
        """An integer property: the OPERation condition register (bit 3, 8: sweeping).""",
        cast=int,
    )

    operation_events = Instrument.measurement(
        "STAT:OPER?",
        """An integer property: the OPERation event register, latched since it was last read
        (bit 3, 8: a sweep started). Reading it clears it.""",
        cast=int,
    )

    questionable_condition = Instrument.measurement(
        "STAT:QUES:COND?",
        """An integer property: the QUEStionable condition register, read from the unit
        (bit 5, 32: the YIG loop unlocked; bit 9, 512: the 100 MHz reference loop unlocked).""",
        cast=int,
    )

    questionable_events = Instrument.measurement(
        "STAT:QUES?",
        """An integer property: the QUEStionable event register. Reading it clears it.""",
        cast=int,
    )

    @property
    def locked(self):
        """A dict of booleans: {"yig": ..., "reference": ...}, True for each loop the unit
        reports locked (questionable_condition)."""
        condition = int(self.questionable_condition)
        return {"yig": not condition & YIG_UNLOCKED_BIT,
                "reference": not condition & REFERENCE_UNLOCKED_BIT}

    # Step log

    def step_log(self, count=None):
        """The unit's last steps (SWE:LOG?), oldest first, as SweepStep rows: the newest that
        fit one answer (about 400), at most `count` (1 to 4096). QuorError when the server
        cannot answer or answers something that is not a step log."""
        command = "SWE:LOG?"
        if count is not None:
            command += " %d" % strict_range(_whole(count), (1, MAX_LOGGED_STEPS))
        answer = self.ask(command).strip()
        if _is_not_a_number(answer):
            raise QuorError(command, self.check_errors())
        try:
            return parse_step_log(answer)
        except StepLogUnreadable as unreadable:
            raise QuorError(command, [(None, str(unreadable))]) from None

    step_log_count = Instrument.measurement(
        "SWE:LOG:COUN?",
        """An integer property: how many steps the step log holds (up to 4096).""",
        cast=int,
    )

    def clear_step_log(self):
        """Empties the unit's step log (SWE:LOG:CLE)."""
        self.write("SWE:LOG:CLE")
