"""A PyMeasure driver for the synthesizer units of `quor serve`."""

from .synthesizer import LevelOptionMissing, QuorError, QuorSynthesizer

__all__ = ["LevelOptionMissing", "QuorError", "QuorSynthesizer"]
__version__ = "1.0.0"
