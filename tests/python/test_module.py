import inspect
import pydoc
import re

import pytest

import welv


def test_module_identity():
    assert welv.__doc__.split("\n\n")[0] == "The `welv` Python module."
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
    # be created from Python has no call to describe, and says so when called. A warning class
    # takes the message, as every exception does.
    unsigned = []
    for name, value in public_callables():
        if isinstance(value, type) and issubclass(value, BaseException):
            continue
        try:
            inspect.signature(value)
        except ValueError:
            if not isinstance(value, type):
                unsigned.append(name)
                continue
            with pytest.raises(TypeError, match=fr"^cannot create 'welv\.{name}' instances$"):
                value()
    assert unsigned == []
    # The help of every function and class of the module, but the warning class, whose methods
    # are the interpreter's (as are those of the constants' lists).
    text = "".join(pydoc.render_doc(value, renderer=pydoc.plaintext)
                   for value in map(lambda name: getattr(welv, name), welv.__all__)
                   if callable(value)
                   and not (isinstance(value, type) and issubclass(value, BaseException)))
    assert re.findall(r"^[ |]*\w+\(\.\.\.\)$", text, re.M) == []
