"""The texts a user reads name nothing a user never sees, and write every number short.

Every docstring of the module and every text the engine can show (its tables of refusals and
notes live as string literals in src/) is scanned for the labels of internal documents: the
name of an older program, roadmap tags, paths and sections of project documents, record
renderings of the code. The huge and tiny values that once came out digit by digit are written
in exponent form, each refusal in a line a person reads."""

import math
import re
from pathlib import Path

import pytest

import welv
from test_dynamics import axial_bar
from test_phasage_drivers import line

ROOT = Path(__file__).resolve().parents[2]


def message_number(x):
    """`x` as messages write it: the shortest digits that read back to `x`, laid out plainly or
    in exponent form ("1e-7", "1.5e300"), whichever is shorter (plainly on a tie); integral
    values without a fraction."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    # repr writes the shortest round-trip digits; only its layout is redone.
    whole, fraction, power = re.fullmatch(r"(\d+)\.?(\d*)(?:e([+-]\d+))?", repr(abs(x))).groups()
    written = whole + fraction
    significant = written.lstrip("0")
    if not significant:
        return sign + "0"
    exp = len(whole) - 1 + int(power or 0) - (len(written) - len(significant))
    digits = significant.rstrip("0")
    n = len(digits)
    if exp >= n - 1:
        plain = digits + "0" * (exp - n + 1)
    elif exp >= 0:
        plain = digits[:exp + 1] + "." + digits[exp + 1:]
    else:
        plain = "0." + "0" * (-exp - 1) + digits
    scientific = digits[0] + ("." + digits[1:] if n > 1 else "") + f"e{exp}"
    return sign + (scientific if len(scientific) < len(plain) else plain)


@pytest.mark.parametrize("x, text", [
    (0.0, "0"), (-0.0, "-0"), (28.0, "28"), (0.5, "0.5"), (-2.5e-3, "-0.0025"), (1e-7, "1e-7"),
    (100.0, "100"), (1000.0, "1e3"), (3000.5, "3000.5"), (1.95e11, "1.95e11"), (1e300, "1e300"),
    (-1e-300, "-1e-300"), (5e-324, "5e-324"), (1 / 3, "0.3333333333333333"),
    (7.81099835097975e-4, "7.81099835097975e-4"), (float("nan"), "NaN"), (float("-inf"), "-inf"),
])
def test_message_number_follows_the_rule(x, text):
    assert message_number(x) == text


# ------------------------------------------------------------------ labels of internal documents

# What a user never sees, each with what it names.
LABELS = [
    (r"\bRXB\b", "the name of an older program"),
    (r"\bmanual (?:p|ch)\.\s?[\d.]+", "a page of another program's manual"),
    (r"(?<![\w.])[DEFO]-?\d{1,2}[a-z]?(?![\w.])", "a roadmap tag (F9, E10a, D-7, O3)"),
    (r"\bdocs/(?:\d+|references)", "a path into the project's documents"),
    (r"\bcharter\b|\bdoctrine\b|\bgolden set\b", "a planning document"),
    (r"\bADR-\d+|\bNL-\d[\d.x]*|\bCard-\d+|\bPhase \d+\b", "a decision record or a work item"),
    (r"\bv1\b", "a release of the code"),
    (r"\broadmap\b|\(landed\)|\bfollow-up\b|\bgate verbatim\b", "a planning note"),
    (r"\bnot held\b|\bheld primary\b|\bprimary datum\b", "the project's bookkeeping of sources"),
    (r"[A-Z]\w* \{+ ?\w+: ", "a record rendered as the code sees it"),
    (r"\bPy[A-Z]\w*|\b\w+::\w+", "a name of the code behind the module"),
    (r"\bfull_dof\b|\bSPATIALE (?:DOF )?index\b|\bSPATIALE component\b|\bDirichlet DOF",
     "a word of the code where the user's DOF is meant"),
]

# Spans that look like labels and are not, removed before the scan, with why.
ALLOWED = [
    (r"EN \d{4}(?:-\d+)*(?: (?:§|Table |Figure |Annex )[\w.()]+)?", "Eurocode clause numbers"),
    (r"\b[CDE]\d(?:F\d)+\b|\bC[12]\b", "Fascicule 61 vehicle names, typed by users"),
    (r"\bLM\d+\b|\bSW/[02]\b|\bHSLM(?:-[AB])?\b", "EN 1991-2 load model names"),
    (r"\bE_?d\w*|\bE\(t\)", "the Eurocodes' E in formulas"),
    (r"\(h, v1\)|hypot\(h, v1\)|\bv1 \+ w|^v1$|\bh, v1, v2\b", "v1: a cable's vertical end force"),
    (r"TimeDependentConcrete \{+ code: ", "the law's canonical text, hashed, never shown"),
]

LABEL_RE = [(re.compile(p), why) for p, why in LABELS]
ALLOWED_RE = re.compile("|".join(f"(?:{p})" for p, _ in ALLOWED))


def labels_in(text):
    """The labels `text` carries, as (what matched, what it names)."""
    text = ALLOWED_RE.sub(" ", text)
    return [(m.group(0), why) for pattern, why in LABEL_RE for m in pattern.finditer(text)]


def public_texts():
    """(where, text) for every docstring of the module's public names and the notes it shows."""
    yield "welv", welv.__doc__ or ""
    yield "welv.jra_note()", welv.jra_note()
    for name in dir(welv):
        if name.startswith("_"):
            continue
        obj = getattr(welv, name)
        if not (callable(obj) or isinstance(obj, type)):
            continue  # constants: documented in the module's text
        yield name, obj.__doc__ or ""
        if isinstance(obj, type):
            for attr, member in vars(obj).items():
                if not attr.startswith("_"):
                    yield f"{name}.{attr}", getattr(member, "__doc__", None) or ""


def cpp_literals(source):
    """The string literals of a C++ source, adjacent ones joined (so a label split over two
    lines is seen whole), with the line each starts on; comments and character literals are
    skipped."""
    out, i, n, line = [], 0, len(source), 1
    current, start, gap_only = None, 0, False
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
            continue
        if source.startswith("/*", i):
            j = source.find("*/", i + 2)
            line += source.count("\n", i, j)
            i = n if j < 0 else j + 2
            continue
        raw = re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', source[i:i + 24])
        if raw or c == '"' or (c in "uUL8" and re.match(r'(?:u8|[uUL])"', source[i:i + 3])):
            if raw:
                end = source.find(")" + raw.group(1) + '"', i + raw.end())
                text = source[i + raw.end():end]
                j = end + len(raw.group(1)) + 2
            else:
                j = source.index('"', i) + 1
                k = j
                while source[k] != '"':
                    k += 2 if source[k] == "\\" else 1
                text, j = source[j:k], k + 1
            if current is not None and gap_only:
                current += text
            else:
                if current is not None:
                    out.append((start, current))
                current, start = text, line
            line += source.count("\n", i, j)
            i, gap_only = j, True
            continue
        if c == "'":
            k = i + 1
            while source[k] != "'":
                k += 2 if source[k] == "\\" else 1
            i, gap_only = k + 1, False
            continue
        if c == "\n":
            line += 1
        elif not c.isspace():
            gap_only = False
        i += 1
    if current is not None:
        out.append((start, current))
    return out


def engine_texts():
    """(where, text) for every string literal in the engine's and the binding's sources."""
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix in (".cpp", ".hpp"):
            for line, text in cpp_literals(path.read_text(encoding="utf-8")):
                yield f"{path.relative_to(ROOT)}:{line}", text


def test_public_texts_name_no_internal_document():
    found = [(where, label, why) for where, text in public_texts()
             for label, why in labels_in(text)]
    assert found == []


def test_engine_texts_name_no_internal_document():
    texts = list(engine_texts())
    assert len(texts) > 2000  # the sources were found and read
    found = [(where, label, why) for where, text in texts for label, why in labels_in(text)]
    assert found == []


@pytest.mark.parametrize("text, labels", [
    ("the RXB `TEMP` curve", ["RXB"]),
    ("**F9 — lumped line mass**", ["F9"]),
    ("vertical hangers are the E10a follow-up", ["E10a", "follow-up"]),
    ("the class is required - no default (D-7)", ["D-7"]),
    ("cables enter ONLY solve_cable_static (O3 composition charter, docs/21 s.5.4)",
     ["O3", "charter", "docs/21"]),
    ("corot v1 rejects them (ADR-015; lifted by NL-2.2 with its own golden set)",
     ["ADR-015", "NL-2.2", "golden set", "v1"]),
    ("linear consumption of the Card-1 K_comb surrogate", ["Card-1"]),
    ("offending: target 2 lower range side on CableTension { cable: 3 }", ["CableTension { cable: "]),
    ("CableL0 {{ cable: {} }}", ["CableL0 {{ cable: "]),
    ("a solved [`PyResults`]", ["PyResults"]),
    ("build it with TangentState::of_cable_state", ["TangentState::of_cable_state"]),
    ("RXB manual p.164 lists class-3 alpha factors", ["RXB", "manual p.164"]),
    ("comp {} must be a DOF in 0..5 (full_dof would alias the next node)", ["full_dof"]),
    ("load_comp={} must be a SPATIALE DOF index in 0..5", ["SPATIALE DOF index"]),
    ("jack on support node {} SPATIALE component {}: only a rigid Dirichlet DOF can carry",
     ["SPATIALE component", "Dirichlet DOF"]),
    # Look alike, and are the user's own words.
    ("EN 1998-2 §4.1.3 strain-energy modal damping; EN 1990 Table A2.1", []),
    ("C1/C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2/VS_48_GRUE", []),
    ("LM1, LM71, SW/0, SW/2 and HSLM-A", []),
    ("`ξ_eff,j = (Σ_k ξ_k E_dj^k)/(Σ_k E_dj^k)`", []),
    ("Force `(fx, fz)` = `(h, v1)`; at end 2: v1 + w·l0", []),
    ("SAUVER, ETAT, DECOL, ART, EXC and the D2F1 convoy", []),
    ("cable elements require the SPATIALE option", []),
])
def test_the_scan_finds_planted_labels_and_leaves_the_users_words(text, labels):
    assert sorted(label for label, _ in labels_in(text)) == sorted(labels)


def test_the_scan_reads_split_literals_and_skips_comments():
    source = ('// RXB in a comment\n'
              'auto s = fmt::format("first half (docs/"\n'
              '                     "21 s.5.4) {}", x);  /* F9 */ char c = \'"\';\n'
              'auto t = R"(raw E7 text)";\n')
    texts = cpp_literals(source)
    assert texts == [(2, "first half (docs/21 s.5.4) {}"), (4, "raw E7 text")]
    assert sorted(label for _, text in texts for label, _ in labels_in(text)) == ["E7", "docs/21"]


# ------------------------------------------------------------------ numbers in refusals

def tensioned(**kw):
    args = dict(p0=1e6, mu=0.2, alpha=0.1, k=0.001, s=5.0, delta=0.006, ep=1.95e11, ap=1e-3)
    args.update(kw)
    t = welv.Timeline()
    t.activate(bars=[1, 2])
    t.prestress_losses(welv.Tendon(1, 0.0, -0.2, 0.0, 1e6), **args)
    line(2)[0].solve_phasage(welv.Concrete("ec2", 30), 28.0, t)


def clock_from(t0):
    t = welv.Timeline()
    t.activate(bars=[1, 2])
    t.date(100.0)
    line(2)[0].solve_phasage(welv.Concrete("ec2", 30), t0, t)


@pytest.mark.parametrize("call, shown", [
    (lambda: tensioned(length=1e-300), ["1e-300"]),
    (lambda: tensioned(s=1e-300), ["3.059e155"]),  # the set-back of a kink at the anchor
    (lambda: tensioned(p0=1e-300), ["1e-297"]),     # p0/ap against ep
    (lambda: tensioned(sigma_pi=1e300, fpk=1.86e9, relaxation="2"), ["1e300"]),
    (lambda: clock_from(1e300), ["1e300"]),
    (lambda: axial_bar().time_history(1e-3, [[0.0]] * 3, scheme="hht", alpha=1e300), ["1e300"]),
    (lambda: axial_bar().time_history(1e-3, [[0.0]] * 3, scheme="hht", alpha=-1e300),
     ["-1e300"]),
    (lambda: welv.en_notional_lanes(1e308), ["1e308"]),
    (lambda: welv.uelm_stage1(0, 1e300, 100, 0, [50], [1000], 0, 10, 1e8, 0), ["5e299"]),
    (lambda: welv.ec2_relaxation("2", 1000.0, 1e300, 1.86e9), ["1e300"]),
], ids=["length", "s", "p0", "sigma_pi", "t0", "hht alpha", "hht -alpha", "lanes", "z_left",
        "relaxation"])
def test_huge_and_tiny_values_are_written_in_exponent_form(call, shown):
    with pytest.raises(ValueError) as info:
        call()
    text = str(info.value)
    assert len(text) < 200, text
    assert all(value in text for value in shown), text
    assert not re.search(r"\d{20}|0\.0{19}", text), text  # nothing laid out digit by digit


# ------------------------------------------------------------------ what to change

def pinned_bar():
    """A 4 m bar clamped at node 1, node 2 free."""
    m = welv.Model()
    mat = m.add_material(2.1e8, nu=0.3)
    sec = m.add_section(sx=0.02, ix=1e-5, iy=4e-4, iz=1e-4)
    m.add_bar(m.add_node(0.0, 0.0, 0.0), m.add_node(4.0, 0.0, 0.0), sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    return m


def settled_free_node():
    m = pinned_bar()
    m.load_case().support_disp(2, dz=0.01)
    return m.solve()


def second_order_cut_short():
    m = pinned_bar()
    m.load_case().nodal_force(2, fy=10.0, fx=-2e3)
    return m.solve_second_order(max_iterations=1)


# Refusals a user meets, in the user's words, each saying what to change.
@pytest.mark.parametrize("call, head, tail", [
    (settled_free_node, "analysis failed: imposed displacement on a free DOF (node 2 along dz); "
                        "block it with a support", ""),
    (second_order_cut_short, "second-order analysis failed: second-order P-Delta iteration: no "
                             "convergence after 1 iterations (last rel_du ",
     "): the iteration converges linearly, the slower the nearer the load is to the critical "
     "load — raise max_iterations, or run a buckling analysis (buckling_loads) to see how close "
     "the load is"),
])
def test_refusals_say_what_to_change_in_the_users_words(call, head, tail):
    with pytest.raises(ValueError) as info:
        call()
    text = str(info.value)
    assert text.startswith(head) and text.endswith(tail), text
    assert labels_in(text) == [] and "unsupported" not in text, text


# ------------------------------------------------------------------ the unit table

def softening(**kw):
    args = dict(fcd=20e6, eps_c2=0.002, eps_cu2=0.0035, n=2.0, e_ct=33e9, ft=2.9e6, gf=100.0,
                lc=0.1)
    return welv.fiber_law_tension_softening(**{**args, **kw})


def tendon(**kw):
    args = dict(p0=1e6, mu=0.2, k=0.001, s=5.0, delta=0.006, ep=1.95e11, ap=1e-3, sigma_pi=1e9,
                fpk=1.86e9, relaxation="2", length=40.0)
    welv.Timeline().prestress_losses(welv.Tendon(1, 0, 0, 0, 0), **{**args, **kw})


EC2 = welv.Concrete("ec2", 30)
S355 = welv.steel_fire_structural(2.1e11, 3.55e8)
HDR = [(0.0, 4e5, 0.1), (2.0, 4e5, 0.1)]
SPECTRUM = dict(ag=2.0, s=1.2, tb=0.15, tc=0.5, td=2.0)

# Each argument of the README's table of values in the wrong unit: a call with the value in
# that argument, the name its refusal gives, its unit ("" for a pure number or a ratio in the
# caller's units) and the ends of its range (None: no end of its own there).
UNIT_TABLE = [
    (lambda v: welv.Concrete("ec2", v), "fck", "MPa", 1.0, 250.0),
    (lambda v: welv.Concrete("ec2", 30, rh=v), "rh", "%", 5.0, 100.0),
    (lambda v: welv.Concrete("ec2", 30, h0=v), "h0", "mm", 10.0, 1e4),
    (lambda v: welv.Concrete("bpel91", 30, rm=v), "rm", "cm", 0.5, 500.0),
    (lambda v: welv.Concrete("ec2", 30, ts=v), "ts", "days", None, 1e5),
    (lambda v: welv.Concrete("ec2", 30, jb=v), "jb", "days", None, 1e5),
    (lambda v: welv.Concrete("ec2", 30, jp=v), "jp", "days", None, 1e5),
    (lambda v: EC2.modulus(v), "t", "days", None, 1e5),
    (lambda v: EC2.compliance(1e5, v), "t0", "days", None, 1e5),
    (lambda v: EC2.creep_strain_increment(v, 1e5, 1.0, 10.0), "t1", "days", None, 1e5),
    (lambda v: EC2.creep_strain_increment(1.0, v, 1.0, 10.0), "t2", "days", None, 1e5),
    (lambda v: welv.Concrete("fib2010", 30, rho_s=v), "rho_s", "", 0.0, 0.2),
    (lambda v: welv.Concrete("aci_b3", 30, w=v), "w", "kg/m³", 10.0, 3000.0),
    (lambda v: welv.Concrete("aci_b3", 30, w=175.0, c=v, ag=1800.0), "c", "kg/m³", 10.0, 3000.0),
    (lambda v: welv.Concrete("aci_b3", 30, ag=v), "ag", "kg/m³", 10.0, 3000.0),
    (lambda v: EC2.creep_coefficient_nl(1000.0, 28.0, v), "sigma_c", "MPa", -250.0, 250.0),
    (lambda v: welv.Spectrum.ec8_elastic(**{**SPECTRUM, "ag": v}, eta=1.0), "ag", "m/s²", 0.0,
     30.0),
    (lambda v: welv.Spectrum.ec8_elastic(**{**SPECTRUM, "s": v}, eta=1.0), "s", "", 0.5, 3.0),
    (lambda v: welv.Spectrum.ec8_elastic(**{**SPECTRUM, "tb": v}, eta=1.0), "tb", "s", 0.0, None),
    (lambda v: welv.Spectrum.ec8_elastic(**{**SPECTRUM, "td": v}, eta=1.0), "td", "s", None, 10.0),
    (lambda v: welv.Spectrum.ec8_elastic(**SPECTRUM, eta=v), "eta", "", 0.55, 1.5),
    (lambda v: welv.Spectrum.ec8_design(**SPECTRUM, q=v), "q", "", 1.0, 10.0),
    (lambda v: welv.Spectrum.ec8_design(**SPECTRUM, q=1.5, beta=v), "beta", "", 0.0, 1.0),
    (lambda v: welv.Spectrum.ps92(v, "S1"), "ag", "m/s²", 0.0, 30.0),
    (lambda v: welv.phi2(v), "l_phi", "m", None, 1000.0),
    (lambda v: welv.phi3(v), "l_phi", "m", None, 1000.0),
    (lambda v: welv.dynamic_factor(v), "l_phi", "m", None, 1000.0),
    (lambda v: welv.system_a_intensity(1, 2, 30.0, v), "lane_width", "m", 1.0, 10.0),
    (lambda v: welv.steel_fire_structural(v, 3.55e8), "e_20", "Pa", 1e9, 1e12),
    (lambda v: welv.steel_fire_structural(2.1e11, v), "f_y", "Pa", 1e6, 3e9),
    (lambda v: welv.steel_fire_reinforcing(1e12, v, "N_hot"), "f_yk", "Pa", 1e6, 3e9),
    (lambda v: welv.steel_fire_prestressing(1e12, v, 0.9, "cw_A"), "f_pk", "Pa", 1e6, 3e9),
    (lambda v: welv.fiber_law_ec3_bilinear(v, 3.55e8), "e", "Pa", 1e9, 1e12),
    (lambda v: welv.fiber_law_ec3_bilinear(1e12, v), "fy", "Pa", 1e6, 3e9),
    (lambda v: S355.stress(v, 1e-3), "theta_c", "°C", 20.0, 1200.0),
    (lambda v: welv.exposure_curve_standard().gas_temperature_c(v), "t_min", "min", None, 1440.0),
    (lambda v: welv.exposure_curve_standard().edge_bc(v, 0.7, 0.0), "t_min", "min", None, 1440.0),
    (lambda v: welv.exposure_curve_table([(0.0, 20.0), (v, 900.0)], 25.0),
     "exposure table time at knot 1", "min", None, 1440.0),
    (lambda v: welv.protection_layer_resistance(v, 0.1), "thickness", "m", 0.0, 1.0),
    (lambda v: welv.fiber_law_ec2_parabola_rectangle(v, 2e7), "fck", "Pa", 1e7, 9e7),
    (lambda v: welv.fiber_law_ec2_parabola_rectangle(3e7, v), "fcd", "", 3e6, 6e7),
    (lambda v: softening(fcd=v), "fcd", "Pa", 1e6, 2.5e8),
    (lambda v: softening(eps_c2=v, eps_cu2=0.05), "eps_c2", "", None, 0.05),
    (lambda v: softening(eps_c2=0.0, eps_cu2=v), "eps_cu2", "", None, 0.05),
    (lambda v: softening(e_ct=v), "e_ct", "Pa", 1e9, 1e11),
    (lambda v: softening(ft=v), "ft", "Pa", 1e5, 2.5e7),
    (lambda v: softening(gf=v), "gf", "N/m", 1.0, 1e5),
    (lambda v: softening(lc=v), "lc", "m", 1e-3, 10.0),
    (lambda v: welv.bilinear_lrb_from_yield(1e3, 1e5, v), "dy", "m", 1e-4, 1.0),
    (lambda v: welv.hdr_bearing(v, 0.2, HDR), "area", "m²", None, 10.0),
    (lambda v: welv.hdr_bearing(0.5, v, HDR), "tr", "m", None, 2.0),
    (lambda v: welv.hdr_bearing(0.5, 0.2, [(0.0, 4e5, 0.1), (v, 4e5, 0.1)]), "gamma", "", None,
     10.0),
    (lambda v: welv.hdr_bearing(0.5, 0.2, [(0.0, v, 0.1)]), "G", "Pa", 1e5, 1e7),
    (lambda v: welv.friction_force(1e6, v, 0.3, 0.001, 10.0), "mu", "", 0.0, 1.0),
    (lambda v: welv.friction_force(1e6, 0.2, 0.3, v, 10.0), "k", "1/m", 0.0, 0.1),
    (lambda v: tendon(mu=v), "mu", "", 0.0, 1.0),
    (lambda v: tendon(k=v), "k", "1/m", 0.0, 0.1),
    (lambda v: welv.anchorage_setback(1.95e5, v, 2.0), "delta", "m", 0.0, 0.1),
    (lambda v: welv.anchorage_setback_bounded(1.95e5, v, 2.0, 40.0), "delta", "", 0.0, 0.4),
    (lambda v: welv.anchorage_setback_double_end(1.95e5, v, 2.0, 40.0, "or_ex"), "delta", "", 0.0,
     0.4),
    (lambda v: tendon(delta=v), "delta", "", 0.0, 0.4),
    (lambda v: tendon(ep=v), "ep", "", 5e10, 1e12),
    (lambda v: welv.elastic_shortening_loss(v, 3.5e10, 10e6), "ep", "", 1.75e10, 1.75e12),
    (lambda v: welv.deferred_loss(v, 3.5e10, 3e-4, 2.0, 10e6, 50e6, 0.8), "ep", "", 1.75e10,
     1.75e12),
    (lambda v: welv.deferred_loss(1.95e11, 3.5e10, v, 2.0, 10e6, 50e6, 0.8), "eps_shrinkage", "",
     -1.0, 1.0),
    (lambda v: welv.ec2_relaxation("2", 1000.0, v, 1.86e9), "sigma_pi", "", None, 2.79e9),
    (lambda v: tendon(sigma_pi=v), "sigma_pi", "", None, 2.79e9),
    (lambda v: welv.ec2_relaxation("2", v, 1.3e9, 1.86e9), "t_hours", "h", None, 1e6),
]


@pytest.mark.parametrize("call, name, unit, lo, hi", UNIT_TABLE)
def test_every_argument_of_the_unit_table_refuses_nan_and_infinities(call, name, unit, lo, hi):
    """NaN and the infinities are refused by the argument's name, with its unit, as any value
    out of its range; the ends of the range are answered."""
    for v in (math.nan, math.inf, -math.inf):
        with pytest.raises(ValueError) as info:
            call(v)
        text = re.sub(r"^(prestress_losses|friction_force): ", "", str(info.value))
        assert text.startswith(name + " must ") and f"(got {message_number(v)})" in text, text
        assert not unit or f" {unit} (got" in text or f" {unit}:" in text, text
    for end in (lo, hi):
        if end is not None:
            call(end)
