#!/usr/bin/env python3
"""Peak memory of kor-server while clients loop COMP:DOWN? with the largest table.

Starts its own kor-server on a free loopback port, connects CLIENTS clients, and has each send
`COMP:DOWN? <65536-point block>` (1.5 MiB) and read the answer, again and again, for SECONDS.
Prints the server's resident memory at start, its peak (VmHWM) at the end, and the downloads
answered. Loops are bounded in time; only 127.0.0.1 is used.

    bench/kor_server_memory.py build/release/bin/kor-server [--clients 20] [--seconds 20]
        [--server-args '--device-delay download=60000']
"""
import argparse
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time


def table_block(points):
    body = b"".join(struct.pack("<ddd", 10.0 + i * 1e-3, 50.0, 0.0) for i in range(points))
    length = str(len(body)).encode()
    return b"#" + str(len(length)).encode() + length + body


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def read_line(sock, pending):
    while b"\n" not in pending[0]:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("server closed the connection")
        pending[0] += chunk
    line, pending[0] = pending[0].split(b"\n", 1)
    return line.decode(errors="replace")


def client(port, block, until, counts, index):
    try:
        loop(port, block, until, counts, index)
    except OSError as error:
        counts[index] = {f"client failed: {error}": 1}


def loop(port, block, until, counts, index):
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.settimeout(120)
        pending = [b""]
        sock.sendall(b"SYST:CONN?\n")
        read_line(sock, pending)
        request = b"COMP:DOWN? " + block + b"\n"
        answers = {}
        while time.monotonic() < until:
            sock.sendall(request)
            answer = read_line(sock, pending)
            answers[answer] = answers.get(answer, 0) + 1
        counts[index] = answers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--clients", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--server-args", default="")
    options = parser.parse_args()

    state = tempfile.mkdtemp()
    server = subprocess.Popen(
        [options.server, "--port", "0", "--state-dir", state] + options.server_args.split(),
        stdout=subprocess.PIPE, text=True)
    try:
        banner = server.stdout.readline()
        port = int(banner.split("127.0.0.1:")[1].split()[0])
        start_kib = status_kib(server.pid, "VmRSS")
        block = table_block(65536)
        until = time.monotonic() + options.seconds
        counts = [None] * options.clients
        threads = [threading.Thread(target=client, args=(port, block, until, counts, i))
                   for i in range(options.clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        peak_kib = status_kib(server.pid, "VmHWM")
        answers = {}
        for per_client in counts:
            for answer, count in (per_client or {}).items():
                answers[answer] = answers.get(answer, 0) + count
        print(f"clients {options.clients}, {options.seconds:g} s: resident at start "
              f"{start_kib / 1024:.1f} MiB, peak {peak_kib / 1024:.1f} MiB; answers {answers}")
    finally:
        server.terminate()
        server.wait(timeout=30)
        subprocess.run(["rm", "-rf", state], check=False)


if __name__ == "__main__":
    main()
