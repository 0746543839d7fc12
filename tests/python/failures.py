"""Shared test helper: what an internal failure of the library looks like from Python."""

import pytest


def internal_failure_text(call):
    """Runs `call`, which must raise kestrane_runtime.InternalFailure; returns its message."""
    with pytest.raises(BaseException) as info:
        call()
    err = info.value
    assert (type(err).__module__, type(err).__name__) == ("kestrane_runtime", "InternalFailure")
    assert not isinstance(err, Exception)
    return str(err)
