import welv


def test_module_identity():
    assert welv.__doc__ == "The `welv` Python module."
    assert isinstance(welv.__all__, list)
