"""OrtaServer and kor-server in processes of their own on free loopback ports, for the tests of
the Tango device server. The programs' paths come from the environment that CTest sets."""

import collections
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import tango

ORTA_SERVER = os.environ.get("ORTA_SERVER", "OrtaServer")
KOR_SERVER = os.environ.get("KOR_SERVER", "kor-server")
EXAMPLES = os.environ.get("ORTA_EXAMPLES", "examples")

# Limits for what must happen; generous, since CI runs on a loaded machine and under sanitizers.
START_LIMIT = 60.0
STATE_LIMIT = 30.0


def _end_with_this_process():
    """In the child before it runs the program: SIGTERM once the test process ends, so that a
    test process that crashes (PyTango can) leaves no server running."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Output:
    """Reads a program's output on a thread of its own for as long as it runs, so that the
    program never blocks on a full pipe; keeps its last lines for failure reports."""

    KEPT = 200

    def __init__(self, process):
        self.process = process
        self.lines = collections.deque(maxlen=self.KEPT)
        self._changed = threading.Condition()
        self._ended = False
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def _pump(self):
        for line in self.process.stdout:
            with self._changed:
                self.lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def wait_for(self, wanted, limit):
        """The first line kept containing `wanted`, within `limit` seconds."""
        end = time.monotonic() + limit
        with self._changed:
            while True:
                for line in self.lines:
                    if wanted in line:
                        return line
                left = end - time.monotonic()
                if self._ended or left <= 0:
                    break
                self._changed.wait(left)
        raise RuntimeError("no '%s' from %s; it wrote:\n%s"
                           % (wanted, self.process.args[0], self.text()))

    def text(self):
        with self._changed:
            return "".join(self.lines)

    def close(self):
        self._thread.join(15)
        self.process.stdout.close()


def _stop(process, output):
    """Ends `process` as a service manager would (SIGTERM) and returns its exit status."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(15)
    output.close()
    return process.returncode


class KorServer:
    """kor-server with simulated devices; `restart` brings it back on the same port."""

    def __init__(self, systems="Orta", device_delay="5", state_dir=None, trace=None):
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="orta-tango-kor-")
        self.systems = systems
        self.device_delay = device_delay
        self.trace = trace
        self.port = 0
        self._start()

    def _start(self):
        env = dict(os.environ)
        if self.trace:
            env["KOR_SIM_TRACE"] = self.trace
        self.process = subprocess.Popen(
            [KOR_SERVER, "--port", str(self.port), "--state-dir", self.state_dir, "--systems",
             self.systems, "--device-delay", self.device_delay],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
            preexec_fn=_end_with_this_process)
        self.output = _Output(self.process)
        try:
            line = self.output.wait_for("listening on", START_LIMIT)
        except Exception:
            _stop(self.process, self.output)
            raise
        # "kor-server: listening on 127.0.0.1:PORT (SIM0)"
        self.address = line.split()[3]
        self.port = int(self.address.rsplit(":", 1)[1])

    def kill(self):
        self.process.kill()
        self.process.wait(15)
        self.output.close()

    def restart(self):
        self._start()

    def stop(self):
        _stop(self.process, self.output)
        shutil.rmtree(self.state_dir, ignore_errors=True)


class OrtaServer:
    """OrtaServer serving `devices`, a list of (name, port property or None). Without any port
    property it runs without a database; with one, from a file database, where `properties`
    ({device: {property: value}}) gives devices further properties. With `database` (a
    TangoDatabase where OrtaServer/`instance` is registered), from that database."""

    def __init__(self, devices, systems="Orta", trace=None, state_dir=None, properties=None,
                 database=None, instance="test"):
        self.dir = tempfile.mkdtemp(prefix="orta-tango-")
        self.state_dir = state_dir or self.dir
        self.trace = trace
        env = dict(os.environ)
        env["KOR_SIM_SYSTEMS"] = systems
        env["KOR_SIM_STATE_DIR"] = self.state_dir
        if trace:
            env["KOR_SIM_TRACE"] = trace
        args = [ORTA_SERVER, instance]
        self.tango_host = database.tango_host if database else None
        if database:
            env["TANGO_HOST"] = database.tango_host
        elif any(port for _, port in devices):
            file_database = os.path.join(self.dir, "orta.db")
            with open(file_database, "w") as f:
                f.write("OrtaServer/test/DEVICE/Orta: %s\n"
                        % ", ".join('"%s"' % name for name, _ in devices))
                for name, port in devices:
                    if port:
                        f.write('%s->Port: "%s"\n' % (name, port))
                for name, values in (properties or {}).items():
                    for key, value in values.items():
                        f.write('%s->%s: "%s"\n' % (name, key, value))
            args.append("-file=" + file_database)
        else:
            args += ["-nodb", "-dlist", ",".join(name for name, _ in devices)]
        self._args, self._env = args, env
        try:
            self._start()
        except Exception:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    def _start(self):
        # The free port may be taken by another test's program before the server binds it:
        # then another port.
        for attempt in range(3):
            self.port = free_port()
            self.process = subprocess.Popen(
                self._args + ["-ORBendPoint", "giop:tcp:127.0.0.1:%d" % self.port],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=self._env,
                preexec_fn=_end_with_this_process)
            self.output = _Output(self.process)
            try:
                self.output.wait_for("Ready to accept request", START_LIMIT)
                return
            except Exception:
                _stop(self.process, self.output)
                if attempt < 2 and "Failed to bind" in self.output.text():
                    continue
                raise

    def restart(self):
        """Stops the server (failing unless it ends cleanly) and starts it again with the same
        database file and simulated devices, on another port."""
        self._end()
        self._start()

    def proxy(self, name, timeout_ms=10000):
        if self.tango_host:
            device = tango.DeviceProxy("tango://%s/%s" % (self.tango_host, name))
        else:
            device = tango.DeviceProxy("tango://127.0.0.1:%d/%s#dbase=no" % (self.port, name))
        device.set_timeout_millis(timeout_ms)
        return device

    def end_with(self, signals):
        """Sends `signals` at once and returns the exit status and what the server wrote."""
        for signo in signals:
            os.kill(self.process.pid, signo)
        try:
            self.process.wait(30)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait(15)
            self.output.close()
            shutil.rmtree(self.dir, ignore_errors=True)
        return self.process.returncode, self.output.text()

    def stop(self):
        """Stops the server; fails unless it ended cleanly (status 0), with what it wrote."""
        if self.process.returncode is not None:
            return
        try:
            self._end()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def _end(self):
        status = _stop(self.process, self.output)
        if status != 0:
            raise AssertionError("OrtaServer ended with status %d; it wrote:\n%s"
                                 % (status, self.output.text()[-4000:]))


def wait_for_state(device, state, limit=STATE_LIMIT):
    """Polls the device's State until it is `state`; fails with the last state and status."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if device.state() == state:
            return
        time.sleep(0.1)
    raise AssertionError("state %s, not %s, after %.0f s: %s"
                         % (device.state(), state, limit, device.status()))


def trace_commands(path, skip_readings=True):
    """The commands of a KOR_SIM_TRACE file, without time stamps: 'SIM0 VCO.Route(...) ok'."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = [line.rstrip("\n").split(" ", 1)[1] for line in f if " " in line]
    if skip_readings:
        lines = [line for line in lines
                 if "ReadVoltageInput" not in line and "GetVoltageInputDataStr" not in line]
    return lines


def enum_index(device, attribute, label):
    return list(device.get_attribute_config(attribute).enum_labels).index(label)


def enum_label(device, attribute):
    value = device.read_attribute(attribute).value
    return list(device.get_attribute_config(attribute).enum_labels)[int(value)]
