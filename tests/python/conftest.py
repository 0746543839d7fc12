import numpy as np
import pytest

import kestrane


@pytest.fixture
def params():
    """A fresh 64 x 64 default parameter set (tests may mutate it)."""
    return kestrane.ActiveNematicParams.default_test()


@pytest.fixture
def rng():
    return np.random.default_rng(20240613)
