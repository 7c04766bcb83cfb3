"""The demo drives of `kelmora --simulate`, started afresh for each test."""

from __future__ import annotations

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
