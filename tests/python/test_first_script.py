"""What a newcomer reads first: the README's first script runs as printed and prints the hand
statics it promises, the examples say how to run them with the project's Python, and `help()`
says what the module is, where to start and which model kinds there are."""

import inspect
import pathlib
import re

import pytest

import welv

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_the_readme_first_script_prints_the_hand_statics(capsys):
    """Two 20 m spans under q = 100 kN/m: the pier takes 1.25 q L, the moment over it is
    q L²/8, hogging, positive in the bars' convention."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    script = re.search(r"^```python\n(.*?)^```$", text, re.M | re.S).group(1)
    exec(compile(script, "README.md", "exec"), {})
    printed = [float(re.search(r"(-?\d+\.\d+)", line).group(1))
               for line in capsys.readouterr().out.splitlines()]
    q, span = 100.0, 20.0
    assert printed == pytest.approx([1.25 * q * span, q * span**2 / 8.0], rel=1e-9)


@pytest.mark.parametrize("example", sorted(p.name for p in (ROOT / "examples").glob("*.py")))
def test_every_example_says_how_to_run_it_after_the_readme_commands(example):
    doc = (ROOT / "examples" / example).read_text(encoding="utf-8")
    assert f".venv/bin/python examples/{example}" in doc
    assert "python3 examples/" not in doc


def test_help_says_what_the_module_is_and_the_model_kinds():
    first, rest = welv.__doc__.split("\n\n", 1)
    assert first == "The `welv` Python module."
    assert "help(welv.Model)" in rest and "Model.solve" in rest
    # Each kind the class lists is taken, with the DOFs listed beside it and no other.
    kinds = re.findall(r'^  "(\w+)"[^:\n]*: ([a-z, ]+)$', welv.Model.__doc__, re.M)
    assert sorted(k for k, _ in kinds) == ["grill", "plane", "spatiale"]
    for kind, dofs in kinds:
        listed = dofs.split(", ")[-6:]
        m = welv.Model(kind)
        n = m.add_node(0.0, 0.0, 0.0)
        for dof in ["dx", "dy", "dz", "rx", "ry", "rz"]:
            if dof in listed:
                m.support(n, dof)
            else:
                with pytest.raises(ValueError, match=f"{dof} is inactive under"):
                    m.support(n, dof)


def test_self_weight_shows_its_default():
    gz = inspect.signature(welv.LoadCase.self_weight).parameters["gz"]
    assert gz.default == -9.81
