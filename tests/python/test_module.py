import inspect
import pydoc
import re

import pytest

import welv


def test_module_identity():
    assert welv.__doc__ == "The `welv` Python module."
    assert isinstance(welv.__all__, list)


def public_callables():
    """(qualified name, object) of every public function, class, and method or static method of a
    class, dunder methods included."""
    for name in welv.__all__:
        value = getattr(welv, name)
        if isinstance(value, type):
            yield name, value
            for attr in vars(value):
                member = getattr(value, attr)
                if callable(member) and not isinstance(member, type):
                    yield f"{name}.{attr}", member
        elif callable(value):
            yield name, value


def test_every_public_callable_has_a_signature():
    # help() writes `name(...)` where a callable's signature cannot be read; a class that cannot
    # be created from Python has no call to describe, and says so when called.
    unsigned = []
    for name, value in public_callables():
        try:
            inspect.signature(value)
        except ValueError:
            if not isinstance(value, type):
                unsigned.append(name)
                continue
            with pytest.raises(TypeError, match=fr"^cannot create 'welv\.{name}' instances$"):
                value()
    assert unsigned == []
    text = pydoc.render_doc(welv, renderer=pydoc.plaintext)
    assert re.findall(r"^[ |]*\w+\(\.\.\.\)$", text, re.M) == []
