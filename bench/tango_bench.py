#!/usr/bin/python3
"""Timing script of OrtaServer (docs/performance.md, "Tango device server").

1. One OrtaServer process hosting 1, 10 and 50 simulated Orta devices, a client subscribed to
   the change events of all their inputs: the server's CPU share per device, and the time from
   each reading (the event's time stamp) to the client's callback, 50th and 99th percentile.
2. The round trip of an attribute read from PyTango: OrtaServer (a written setting, and an input)
   against the reference device server TangoTest (its double_scalar), both without a database on
   loopback, read alternately in blocks in one run.

3. Where one device's time goes: each server thread's wake-ups and CPU a second.

Usage: bench/tango_bench.py BUILD_DIR [SECONDS]    (BUILD_DIR: build/release)
Each part runs in a process of its own (bench/tango_bench.py BUILD_DIR SECONDS PART).
"""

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


def events_run(count):
    devices = [("bench/orta/%d" % i, "SIM%d" % i) for i in range(count)]
    server = OrtaServer(devices, systems=";".join(["Orta"] * count))
    try:
        proxies = [server.proxy(name) for name, _ in devices]
        for p in proxies:
            wait_for_state(p, tango.DevState.ON, 60)
        lock = threading.Lock()
        delays = []
        measuring = [False]

        def on_event(event):
            now = time.time()
            if event.err or not measuring[0]:
                return
            with lock:
                delays.append(now - event.attr_value.time.totime())

        ids = [(p, p.subscribe_event(name, tango.EventType.CHANGE_EVENT, on_event))
               for p in proxies for name in INPUTS]
        time.sleep(3)  # every device reading, the first events in
        measuring[0] = True
        cpu0, t0 = cpu_seconds(server.process.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, t1 = cpu_seconds(server.process.pid), time.monotonic()
        measuring[0] = False
        # No unsubscribing: PyTango 9.3 may crash unsubscribing from many attributes while their
        # events arrive; each run is a process of its own, which ends with the server.
        with lock:
            d = list(delays)
        share = 100.0 * (cpu1 - cpu0) / (t1 - t0)
        print("%2d devices: server CPU %.2f %% of a core, %.3f %% per device; %d events "
              "(%.1f per device and input per second); reading to event p50 %.1f ms, "
              "p99 %.1f ms, max %.1f ms"
              % (count, share, share / count, len(d), len(d) / (t1 - t0) / count / 4,
                 1000 * percentile(d, 50), 1000 * percentile(d, 99), 1000 * max(d)),
              flush=True)
    finally:
        server.stop()


def idle_run(count):
    devices = [("bench/orta/%d" % i, "SIM%d" % i) for i in range(count)]
    server = OrtaServer(devices, systems=";".join(["Orta"] * count))
    try:
        time.sleep(3)
        cpu0, t0 = cpu_seconds(server.process.pid), time.monotonic()
        time.sleep(seconds / 2)
        cpu1, t1 = cpu_seconds(server.process.pid), time.monotonic()
        share = 100.0 * (cpu1 - cpu0) / (t1 - t0)
        print("%2d devices, no client: server CPU %.3f %% of a core" % (count, share), flush=True)
    finally:
        server.stop()


def threads_run(count):
    """Per thread of the server with `count` devices and a client subscribed to all inputs:
    wake-ups (voluntary context switches) and CPU a second, and CPU per wake-up."""
    devices = [("bench/orta/%d" % i, "SIM%d" % i) for i in range(count)]
    server = OrtaServer(devices, systems=";".join(["Orta"] * count))
    try:
        proxies = [server.proxy(name) for name, _ in devices]
        for p in proxies:
            wait_for_state(p, tango.DevState.ON, 60)
        for p in proxies:
            for name in INPUTS:
                p.subscribe_event(name, tango.EventType.CHANGE_EVENT, lambda event: None)
        time.sleep(3)

        def sample():
            found = {}
            for task in os.listdir("/proc/%d/task" % server.process.pid):
                base = "/proc/%d/task/%s/" % (server.process.pid, task)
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

        before, t0 = sample(), time.monotonic()
        time.sleep(seconds)
        after, t1 = sample(), time.monotonic()
        rows = []
        for task, (name, switches, ns) in after.items():
            if task in before:
                wakes = (switches - before[task][1]) / (t1 - t0)
                cpu = (ns - before[task][2]) / 1e9 / (t1 - t0)
                if wakes >= 0.5:
                    rows.append((name, wakes, cpu))
        for name, wakes, cpu in sorted(rows, key=lambda r: -r[2]):
            print("%2d devices, thread %-14s %6.1f wake-ups/s, CPU %.3f %%, %4.0f us per wake-up"
                  % (count, name, wakes, 100 * cpu, 1e6 * cpu / wakes), flush=True)
    finally:
        server.stop()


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
        elif part.startswith("idle"):
            idle_run(int(part[4:]))
        else:
            events_run(int(part))
        sys.stdout.flush()
        os._exit(0)
    print("load average before: %s" % open("/proc/loadavg").read().strip(), flush=True)
    for part in ("idle50", "1", "10", "50", "reads", "threads1"):
        subprocess.run([sys.executable, os.path.abspath(__file__), build, str(seconds), part])
    print("load average after: %s" % open("/proc/loadavg").read().strip(), flush=True)
