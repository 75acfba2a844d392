#!/usr/bin/env python3
"""How many of korlib_tests' black-box device cases run over both transports.

    python3 korlib/tests/transport_coverage.py [BUILD_DIR]   (default: build/asan)

A case runs over both when CTest runs its suite a second time as a `tcp:` test and the case does
not skip itself there (KORLIB_LOCAL_ONLY). The script lists every case of korlib_tests, asks CTest
for its `tcp:` tests, runs those suites with KORLIB_TEST_TRANSPORT=tcp and counts what passed and
what skipped. Every other suite must stand in KINDS below with the reason it stays on the built-in
simulator; a suite that is in neither place stops the script, so that a new suite is sorted by
whoever adds it.

Black-box device cases are those that drive devices through the public API (korlib/korlib.h) and
the simulation's controls (korlib/sim.h: state, faults, timing, power cycle, journal). The
percentage is: cases run over both / (cases run over both + black-box cases that run locally
only). White-box cases, the cases of one transport's own module and the cases that reach no
device are listed with their counts, and are not in the percentage.
"""

import collections
import os
import pathlib
import re
import subprocess
import sys

# Suites that CTest does not run over TCP, by kind.
LOCAL_BLACK_BOX = "black-box, built-in simulator only"
KINDS = {
    # White-box: private headers, the simulator's files on disk, or in-process hooks.
    "Gains/ProcessingTest": "white-box: the device model's readings (sim/device_model.h)",
    "Points/TableCheckTest": "white-box: the device model's table check (sim/device_model.h)",
    "OperationRowsTest": "white-box: calls every operation by its row (backend.h)",
    "Rows/RangeTest": "white-box: calls every operation by its row (backend.h)",
    "JournalTest": "white-box: the journal's capacity and the trace file on disk",
    "NvMemoryTest": "white-box: the memory file, its lock and its directory on disk",
    "NvFileTest": "white-box: the memory file's reader and writer (sim/nv_memory.h)",
    "Paths/ReadingFaultTest": "white-box: what lies at the memory file's path",
    "Damage/DamagedMemoryTest": "white-box: damaged memory files on disk",
    "NvMemoryDocs": "white-box: the docs against a constant of the memory",
    "DispatcherTest": "white-box: the event dispatcher (dispatcher.h)",
    "WireForms": "white-box: the SCPI wire forms (scpi/wire_forms.h)",
    "DocsTables": "white-box: the docs against the operations table",
    # One transport's own module: its discovery, settings, addresses and link.
    "ConnectionTest": "own module: the built-in simulator's discovery, settings and environment",
    "NetworkTest": "own module: the network module against a kor-server",
    "Addresses/BadHintTest": "own module: the network module's server addresses",
    "ServerAddresses": "own module: the network module's server addresses",
    "NetworkLink": "own module: the network link against a fake server",
    "NetworkEvents": "own module: the network link's events against a fake server",
    "NetworkScan": "own module: the network module's scan",
    "Servers/LinkFaultTest": "own module: faults of the network link (fake server)",
    "MessageFraming": "own module: the network link's framing",
    "Handover": "own module: kor-server's device handover",
    "Kinds/HandoverFailure": "own module: kor-server's device handover",
    # No device: the transport does not enter.
    "CompensationImporter": "no device: the .lut reader",
    "CompensationWriter": "no device: the .lut writer",
    "EachKindOfFault/MalformedFile": "no device: the .lut reader",
    "Texts/ParseTest": "no device: the KOR_SIM_SYSTEMS text",
}


def run(command, **kwargs):
    return subprocess.run(command, check=False, capture_output=True, text=True, **kwargs).stdout


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/asan")
    binary = build / "bin" / "korlib_tests"
    cases = collections.Counter()
    suite = None
    for line in run([str(binary), "--gtest_list_tests"]).splitlines():
        if not line.startswith(" "):
            suite = line.split()[0].rstrip(".")
        elif line.strip():
            cases[suite] += 1

    tcp_suites = re.findall(r"Test +#\d+: tcp:(\S+)", run(["ctest", "--test-dir", str(build), "-N"]))
    tcp_suites = [name for name in tcp_suites if name in cases]
    output = run([str(binary), "--gtest_filter=" + ":".join(s + ".*" for s in tcp_suites)],
                 env=dict(os.environ, KORLIB_TEST_TRANSPORT="tcp"))
    passed = len(re.findall(r"^\[       OK \]", output, re.M))
    skipped = sorted(set(re.findall(r"^\[  SKIPPED \] (\S+\.\S+)", output, re.M)))
    failed = sorted(set(re.findall(r"^\[  FAILED  \] (\S+\.\S+)", output, re.M)))
    if failed:
        sys.exit("failed over tcp: " + ", ".join(failed))

    unsorted = [s for s in cases if s not in tcp_suites and s not in KINDS]
    if unsorted:
        sys.exit("suites in neither CTest's tcp: tests nor KINDS: " + ", ".join(unsorted))

    by_kind = collections.Counter()
    for name, count in cases.items():
        if name not in tcp_suites:
            by_kind[KINDS[name]] += count
    local_black_box = len(skipped) + by_kind[LOCAL_BLACK_BOX]
    print(f"{sum(cases.values())} cases in korlib_tests; {len(tcp_suites)} suites also run over tcp")
    for kind, count in sorted(by_kind.items()):
        print(f"  {count:4} {kind}")
    for name in skipped:
        print(f"  skipped over tcp (local only): {name}")
    print(f"black-box device cases: {passed + local_black_box}; over both transports: {passed} "
          f"({100.0 * passed / (passed + local_black_box):.1f} %)")


if __name__ == "__main__":
    main()
