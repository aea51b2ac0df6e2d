"""A PyMeasure driver for the synthesizer units of `quor serve`."""

from .steplog import SweepStep
from .synthesizer import LevelOptionMissing, QuorError, QuorSynthesizer

__all__ = ["LevelOptionMissing", "QuorError", "QuorSynthesizer", "SweepStep"]
__version__ = "1.1.0"
