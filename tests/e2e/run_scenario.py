"""Runs one scenario module for ctest: exit 0 passed, 1 failed, 77 skipped (named on stdout)."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from constants import SKIP_EXIT_STATUS  # noqa: E402


def main(module):
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print(f"{module}: no scenario ran")
        return 1
    if result.skipped:
        for test, reason in result.skipped:
            print(f"SKIPPED {test.id()}: {reason}")
        return SKIP_EXIT_STATUS
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
