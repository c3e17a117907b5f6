"""A call still running on another thread when the interpreter ends: the process ends as it
would without the module (exit status 0, no abort, no crash, no failure printed), whether the
thread is a daemon or a worker the main thread stopped waiting for after Ctrl-C. The interpreter
ends such a thread where it asks for the interpreter lock back, inside Python code the call runs
(an item's __float__ or __index__, a generator); the call must let that thread go, touching no
Python object on the way out."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest
from test_blas import child_env

SETUP = textwrap.dedent("""
    import signal, sys, threading, welv

    # Items whose conversion runs a little Python code each, so that ten million of them keep
    # the call going for seconds on a fast machine.
    class Float:
        def __float__(self):
            for _ in range(30):
                pass
            return 1.0

    class Index:
        def __index__(self):
            for _ in range(30):
                pass
            return 1

    class Endless:
        # A sequence whose len() is short and whose iteration, a generator, never ends.
        def __len__(self):
            return 3
        def __getitem__(self, i):
            return 1.0
        def __iter__(self):
            while True:
                yield 1.0

    floats = [Float()] * 10**7
    ids = [Index()] * 10**7
    timeline = welv.Timeline()
    vals, omegas = [1.0] * 40000, [1.0 + i for i in range(40000)]
""")

# Calls that run for seconds, well past the signal: a call that ended first would leave nothing to
# test, and a signal that comes while the interpreter ends stops a process with or without the
# module. All but the last run Python code for each item they convert.
CALLS = {
    "float items": "welv.srss(floats)",
    "index items": "timeline.activate(bars=ids)",
    "generator-backed sequence": "welv.srss(Endless())",
    "engine work": "welv.cqc(vals, omegas, 0.05)",
}

# The main thread leaves a daemon thread in the call.
DAEMON = SETUP + textwrap.dedent("""
    import time
    threading.Thread(target=lambda: {call}, daemon=True).start()
    time.sleep(0.5)
    print("main ends", flush=True)
""")

# The main thread waits for a worker, is interrupted by Ctrl-C and ends (Thread.join interrupted
# marks the thread as stopped, so the interpreter ends without waiting for it). The script's own
# handler stops the main thread only: the worker's call goes on until the interpreter ends it.
WORKER = SETUP + textwrap.dedent("""
    def stop(*_):
        raise KeyboardInterrupt
    signal.signal(signal.SIGINT, stop)
    worker = threading.Thread(target=lambda: {call})
    print("start", flush=True)
    try:
        worker.start()
        worker.join()
    except KeyboardInterrupt:
        pass
    print("main ends", flush=True)
""")


# Under AddressSanitizer, the unwind of a thread that the interpreter ends inside an item's
# __index__ trips a check of the sanitizer's own runtime (asan_thread.cpp,
# "kCurrentStackFrameMagic", in the handler it runs before each cleanup of the unwind resumes),
# not a report on the module: those rows cannot run there.
def runnable(names):
    return [pytest.param(n, marks=pytest.mark.not_under_sanitizer(
        "its runtime fails its own check unwinding a thread the interpreter ends"))
        if n == "index items" else n for n in names]


def assert_clean_end(returncode, out, err):
    assert returncode == 0, err
    assert out.endswith("main ends\n")
    for fault in ("FATAL", "Fatal Python error", "InternalFailure", "terminate called"):
        assert fault not in err


@pytest.mark.parametrize("name", runnable(n for n in CALLS if n != "engine work"))
def test_a_daemon_thread_left_in_a_call(name):
    run = subprocess.run([sys.executable, "-c", DAEMON.format(call=CALLS[name])],
                         capture_output=True, text=True, env=child_env(), timeout=120)
    assert_clean_end(run.returncode, run.stdout, run.stderr)


def interrupted_child(script):
    """Runs `script` in a child, sends it Ctrl-C half a second after it prints "start", and
    returns its exit code and what it wrote."""
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=child_env())
    try:
        assert child.stdout.readline() == "start\n"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
        return child.returncode, out, err
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.parametrize("name", runnable(CALLS))
def test_a_worker_left_in_a_call_after_ctrl_c(name):
    assert_clean_end(*interrupted_child(WORKER.format(call=CALLS[name])))


# A daemon thread in engine work on the pool (the influence sweep of a fine pier, refined against
# each bar's forces) when Ctrl-C ends the main thread, and with it the interpreter; an object of
# the script takes a moment to close as the interpreter ends (a file flushed, a log closed). The
# call's thread looks for Ctrl-C inside the pool's items: a look that gave up the interpreter
# lock there let the interpreter end the thread inside the pool, whose task boundary swallowed
# the thread's exit, and the C library aborted the process ("FATAL: exception not rethrown") in
# half the rounds or more.
POOL_WORK = textwrap.dedent("""
    import signal, threading, time, warnings, welv
    signal.signal(signal.SIGINT, signal.default_int_handler)
    warnings.simplefilter("ignore")

    class Log:
        def __del__(self, sleep=time.sleep):
            sleep(0.2)

    log = Log()
    m = welv.Model()
    mat = m.add_material(3.5e10, nu=0.2)
    sec = m.add_section(sx=15.0, ix=100.0, iy=60.0, iz=90.0)
    ns = [m.add_node(0.0, 0.0, 0.05 * i) for i in range(3001)]
    for a, b in zip(ns, ns[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(ns[0], "dx dy dz rx ry rz")
    worker = threading.Thread(daemon=True, target=lambda: m.influence_line(
        "displacement", ns[1:], load_comp=0, node=ns[-1], comp=0))
    print("start", flush=True)
    try:
        worker.start()
        worker.join()
    except KeyboardInterrupt:
        pass
    print("main ends", flush=True)
""")


def test_ctrl_c_ends_the_interpreter_while_a_daemon_thread_works_on_the_pool():
    # Python raises KeyboardInterrupt in the main thread only: the daemon thread's call stops
    # and the thread ends with the interpreter, printing nothing (a traceback printed while the
    # interpreter ends could hold the standard error's lock as it is flushed, which aborts).
    for _ in range(10):
        returncode, out, err = interrupted_child(POOL_WORK)  # the sweep runs for seconds
        assert_clean_end(returncode, out, err)
        assert "Exception in thread" not in err and "Traceback" not in err, err
