"""How soon Ctrl-C stops second order on a large frame: the time from SIGINT to
KeyboardInterrupt in `solve_second_order` and in a staged second-order increment, beside the
static solve of the same model.

A plane frame of 300 bays x 300 storeys (6 m x 3.5 m; 90,601 nodes, about 271,000 DOFs), fixed
feet, 5 down on every top node and 0.1 across. Each call runs in a child process; this process
sends it SIGINT after a delay, as a terminal's Ctrl-C does (a call holds the interpreter lock
until it returns, so a thread of the calling process could only send the signal once the call
had ended). The child prints how long its call ran until KeyboardInterrupt, or that it ended.

Run by hand: .venv/bin/python bench/bench_ctrl_c_second_order.py [DELAY ...]
(default delays 0.6, 1.2, 2.5 and 4.0 s; a last line per call without a signal gives its whole
time). Prints one line per call and delay.
"""

import signal
import subprocess
import sys
import time

import welv

BAYS = 300


def frame():
    m = welv.Model("plane")
    mat = m.add_material(3.0e7, nu=0.2, rho=2.5)
    col = m.add_section(sx=0.25, ix=0.009, iy=0.0052, iz=0.0052)
    beam = m.add_section(sx=0.30, ix=0.010, iy=0.0090, iz=0.0040)
    g = [[m.add_node(6.0 * i, 3.5 * j, 0.0) for i in range(BAYS + 1)] for j in range(BAYS + 1)]
    bars = []
    for j in range(BAYS):
        bars += [m.add_bar(g[j][i], g[j + 1][i], col, mat) for i in range(BAYS + 1)]
        bars += [m.add_bar(g[j + 1][i], g[j + 1][i + 1], beam, mat) for i in range(BAYS)]
    for node in g[0]:
        m.support(node, "dx dy rz")
    c = m.load_case()
    p = welv.PhaseLoads()
    for target in (c, p):
        for node in g[-1]:
            target.nodal_force(node, fy=-5.0)
        target.nodal_force(g[-1][0], fx=0.1)
    t = welv.Timeline()
    t.activate(bars=bars, supports=list(g[0]))
    t.set_regime("second_order")
    t.charg(p)
    return {"solve": m.solve,
            "solve_second_order": lambda: m.solve_second_order(0),
            "staged increment": lambda: m.solve_phasage(welv.Concrete("ec2", 30.0), 28.0, t)}


def child(name):
    call = frame()[name]
    print("ready", flush=True)
    sys.stdin.readline()
    start = time.monotonic()
    try:
        call()
        print("ended", time.monotonic() - start, flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - start, flush=True)


def timed(name, delay):
    p = subprocess.Popen([sys.executable, __file__, "child", name], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "ready":
        sys.exit(f"the child for {name} did not start")
    p.stdin.write("go\n")
    p.stdin.flush()
    if delay is not None:
        time.sleep(delay)
        p.send_signal(signal.SIGINT)  # a child already past its call ends on it
    how, seconds = p.stdout.readline().split()
    p.wait()
    if delay is None or how == "ended":
        print(f"{name:20s} {'no signal' if delay is None else f'SIGINT at {delay:.1f} s'}: "
              f"ended after {float(seconds):.2f} s", flush=True)
    else:
        print(f"{name:20s} SIGINT at {delay:.1f} s: {how} {float(seconds) - delay:.2f} s after it",
              flush=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "child":
        child(sys.argv[2])
        return
    delays = [float(a) for a in sys.argv[1:]] or [0.6, 1.2, 2.5, 4.0]
    for name in ("solve", "solve_second_order", "staged increment"):
        for delay in delays + [None]:
            timed(name, delay)


if __name__ == "__main__":
    main()
