"""The command line of the test scripts that start quor:

    SCRIPT [--launcher PROGRAM ARG... --] PATH_TO_QUOR [unittest options]

A launcher (scripts/wine-run and its arguments, for a Windows build under Wine) goes before the
program on every start.
"""

import os
import sys


def quor_command(usage):
    """The words that start quor; sys.argv keeps the unittest options. Exits with usage without a
    program."""
    arguments = sys.argv[1:]
    launcher = []
    if arguments and arguments[0] == "--launcher":
        end = arguments.index("--")
        launcher, arguments = arguments[1:end], arguments[end + 1:]
    if not arguments:
        sys.exit(usage)
    sys.argv[1:] = arguments[1:]
    return launcher + [os.path.abspath(arguments[0])]
