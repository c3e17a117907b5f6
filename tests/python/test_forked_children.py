"""Processes forked after the engine ran on its worker threads (a multiprocessing pool with the
'fork' start method, the usual way to run a parameter study): fork copies the calling thread
only, so the children run every loop on their own thread. They must answer, with the parent's
results, and stop on Ctrl-C."""

import os
import signal
import subprocess
import sys
import textwrap
import time

from test_interrupt import MODELS

# Each analysis runs in the parent first, starting the worker threads (a variant tree's
# branches, and a deck of 4,700 bars whose solve and influence sweep are large enough for
# the pool), then in two 'fork' children, which print whether they gave the parent's bits.
POOL_OF_FORKED_CHILDREN = MODELS + textwrap.dedent("""
    import multiprocessing

    small, small_grid = deck(10, 60)
    big, grid = deck(40, 60)
    for row in grid:
        big.load_case().nodal_force(row[30], fz=-1e3)

    def variants():
        short = staged_charges(small, small_grid, 1)
        branches = [charges(small_grid, k) for k in (1, 2, 3)]
        runs = small.solve_phasage_variants(C, 28.0, short, branches)
        return [r.results().node_disp(small_grid[5][30], "dz", 0) for r in runs]

    def influence():
        line = big.influence_line("reaction", grid[20], node=grid[20][0])
        surface = big.influence_surface("displacement", grid, node=grid[20][30], comp=2)
        return list(line.values) + [surface.at(2.0 * c + 0.5, 3.0 * r + 1.0)
                                    for r in range(0, 39, 3) for c in range(0, 59, 4)]

    def solve():
        r = big.solve()
        return [r.node_disp(grid[k][30], "dz", k) for k in range(len(grid))]

    CALLS = {"variants": variants, "influence": influence, "solve": solve}

    def run(name):
        return name, CALLS[name]()

    parent = {name: call() for name, call in CALLS.items()}
    with multiprocessing.get_context("fork").Pool(2) as pool:
        # A child that waits for ever fails here; leaving the block ends the children.
        answers = pool.map_async(run, list(CALLS) * 2).get(timeout=120)
    for name, values in answers:
        print(name, "same" if values == parent[name] else "different")
""")


def run_child(script, timeout):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=env, timeout=timeout)


def test_forked_children_answer_with_the_parents_results():
    run = run_child(POOL_OF_FORKED_CHILDREN, 300)
    assert run.returncode == 0, run.stderr
    assert sorted(run.stdout.split("\n")) == sorted(
        ["", *(f"{name} same" for name in ("variants", "influence", "solve") for _ in "ab")])


# The parent runs a variant tree; a child it forks then runs a long one (a branch of 200,000
# loads) and is sent SIGINT once it has started: it ends with KeyboardInterrupt and then
# answers a short tree. The alarm ends a child that does not.
FORKED_CTRL_C = MODELS + textwrap.dedent("""
    import os, signal, sys
    m, grid = deck(10, 60)
    short = staged_charges(m, grid, 1)
    long = staged_charges(m, grid, 200000)
    m.solve_phasage_variants(C, 28.0, welv.Timeline(), [short, short])
    pid = os.fork()
    if pid == 0:
        signal.alarm(100)
        print(os.getpid(), flush=True)
        try:
            m.solve_phasage_variants(C, 28.0, welv.Timeline(), [short, long])
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        m.solve_phasage_variants(C, 28.0, welv.Timeline(), [short, short])
        print("solved", flush=True)
        os._exit(0)
    sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
""")


def test_a_forked_child_stops_on_ctrl_c():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    parent = subprocess.Popen([sys.executable, "-c", FORKED_CTRL_C], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)
    try:
        child = int(parent.stdout.readline())
        time.sleep(1.0)
        os.kill(child, signal.SIGINT)
        assert parent.stdout.readline() == "interrupted\n", parent.stderr.read()
        assert parent.stdout.readline() == "solved\n", parent.stderr.read()
        assert parent.wait(timeout=60) == 0, parent.stderr.read()
    finally:
        if parent.poll() is None:
            parent.kill()
            parent.wait()
