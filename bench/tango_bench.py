#!/usr/bin/python3
"""Timing script of OrtaServer (docs/performance.md, "Tango device server").

1. One OrtaServer process hosting 1, 10 and 50 simulated Orta devices, a client subscribed to
   the change events of all their inputs: the server's CPU share per device, and the time from
   each reading (the event's time stamp) to the client's callback, 50th and 99th percentile.
2. The round trip of an attribute read from PyTango: OrtaServer (a written setting, and an input)
   against the reference device server TangoTest (its double_scalar), both without a database on
   loopback, read alternately in blocks in one run.

3. Where one device's time goes: each server thread's wake-ups and CPU a second.

Usage: bench/tango_bench.py BUILD_DIR[,BUILD_DIR...] [SECONDS [PART]]  (BUILD_DIR: build/release;
PART: 1, 10, 50 (events), idleN, reads, threadsN, idlethreadsN (each thread, no client))
Each part runs in a process of its own (bench/tango_bench.py BUILD_DIR SECONDS PART); with several
build folders, each part runs for each of them in turn.

A server that keeps its push times (ORTA_SERVER_PUSH_TIMES, set for every server started here)
also gives the time from each reading to the end of its push on the server, which parts the
reading-to-event time into the server's share and the rest (loopback, the client).
"""

import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tango", "tests"))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
os.environ["ORTA_SERVER"] = os.path.join(build, "bin", "OrtaServer")
os.environ["KOR_SERVER"] = os.path.join(build, "bin", "kor-server")

import tango  # noqa: E402

from orta_fixture import OrtaServer, free_port, wait_for_state, _Output, _stop  # noqa: E402

INPUTS = ["VoltageInputA", "VoltageInputB", "ProcessedValueA", "ProcessedValueB"]


def cpu_seconds(pid):
    """CPU time of all the process's threads, in nanoseconds from /proc (clock ticks of 10 ms
    are too coarse: one tick in 10 s is 0.1 % of a core)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


@contextlib.contextmanager
def bench_server(count, on_event=None):
    """OrtaServer hosting `count` simulated Ortas (a file database gives each its port). With
    `on_event`, a client waits for every device to be ON and subscribes `on_event` to the change
    events of all their inputs; without, no client. The server keeps its push times (see
    push_times) in a file of its own, and `pushed` has them once it has stopped. Yields the server."""
    devices = [("bench/orta/%d" % i, "SIM%d" % i) for i in range(count)]
    times = tempfile.NamedTemporaryFile(prefix="orta-push-", delete=False)
    times.close()
    os.environ["ORTA_SERVER_PUSH_TIMES"] = times.name
    server = OrtaServer(devices, systems=";".join(["Orta"] * count))
    try:
        if on_event:
            proxies = [server.proxy(name) for name, _ in devices]
            for p in proxies:
                wait_for_state(p, tango.DevState.ON, 60)
            # No unsubscribing: PyTango 9.3 may crash unsubscribing from many attributes while
            # their events arrive; each part is a process of its own, which ends with the server.
            for p in proxies:
                for name in INPUTS:
                    p.subscribe_event(name, tango.EventType.CHANGE_EVENT, on_event)
        time.sleep(3)  # every device reading, the first events in (or, idle, settled)
        yield server
    finally:
        server.stop()
        os.environ.pop("ORTA_SERVER_PUSH_TIMES", None)
        server.pushed = push_times(times.name)


def push_times(path):
    """The server's own times from each reading's report to the end of its push, as OrtaServer
    writes them at exit when ORTA_SERVER_PUSH_TIMES names a file: (p50, p99, max) in seconds and
    the push's CPU per reading, or None from a server that keeps none. The whole run counts,
    from the first reading to the server's end, in bins of 0.1 ms (upper edges)."""
    bins, totals = [], {}
    try:
        with open(path) as f:
            for line in f:
                fields = line.split()
                if fields[0].isdigit():
                    bins.append((int(fields[0]) / 1e6 + 1e-4, int(fields[2])))
                else:
                    totals[fields[0]] = int(fields[1])
    except OSError:
        return None
    finally:
        if os.path.exists(path):
            os.unlink(path)
    total = sum(n for _, n in bins)
    if total == 0:
        return None

    def at(p):
        seen = 0
        for edge, n in bins:
            seen += n
            if seen >= p / 100.0 * total:
                return edge
        return bins[-1][0]

    cpu = totals.get("push_cpu_ns", 0) / 1e9 / max(1, totals.get("readings", 1))
    return at(50), at(99), bins[-1][0], cpu


def events_run(count):
    lock = threading.Lock()
    delays = []  # (reading to the client's reception, reading to the callback)
    measuring = [False]

    def on_event(event):
        now = time.time()
        if event.err or not measuring[0]:
            return
        stamp = event.attr_value.time.totime()
        with lock:
            delays.append((event.reception_date.totime() - stamp, now - stamp))

    with bench_server(count, on_event) as server:
        measuring[0] = True
        cpu0, t0 = cpu_seconds(server.process.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, t1 = cpu_seconds(server.process.pid), time.monotonic()
        measuring[0] = False
    with lock:
        received = [r for r, _ in delays]
        called = [c for _, c in delays]
    share = 100.0 * (cpu1 - cpu0) / (t1 - t0)
    print("%2d devices: server CPU %.2f %% of a core, %.3f %% per device; %d events "
          "(%.1f per device and input per second); reading to event p50 %.1f ms, "
          "p99 %.1f ms, max %.1f ms"
          % (count, share, share / count, len(called), len(called) / (t1 - t0) / count / 4,
             1000 * percentile(called, 50), 1000 * percentile(called, 99), 1000 * max(called)),
          flush=True)
    print("%2d devices: reading to the client's reception p50 %.1f ms, p99 %.1f ms; reception "
          "to callback p50 %.1f ms, p99 %.1f ms"
          % (count, 1000 * percentile(received, 50), 1000 * percentile(received, 99),
             1000 * percentile([c - r for r, c in delays], 50),
             1000 * percentile([c - r for r, c in delays], 99)), flush=True)
    pushed = server.pushed
    if pushed:
        print("%2d devices: server, reading to its push done (whole run) p50 %.1f ms, p99 %.1f ms, "
              "max %.1f ms; push CPU %.0f us per reading"
              % (count, 1000 * pushed[0], 1000 * pushed[1], 1000 * pushed[2], 1e6 * pushed[3]),
              flush=True)


def idle_run(count):
    with bench_server(count) as server:
        cpu0, t0 = cpu_seconds(server.process.pid), time.monotonic()
        time.sleep(seconds / 2)
        cpu1, t1 = cpu_seconds(server.process.pid), time.monotonic()
    share = 100.0 * (cpu1 - cpu0) / (t1 - t0)
    print("%2d devices, no client: server CPU %.3f %% of a core" % (count, share), flush=True)


def threads_run(count, listen=True):
    """Per thread of the server with `count` devices and a client subscribed to all inputs (or,
    not `listen`, no client): wake-ups (voluntary context switches) and CPU a second, and CPU per
    wake-up; without a client every thread that woke at all, and the whole process."""

    def sample(pid):
        found = {}
        for task in os.listdir("/proc/%d/task" % pid):
            base = "/proc/%d/task/%s/" % (pid, task)
            try:
                with open(base + "comm") as f:
                    name = f.read().strip()
                with open(base + "status") as f:
                    switches = int(f.read().split("voluntary_ctxt_switches:")[1].split()[0])
                with open(base + "schedstat") as f:
                    ns = int(f.read().split()[0])
            except OSError:
                continue
            found[task] = (name, switches, ns)
        return found

    with bench_server(count, (lambda event: None) if listen else None) as server:
        before, t0 = sample(server.process.pid), time.monotonic()
        time.sleep(seconds)
        after, t1 = sample(server.process.pid), time.monotonic()
    rows = []
    for task, (name, switches, ns) in after.items():
        if task in before:
            wakes = (switches - before[task][1]) / (t1 - t0)
            cpu = (ns - before[task][2]) / 1e9 / (t1 - t0)
            if wakes >= (0.5 if listen else 0.01):
                rows.append((name, wakes, cpu))
    what = "devices" if listen else "devices, no client"
    for name, wakes, cpu in sorted(rows, key=lambda r: -r[2]):
        print("%2d %s, thread %-14s %6.2f wake-ups/s, CPU %.4f %%, %4.0f us per wake-up"
              % (count, what, name, wakes, 100 * cpu, 1e6 * cpu / wakes), flush=True)
    if not listen:
        total = sum((ns - before[task][2]) for task, (_, _, ns) in after.items() if task in before)
        print("%2d %s: all %d threads, CPU %.4f %%"
              % (count, what, len(after), 100 * total / 1e9 / (t1 - t0)), flush=True)


def time_reads(proxy, attribute, n):
    samples = []
    for _ in range(n):
        start = time.perf_counter()
        proxy.read_attribute(attribute)
        samples.append(time.perf_counter() - start)
    return samples


def read_run(rounds=20, block=100):
    port = free_port()
    tango_test = subprocess.Popen(
        ["/usr/lib/tango/TangoTest", "test", "-nodb", "-dlist", "sys/tg_test/1",
         "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % port],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    tango_test_output = _Output(tango_test)
    server = OrtaServer([("bench/orta/1", None)])
    try:
        tango_test_output.wait_for("Ready to accept request", 60)
        reference = tango.DeviceProxy("tango://127.0.0.1:%d/sys/tg_test/1#dbase=no" % port)
        orta = server.proxy("bench/orta/1")
        wait_for_state(orta, tango.DevState.ON)
        orta.write_attribute("DDSPower", 42.5)
        runs = {"TangoTest double_scalar": (reference, "double_scalar"),
                "OrtaServer DDSPower": (orta, "DDSPower"),
                "OrtaServer VoltageInputA": (orta, "VoltageInputA")}
        samples = {k: [] for k in runs}
        for proxy, attribute in runs.values():
            time_reads(proxy, attribute, block)  # warm-up
        for _ in range(rounds):
            for key, (proxy, attribute) in runs.items():
                samples[key] += time_reads(proxy, attribute, block)
        base = statistics.median(samples["TangoTest double_scalar"])
        for key, values in samples.items():
            median = statistics.median(values)
            print("%-26s median %.1f us, p99 %.1f us, %.2f x TangoTest"
                  % (key, 1e6 * median, 1e6 * percentile(values, 99), median / base), flush=True)
    finally:
        server.stop()
        _stop(tango_test, tango_test_output)


if __name__ == "__main__":
    if len(sys.argv) > 3:
        part = sys.argv[3]
        if part == "reads":
            read_run()
        elif part.startswith("threads"):
            threads_run(int(part[7:]))
        elif part.startswith("idlethreads"):
            threads_run(int(part[11:]), listen=False)
        elif part.startswith("idle"):
            idle_run(int(part[4:]))
        else:
            events_run(int(part))
        sys.stdout.flush()
        os._exit(0)
    # Several builds, comma-separated, run part by part one after the other, so that each part
    # of each build sees the same load as its counterparts.
    builds = [os.path.abspath(b) for b in sys.argv[1].split(",")] if len(sys.argv) > 1 else [build]
    print("load average before: %s" % open("/proc/loadavg").read().strip(), flush=True)
    for part in ("idle50", "1", "10", "50", "reads", "threads1"):
        for each in builds:
            print("-- %s (load %s)" % (each, " ".join(open("/proc/loadavg").read().split()[:3])),
                  flush=True)
            subprocess.run([sys.executable, os.path.abspath(__file__), each, str(seconds), part])
    print("load average after: %s" % open("/proc/loadavg").read().strip(), flush=True)
