import numpy as np
import pytest

import kestrane


@pytest.fixture
def params():
    """A fresh 64 x 64 default parameter set (tests may mutate it)."""
    return kestrane.ActiveNematicParams.default_test()


@pytest.fixture
def q_small():
    """A 4 x 5 Q field with distinct, non-trivial values at every vertex."""
    return kestrane.QField2D.random_perturbation(4, 5, 0.5, 0.3, 7)


@pytest.fixture
def rng():
    return np.random.default_rng(20240613)
