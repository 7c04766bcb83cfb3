"""The demo drives of `kelmora --simulate`, started afresh for each test."""

from __future__ import annotations

import ctypes
import os
from typing import Iterator

import pytest

import kelmora

# The order in which the library lists the demo drives.
PLEXTOR, LG, NEC, BENQ, PLAIN = range(5)


@pytest.fixture
def library() -> Iterator[kelmora.Library]:
    with kelmora.open(simulate=True) as started:
        assert started.simulation is not None
        started.simulation.clear_log()
        yield started


@pytest.fixture
def simulation(library: kelmora.Library) -> kelmora.Simulation:
    assert library.simulation is not None
    return library.simulation


@pytest.fixture
def layer_knowledge() -> ctypes.CDLL:
    """What a real system's layer knows beyond ASPI, set on the simulated layer (the build's test module)."""
    module = ctypes.CDLL(os.environ["KELMORA_TEST_LAYER_KNOWLEDGE"])
    module.kelmora_test_set_problem.argtypes = [ctypes.c_char_p]
    module.kelmora_test_add_unopened.argtypes = [ctypes.c_int] * 3 + [ctypes.c_char_p] * 2
    module.kelmora_test_set_max_transfer.argtypes = [ctypes.c_int, ctypes.c_uint32]
    return module
