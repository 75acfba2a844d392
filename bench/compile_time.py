#!/usr/bin/env python3
"""CPU time of compiling a sample of the build's files two ways.

Usage: bench/compile_time.py BUILD_DIR [SAMPLE_SIZE] [SEED] [--swap OLD NEW]

Reads BUILD_DIR/compile_commands.json (a build with precompiled headers, already built, so that
the headers exist), picks SAMPLE_SIZE files at random (default 24, seed 7) and compiles each twice
in a row, once as the build does and once without the precompiled header, to a scratch object
file. Each line gives the CPU time (user + system) of both compiles; the last line their sums and
ratio. Both compiles of a file run back to back, so a busy machine slows both alike.

With --swap OLD NEW the two ways are the build's own command and the same command with the flag
OLD replaced by NEW (for example --swap -O1 -Og), both without the precompiled header, which a
compile with other optimisation flags could not use.
"""
import json
import os
import random
import re
import resource
import subprocess
import sys
import tempfile


def cpu_seconds(command, directory):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, shell=True, cwd=directory, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    args = sys.argv[1:]
    swap = None
    if "--swap" in args:
        at = args.index("--swap")
        if len(args) < at + 3:
            sys.exit(__doc__)
        swap = (args[at + 1], args[at + 2])
        del args[at:at + 3]
    if not args:
        sys.exit(__doc__)
    build = os.path.abspath(args[0])
    size = int(args[1]) if len(args) > 1 else 24
    seed = int(args[2]) if len(args) > 2 else 7
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = [c for c in json.load(f) if not c["file"].endswith("cmake/pch/empty.cpp")]
    random.seed(seed)
    sample = random.sample(commands, min(size, len(commands)))
    scratch = os.path.join(tempfile.mkdtemp(), "sample.o")
    with_pch = without_pch = 0.0
    users = 0
    for entry in sample:
        command = re.sub(r" -o \S+", " -o " + scratch, entry["command"].replace("ccache ", ""))
        plain = re.sub(r" -include \S+cmake_pch\.hxx", "", command).replace(" -Winvalid-pch", "")
        uses = plain != command
        if swap:
            command = plain
            plain = re.sub(rf"(?<=\s){re.escape(swap[0])}(?=\s)", swap[1], plain)
        a = cpu_seconds(command, entry["directory"])
        b = cpu_seconds(plain, entry["directory"])
        with_pch += a
        without_pch += b
        users += uses
        name = os.path.relpath(entry["file"], os.path.dirname(os.path.dirname(build)))
        print(f"{a:6.2f} {b:6.2f} {'pch' if uses else '   '} {name}", flush=True)
    first, second = (swap[0], swap[1]) if swap else ("with", "without")
    print(f"sum {first} {with_pch:.1f} s, {second} {without_pch:.1f} s,"
          f" ratio {with_pch / without_pch:.2f}; {users} of {len(sample)} files use a precompiled"
          f" header; {len(commands)} files in the build")


if __name__ == "__main__":
    main()
