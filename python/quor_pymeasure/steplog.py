"""The unit's step log (SWE:LOG?) read into typed rows."""

import datetime
import math
from typing import NamedTuple, Optional

FIELDS_PER_STEP = 11
MAX_LOGGED_STEPS = 4096
NOT_A_NUMBER = 9.91e37


class SweepStep(NamedTuple):
    """One step of a sweep as the server sent it to the unit.

    `sent_monotonic` and `received_monotonic` are the server's monotonic clock in seconds (on
    Linux the clock of Python's time.monotonic(), so a script on the server's machine can compare
    its own times with them); `sent_wall` and `received_wall` the same two moments by the wall
    clock, as timezone-aware UTC datetimes. `power` is None when the step sent no level.
    `dwell_asked` is 0 for a sweep's first step and for a triggered step; `dwell_achieved`, from
    the reply to the step before to this step's command, is 0 for a sweep's first step.
    """

    index: int
    pass_number: int
    frequency: float  # Hz
    power: Optional[float]  # dBm
    sent_monotonic: float
    received_monotonic: float
    sent_wall: datetime.datetime
    received_wall: datetime.datetime
    dwell_asked: float  # seconds
    dwell_achieved: float  # seconds
    late: bool


class StepLogUnreadable(ValueError):
    """An answer to SWE:LOG? that is not a step log."""


def _whole(text, what):
    text = text.strip()
    if not (text.isascii() and text.isdigit()):
        raise StepLogUnreadable(f"{what} is not a whole number: {text[:40]!r}")
    return int(text)


def _finite(text, what):
    try:
        value = float(text)
    except ValueError:
        raise StepLogUnreadable(f"{what} is not a number: {text.strip()[:40]!r}") from None
    if not math.isfinite(value):
        raise StepLogUnreadable(f"{what} is not a finite number: {text.strip()[:40]!r}")
    return value


_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def _wall(text, what):
    microseconds = _whole(text, what)
    try:
        return _EPOCH + datetime.timedelta(microseconds=microseconds)
    except OverflowError:
        raise StepLogUnreadable(f"{what} is beyond any date: {microseconds}") from None


def parse_step_log(answer):
    """The steps of a SWE:LOG? answer, oldest first; StepLogUnreadable for anything else than
    a count and that many steps of 11 values each."""
    values = answer.strip().split(",")
    count = _whole(values[0], "the step count")
    if count > MAX_LOGGED_STEPS or len(values) != 1 + count * FIELDS_PER_STEP:
        raise StepLogUnreadable(
            f"{count} steps announced, {len(values) - 1} values following (11 a step)")
    steps = []
    for k in range(count):
        f = values[1 + k * FIELDS_PER_STEP:1 + (k + 1) * FIELDS_PER_STEP]
        where = f"step {k + 1}"
        level = _finite(f[3], f"{where}: the level")
        late = _whole(f[10], f"{where}: late")
        if late > 1:
            raise StepLogUnreadable(f"{where}: late is {late}, not 0 or 1")
        steps.append(SweepStep(
            index=_whole(f[0], f"{where}: the index"),
            pass_number=_whole(f[1], f"{where}: the pass"),
            frequency=_finite(f[2], f"{where}: the frequency"),
            power=None if math.isclose(level, NOT_A_NUMBER, rel_tol=1e-6) else level,
            sent_monotonic=_whole(f[4], f"{where}: sent") / 1e6,
            received_monotonic=_whole(f[5], f"{where}: received") / 1e6,
            sent_wall=_wall(f[6], f"{where}: sent (wall clock)"),
            received_wall=_wall(f[7], f"{where}: received (wall clock)"),
            dwell_asked=_whole(f[8], f"{where}: the dwell asked") / 1e6,
            dwell_achieved=_whole(f[9], f"{where}: the dwell achieved") / 1e6,
            late=bool(late),
        ))
    return steps
