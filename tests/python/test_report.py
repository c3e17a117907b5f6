"""Calculation reports: rows with held citations and verdicts, sections and
reports copied on adding, and the byte-stable text and Markdown renderings."""

import pytest

import welv

VERDICT_ERROR = "verdict must be 'pass'/'ok' or 'fail' (got '{}')"


def sample_report():
    report = welv.Report("Pier P1 - ULS checks")
    bending = welv.Section("Bending")
    bending.add_row(welv.ReportRow("M_Ed", 1234.5678912, "kN.m", "bar 12"))
    bending.add_row(welv.ReportRow("M_Rd / M_Ed", 1.25, entity="bar 12",
                                   citation="EN 1992-1-1 6.1(2)", verdict="OK", margin=0.2))
    bending.add_row(welv.ReportRow("w_k", 0.35, "mm", "", verdict="Not OK", margin=-0.05))
    report.add_section(bending)
    report.add_section(welv.Section("Notes"))
    return report


def test_renders_byte_for_byte():
    report = sample_report()
    assert report.render() == (
        "===== Pier P1 - ULS checks =====\n"
        "\n"
        "## Bending\n"
        "  M_Ed = 1234.567891 kN.m  [bar 12]\n"
        "  M_Rd / M_Ed = 1.25  [bar 12]  (EN 1992-1-1 6.1(2))  -> OK (margin 0.2)\n"
        "  w_k = 0.35 mm  []  -> NOT OK (margin -0.05)\n"
        "\n"
        "## Notes\n"
    )
    assert report.render_markdown() == (
        "# Pier P1 - ULS checks\n"
        "\n"
        "## Bending\n"
        "\n"
        "| Quantity | Value | Entity | Clause | Verdict |\n"
        "|---|---|---|---|---|\n"
        "| M_Ed | 1234.567891 kN.m | bar 12 | - | - |\n"
        "| M_Rd / M_Ed | 1.25 | bar 12 | EN 1992-1-1 6.1(2) | OK (margin 0.2) |\n"
        "| w_k | 0.35 mm |  | - | NOT OK (margin -0.05) |\n"
        "\n"
        "## Notes\n"
        "\n"
        "| Quantity | Value | Entity | Clause | Verdict |\n"
        "|---|---|---|---|---|\n"
    )
    assert str(report) == report.render()
    assert report.render_markdown() == report.render_markdown()


def one_row(**kw):
    report = welv.Report("T")
    section = welv.Section("S")
    section.add_row(welv.ReportRow("q", 2.0, **kw))
    report.add_section(section)
    return report.render().splitlines()[-1], report.render_markdown().splitlines()[-1]


@pytest.mark.parametrize("kw, text, markdown", [
    ({}, "  q = 2.0  []", "| q | 2.0 |  | - | - |"),
    ({"margin": 0.7}, "  q = 2.0  []", "| q | 2.0 |  | - | - |"),  # no verdict, no margin
    ({"verdict": "pass"}, "  q = 2.0  []  -> OK (margin 0.0)",
     "| q | 2.0 |  | - | OK (margin 0.0) |"),
    ({"verdict": "KO", "margin": 1e-7}, "  q = 2.0  []  -> NOT OK (margin 0.0)",
     "| q | 2.0 |  | - | NOT OK (margin 0.0) |"),
    ({"citation": ""}, "  q = 2.0  []  ()", "| q | 2.0 |  |  | - |"),
    ({"unit": "", "entity": "node 3", "citation": "a | b"}, "  q = 2.0  [node 3]  (a | b)",
     "| q | 2.0 | node 3 | a | b | - |"),
])
def test_row_renderings(kw, text, markdown):
    assert one_row(**kw) == (text, markdown)


@pytest.mark.parametrize("word, passed", [
    ("pass", True), ("OK", True), ("Ok", True), ("FAIL", False), ("ko", False), ("NOTOK", False),
    ("notOK", False), ("Not OK", False),
])
def test_verdict_words(word, passed):
    text, _ = one_row(verdict=word)
    assert text.endswith("-> OK (margin 0.0)" if passed else "-> NOT OK (margin 0.0)")


@pytest.mark.parametrize("word, shown", [
    ("yes", "yes"), ("MAYBE", "maybe"), ("", ""), (" ok", " ok"), ("ok ", "ok "),
    ("not  ok", "not  ok"), ("PASSÉ", "passÉ"),
])
def test_verdict_refusals(word, shown):
    with pytest.raises(ValueError) as info:
        welv.ReportRow("q", 1.0, verdict=word)
    assert str(info.value) == VERDICT_ERROR.format(shown)


def test_adding_copies():
    report = welv.Report("T")
    section = welv.Section("S")
    row = welv.ReportRow("a", 1.0)
    section.add_row(row)
    section.add_row(row)
    report.add_section(section)
    section.add_row(welv.ReportRow("late", 2.0))
    text = report.render()
    assert text.count("  a = 1.0  []") == 2 and "late" not in text
    report.add_section(section)
    assert report.render().count("late") == 1
    assert welv.Report("Empty").render() == "===== Empty =====\n"
    assert welv.Report("Empty").render_markdown() == "# Empty\n"


def test_argument_types_and_signatures():
    assert welv.ReportRow.__text_signature__ == (
        '(quantity, value, unit="", entity="", citation=None, verdict=None, margin=0.0)')
    assert welv.Section.__text_signature__ == "(heading)"
    assert welv.Report.__text_signature__ == "(title)"
    for method, line in ((welv.Section.add_row, "($self, row)"),
                         (welv.Report.add_section, "($self, section)"),
                         (welv.Report.render, "($self)"),
                         (welv.Report.render_markdown, "($self)")):
        assert method.__text_signature__ == line
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'str'"):
        welv.ReportRow(1, 1.0)
    with pytest.raises(TypeError, match="^'None' is not an instance of 'str'"):
        welv.ReportRow("q", 1.0, unit=None)
    with pytest.raises(TypeError, match="^'Section' object is not an instance of 'ReportRow'"):
        welv.Section("S").add_row(welv.Section("x"))
    with pytest.raises(TypeError, match="^'ReportRow' object is not an instance of 'Section'"):
        welv.Report("R").add_section(welv.ReportRow("q", 1.0))
    with pytest.raises(TypeError, match=r"ReportRow\.__new__\(\) missing 1 required positional "
                                        r"argument: 'value'"):
        welv.ReportRow("q")
