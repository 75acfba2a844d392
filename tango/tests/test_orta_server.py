"""OrtaServer driven by a real Tango client (PyTango), each group on a server of its own."""

import json
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest

import tango

from orta_fixture import (EXAMPLES, STATE_LIMIT, KorServer, OrtaServer, enum_index, enum_label,
                          trace_commands, wait_for_state)

ON, ALARM, FAULT = tango.DevState.ON, tango.DevState.ALARM, tango.DevState.FAULT

_given_up = []


def start_server(add_cleanup, devices, systems="Orta", trace=False, properties=None):
    """An OrtaServer serving `devices` (see OrtaServer), every device ON, stopped by
    `add_cleanup` (a test's or a class's); with `trace`, the path of its device journal too."""
    directory = tempfile.mkdtemp(prefix="orta-tango-test-")
    add_cleanup(shutil.rmtree, directory, ignore_errors=True)
    trace_path = os.path.join(directory, "trace.txt") if trace else None
    server = OrtaServer(devices, systems=systems, trace=trace_path, properties=properties)
    add_cleanup(server.stop)
    for name, _ in devices:
        wait_for_state(server.proxy(name), ON)
    return server, trace_path


def failure_of(call):
    """The first error of the DevFailed that `call` raises, as (reason, description)."""
    try:
        call()
    except tango.DevFailed as failure:
        return failure.args[0].reason, failure.args[0].desc
    raise AssertionError("no DevFailed")


def check_fault_seen_by_subscribers(test, kor, d):
    """Subscribers to State, Status and an input of `d`, a device behind `kor` (a KorServer),
    see a FAULT and then an error event when `kor` dies, and ON and then values when it is
    back."""
    lock = threading.Lock()
    seen = []  # ("State", state) / ("Status", text) / ("input", value or "error REASON")

    def keep(kind):
        def callback(event):
            with lock:
                if event.err:
                    seen.append((kind, "error " + event.errors[0].reason))
                else:
                    seen.append((kind, event.attr_value.value))
        return callback

    ids = [d.subscribe_event("State", tango.EventType.CHANGE_EVENT, keep("State")),
           d.subscribe_event("Status", tango.EventType.CHANGE_EVENT, keep("Status")),
           d.subscribe_event("VoltageInputA", tango.EventType.CHANGE_EVENT, keep("input"))]
    test.addCleanup(lambda: [d.unsubscribe_event(i) for i in ids])

    def index_of(events, wanted, start=0):
        return next((i for i, e in enumerate(events) if i >= start and wanted(e)), None)

    def after(events, first, then):
        """The index of the first event matching `then` after one matching `first`."""
        i = index_of(events, first)
        return None if i is None else index_of(events, then, i)

    def wait_until(found, what):
        end = time.monotonic() + STATE_LIMIT
        while time.monotonic() < end:
            with lock:
                if found(list(seen)):
                    return
            time.sleep(0.05)
        with lock:
            test.fail("no %s in %s" % (what, seen[-20:]))

    value = lambda x: x[0] == "input" and isinstance(x[1], float)
    wait_until(lambda e: index_of(e, value) is not None, "first value")
    kor.kill()
    fault, error = ("State", FAULT), ("input", "error ReadVoltageInput")
    wait_until(lambda e: after(e, lambda x: x == fault, lambda x: x == error) is not None,
               "FAULT state and then an error event of the input")
    with lock:
        statuses = [x[1] for x in seen[seen.index(fault):] if x[0] == "Status"]
    test.assertTrue(any(kor.address in text for text in statuses), statuses)
    kor.restart()
    wait_until(lambda e: after(e[e.index(fault):], lambda x: x == ("State", ON), value)
               is not None, "ON state and then values again")


class AttributesTest(unittest.TestCase):
    """Every kind of attribute, read before and after a write, and the writes refused."""

    @classmethod
    def setUpClass(cls):
        cls.server, cls.trace = start_server(cls.addClassCleanup, [("lab/orta/1", None)],
                                             trace=True)
        cls.device = cls.server.proxy("lab/orta/1")

    def test_each_kind_reads_what_the_device_accepted(self):
        d = self.device
        # Nothing sent yet: the server does not know, and says so.
        self.assertEqual(d.read_attribute("DDSPower").quality, tango.AttrQuality.ATTR_INVALID)
        cases = [
            ("DDSPower", 42.5, "SignalPath.UpdateDDSPowerLevel(42.5)"),
            ("FrequencyRangeCh2", [20.0, 300.0], "VCO.SetFrequencyRange(20, 300, ch2)"),
            ("Amplifier", True, "SystemFunc.EnableAmplifier(true)"),
            ("CICFilterLength", 7, "VCO.ConfigureCICFilter(false, 7)"),
            ("IIRFilterCutoff", 2.5, "VCO.ConfigureIIRFilter(false, 2.5, 2)"),
            ("RFMuteCh2", enum_index(d, "RFMuteCh2", "Mute"), "VCO.RFMute(MUTE, ch2)"),
        ]
        for name, value, command in cases:
            with self.subTest(name):
                before = len(trace_commands(self.trace))
                d.write_attribute(name, value)
                read = d.read_attribute(name)
                self.assertEqual(read.quality, tango.AttrQuality.ATTR_VALID)
                if isinstance(value, list):
                    self.assertEqual(list(read.value), value)
                else:
                    self.assertEqual(read.value, value)
                self.assertEqual(trace_commands(self.trace)[before:], ["SIM0 %s ok" % command])
        self.assertEqual(d.read_attribute("ControllerFirmware").value, "1.4.2")
        self.assertEqual(d.read_attribute("SynthesiserFirmware").value, "1.4.2")
        self.assertIsInstance(d.read_attribute("VoltageInputA").value, float)

    def test_enumerated_attribute_by_label(self):
        d = self.device
        self.assertEqual(list(d.get_attribute_config("DigitalGain").enum_labels),
                         ["1x", "2x", "4x", "8x"])
        d.write_attribute("DigitalGain", enum_index(d, "DigitalGain", "4x"))
        self.assertEqual(enum_label(d, "DigitalGain"), "4x")
        self.assertIn("SIM0 VCO.ApplyDigitalGain(X4) ok", trace_commands(self.trace))

    def test_routing_and_constant_output_as_the_panel_sends_them(self):
        d = self.device
        before = len(trace_commands(self.trace))
        d.write_attribute("TrackingCh1Level", enum_index(d, "TrackingCh1Level", "Hold"))
        d.write_attribute("ConstantFrequencyCh2", 123.5)
        d.write_attribute("ConstantFrequencyCh2", 124.5)  # the row is constant already
        self.assertEqual(trace_commands(self.trace)[before:], [
            "SIM0 VCO.Route(CH1_AMPLITUDE, B) ok",
            "SIM0 VCO.TrackingMode(CH1_AMPLITUDE, HOLD) ok",
            "SIM0 VCO.SetConstantFrequency(123.5, ch2) ok",
            "SIM0 VCO.Route(CH2_FREQUENCY, A) ok",
            "SIM0 VCO.TrackingMode(CH2_FREQUENCY, CONSTANT) ok",
            "SIM0 SignalPath.PhaseResync() ok",
            "SIM0 VCO.SetConstantFrequency(124.5, ch2) ok",
            "SIM0 SignalPath.PhaseResync() ok",
        ])
        self.assertEqual(enum_label(d, "TrackingCh2Frequency"), "Constant")
        self.assertEqual(enum_label(d, "InputCh2Frequency"), "Input A")

    def test_refused_writes_never_reach_the_device(self):
        d = self.device
        limit = "API_WAttrOutsideLimit"
        cases = [
            # attribute, value, reason, start of the description
            ("DDSPower", 100.5, limit, "Set value for attribute DDSPower is above the maximum"),
            ("WiperCh1", -0.1, limit, "Set value for attribute WiperCh1 is below the minimum"),
            ("ConstantFrequencyCh1", 500.01, limit,
             "Set value for attribute ConstantFrequencyCh1 is above the maximum"),
            ("FrequencyRangeCh1", [0.5, 10.0], limit,
             "Set value for attribute FrequencyRangeCh1 is below the minimum"),
            ("FrequencyRangeCh1", [300.0, 10.0], "SetFrequencyRange",
             "Frequency range: the lower limit 300 MHz must be below the upper 10 MHz"),
            ("AmplitudeRangeCh2", [50.0, 50.0], "SetAmplitudeRange",
             "Amplitude range: the lower limit 50 % must be below the upper 50 %"),
            ("AmplitudeRangeCh2", [10.0], "SetAmplitudeRange",
             "Two values are needed: lower, upper"),
            ("DDSPower", float("nan"), None, None),
            ("CICFilterLength", 11, limit,
             "Set value for attribute CICFilterLength is above the maximum"),
            ("IIRFilterStages", 0, limit, "Set value for attribute IIRFilterStages is below the minimum"),
            ("IIRFilterCutoff", 0.05, limit,
             "Set value for attribute IIRFilterCutoff is below the minimum"),
            ("DigitalGain", 4, None, None),
            ("TrackingCh1Frequency", 4, None, None),
        ]
        for name, value, reason, text in cases:
            with self.subTest(name=name, value=value):
                before = trace_commands(self.trace)
                got_reason, got_text = failure_of(lambda: d.write_attribute(name, value))
                if reason is not None:
                    self.assertEqual(got_reason, reason)
                    self.assertTrue(got_text.startswith(text), got_text)
                self.assertEqual(trace_commands(self.trace), before)

    def test_commands_and_their_failures(self):
        d = self.device
        before = len(trace_commands(self.trace))
        d.command_inout("PhaseResync")
        self.assertEqual(trace_commands(self.trace)[before:], ["SIM0 SignalPath.PhaseResync() ok"])
        self.assertEqual(failure_of(lambda: d.command_inout("DownloadCompensationTable")),
                         ("DownloadCompensationTable", "Load a LUT file first."))
        self.assertEqual(failure_of(lambda: d.command_inout("StoreCompensationTable", "LUT1")),
                         ("StoreCompensationTable", "Load a LUT file first."))

    def test_init_connects_again(self):
        d = self.device
        before = len(trace_commands(self.trace))
        d.command_inout("Init")
        wait_for_state(d, ON)
        after = trace_commands(self.trace)[before:]
        # Connected, it resynchronises the phase once, as the panel does at start-up.
        self.assertIn("SIM0 System.Connect() ok", after)
        self.assertEqual(after[after.index("SIM0 System.Connect() ok"):].count(
            "SIM0 SignalPath.PhaseResync() ok"), 1, after)
        d.write_attribute("DDSPower", 7.5)
        self.assertEqual(d.read_attribute("DDSPower").value, 7.5)


class SaveTest(unittest.TestCase):
    """SaveStartupState sends what the panel's save sends, in the same order."""

    def setUp(self):
        self.server, self.trace = start_server(self.addCleanup, [("lab/orta/1", None)],
                                               trace=True)
        self.device = self.server.proxy("lab/orta/1")

    def saved(self):
        before = len(trace_commands(self.trace))
        text = self.device.command_inout("SaveStartupState")
        return text, trace_commands(self.trace)[before:]

    def test_save_sends_the_panels_commands(self):
        # The rows of the panel's own save test: its defaults, then 12.3 %, wipers at 0, the
        # amplifier on and phase compensation bypassed.
        text, commands = self.saved()
        self.assertEqual(commands, [
            "SIM0 SystemFunc.StoreStartupConfig(50, 100, 100, INDEPENDENT, false, ACTIVE, ACTIVE, "
            "true) ok",
            "SIM0 VCO.SaveStartupState() ok"])
        self.assertEqual(text.splitlines()[2:5], ["- DDS: 50.00%", "- CH1 (W1): 100.00%",
                                                  "- CH2 (W2): 100.00%"])
        d = self.device
        d.write_attribute("DDSPower", 12.3)
        d.write_attribute("WiperCh1", 0.0)
        d.write_attribute("WiperCh2", 0.0)
        d.write_attribute("Amplifier", True)
        d.write_attribute("PhaseCompensation", enum_index(d, "PhaseCompensation", "Bypass"))
        text, commands = self.saved()
        self.assertEqual(commands, [
            "SIM0 SystemFunc.StoreStartupConfig(12.3, 0, 0, INDEPENDENT, true, ACTIVE, BYPASS, "
            "true) ok",
            "SIM0 VCO.SaveStartupState() ok"])
        self.assertEqual(text, "Saved startup state to device:\n"
                               "- VCO settings (frequency, gain, routing, etc.)\n"
                               "- DDS: 12.30%\n"
                               "- CH1 (W1): 0.00%\n"
                               "- CH2 (W2): 0.00%\n"
                               "- Amplifier: ON\n"
                               "- Phase Compensation: BYPASSED\n"
                               "- Amplitude Compensation: ENABLED\n")


class SetupTest(unittest.TestCase):
    """Setup reads the accepted values as a setup document; ApplySetup sends one in the panel's
    order, reports each setting, and refuses a bad document before anything is sent."""

    def setUp(self):
        self.server, self.trace = start_server(self.addCleanup, [("lab/orta/1", None)],
                                               trace=True)
        self.device = self.server.proxy("lab/orta/1")

    def test_setup_round_trip(self):
        d = self.device
        d.write_attribute("DDSPower", 42.5)
        d.write_attribute("TrackingCh1Level", enum_index(d, "TrackingCh1Level", "Hold"))
        d.write_attribute("ConstantFrequencyCh2", 80.0)
        d.write_attribute("DigitalGain", enum_index(d, "DigitalGain", "4x"))
        saved = json.loads(d.read_attribute("Setup").value)
        self.assertEqual(saved["format"], "orta-setup")
        self.assertEqual(saved["device"]["port"], "SIM0")
        self.assertEqual(saved["settings"], {
            "dds_power": 42.5,
            "digital_gain": "X4",
            "routing": {
                "CH1_AMPLITUDE": {"input": "B", "mode": "HOLD"},
                "CH2_FREQUENCY": {"input": "A", "mode": "CONSTANT", "constant": 80.0}}})

        # A snapshot tool changes it and sends it back: the panel's commands, in its order.
        changed = dict(saved)
        changed["settings"] = dict(saved["settings"], dds_power=30.0,
                                   rf_mute={"ch2": "MUTE"}, wipers={"ch1": 55.5})
        before = len(trace_commands(self.trace))
        report = d.command_inout("ApplySetup", json.dumps(changed))
        self.assertEqual(trace_commands(self.trace)[before:], [
            "SIM0 VCO.Route(CH1_AMPLITUDE, B) ok",
            "SIM0 VCO.TrackingMode(CH1_AMPLITUDE, HOLD) ok",
            "SIM0 VCO.RFMute(MUTE, ch2) ok",
            "SIM0 VCO.SetConstantFrequency(80, ch2) ok",
            "SIM0 VCO.Route(CH2_FREQUENCY, A) ok",
            "SIM0 VCO.TrackingMode(CH2_FREQUENCY, CONSTANT) ok",
            "SIM0 SignalPath.PhaseResync() ok",
            "SIM0 SignalPath.UpdateDDSPowerLevel(30) ok",
            "SIM0 SignalPath.UpdateRFAmplitude(WIPER_1, 55.5, ch1) ok",
            "SIM0 VCO.ApplyDigitalGain(X4) ok"])
        self.assertEqual(report.splitlines()[0], "applied  routing.CH1_AMPLITUDE = input B, HOLD")
        self.assertEqual(len(report.splitlines()), 6)
        self.assertTrue(all(line.startswith("applied ") for line in report.splitlines()))
        # What was applied is what the attributes and Setup read now.
        self.assertEqual(d.read_attribute("DDSPower").value, 30.0)
        self.assertEqual(enum_label(d, "RFMuteCh2"), "Mute")
        self.assertEqual(json.loads(d.read_attribute("Setup").value)["settings"],
                         changed["settings"])

    def test_a_bad_document_is_refused_naming_the_key_and_nothing_is_sent(self):
        d = self.device
        document = json.dumps({"format": "orta-setup", "version": 1, "settings": {
            "iir_filter": {"enabled": True, "cutoff_khz": 10, "stages": 2},
            "digital_gain": "X2"}})
        before = len(trace_commands(self.trace))
        for bad, text in [
                (document.replace('"version": 1', '"version": 2'),
                 "version: 2 is newer than this program reads (1)"),
                (document.replace('"X2"', '"X3"'),
                 "settings.digital_gain: must be one of X1, X2, X4, X8"),
                (document.replace('"stages": 2', '"stages": 9'),
                 "settings.iir_filter.stages: 9 is outside the range 1-8"),
                ("{not json", "not a JSON document"),
                (document[:-1] + ', "pad": "' + " " * 70000 + '"}',
                 "a setup has at most 65536")]:
            _, description = failure_of(lambda: d.command_inout("ApplySetup", bad))
            self.assertIn(text, description)
        self.assertEqual(trace_commands(self.trace)[before:], [])
        self.assertEqual(d.command_inout("ApplySetup", document).splitlines(), [
            "applied  iir_filter = on, cut-off 10 kHz, 2 stages",
            "applied  digital_gain = X2"])


class MemorizedTest(unittest.TestCase):
    """Across a restart the set points stand: a write of one half of a pair sends the other
    half's set point, and values the server changes by itself move their set points too."""

    def test_restart_keeps_the_other_halves(self):
        server, trace = start_server(self.addCleanup, [("lab/orta/1", "SIM0")], trace=True)
        d = server.proxy("lab/orta/1")
        hold = enum_index(d, "TrackingCh1Level", "Hold")
        constant = enum_index(d, "TrackingCh2Frequency", "Constant")
        d.write_attribute("CICFilterLength", 6)
        d.write_attribute("TrackingCh1Level", hold)
        d.write_attribute("IIRFilterCutoff", 2.5)
        d.write_attribute("DDSPower", 12.3)
        d.write_attribute("PhaseCompensation", enum_index(d, "PhaseCompensation", "Bypass"))
        d.write_attribute("ConstantFrequencyCh2", 123.5)
        # The server made the row constant: read value and set point agree.
        for name, value in [("TrackingCh2Frequency", constant),
                            ("InputCh2Frequency", enum_index(d, "InputCh2Frequency", "Input A")),
                            ("CICFilterEnabled", False), ("IIRFilterStages", 2)]:
            with self.subTest(name=name):
                read = d.read_attribute(name)
                self.assertEqual((read.value, read.w_value), (value, value))

        server.restart()
        d = server.proxy("lab/orta/1")
        wait_for_state(d, ON)
        before = len(trace_commands(trace))
        d.write_attribute("CICFilterEnabled", True)
        d.write_attribute("InputCh1Level", enum_index(d, "InputCh1Level", "Input A"))
        d.write_attribute("IIRFilterEnabled", True)
        d.write_attribute("AmplitudeCompensation", enum_index(d, "AmplitudeCompensation", "Bypass"))
        d.write_attribute("ConstantFrequencyCh2", 124.5)  # the row is constant already
        d.command_inout("SaveStartupState")
        self.assertEqual(trace_commands(trace)[before:], [
            "SIM0 VCO.ConfigureCICFilter(true, 6) ok",
            "SIM0 VCO.Route(CH1_AMPLITUDE, A) ok",
            "SIM0 VCO.TrackingMode(CH1_AMPLITUDE, HOLD) ok",
            "SIM0 VCO.ConfigureIIRFilter(true, 2.5, 2) ok",
            "SIM0 SignalPath.EnableImagePathCompensation(BYPASS, BYPASS) ok",
            "SIM0 VCO.SetConstantFrequency(124.5, ch2) ok",
            "SIM0 SignalPath.PhaseResync() ok",
            "SIM0 SystemFunc.StoreStartupConfig(12.3, 100, 100, INDEPENDENT, false, BYPASS, "
            "BYPASS, true) ok",
            "SIM0 VCO.SaveStartupState() ok"])
        # Settings never written since the restart read as unknown, with their set points kept.
        self.assertEqual(d.read_attribute("DDSPower").quality, tango.AttrQuality.ATTR_INVALID)


class EventsTest(unittest.TestCase):
    """Change and archive events of the inputs, from readings at 5 Hz."""

    def test_inputs_push_change_and_archive_events(self):
        server = OrtaServer([("lab/orta/1", None)])
        try:
            d = server.proxy("lab/orta/1")
            wait_for_state(d, ON)
            names = ["VoltageInputA", "VoltageInputB", "ProcessedValueA", "ProcessedValueB"]
            events = {(n, t): [] for n in names for t in ("change", "archive")}
            ids = []
            for name in names:
                for kind, event_type in (("change", tango.EventType.CHANGE_EVENT),
                                         ("archive", tango.EventType.ARCHIVE_EVENT)):
                    bucket = events[(name, kind)]
                    ids.append(d.subscribe_event(
                        name, event_type, lambda e, b=bucket: None if e.err else b.append(
                            (e.attr_value.time.totime(), e.attr_value.value))))
            # Wait for twelve readings of every input.
            end = time.monotonic() + 30
            while time.monotonic() < end and min(len(b) for b in events.values()) < 12:
                time.sleep(0.1)
            for i in ids:
                d.unsubscribe_event(i)
            for key, bucket in events.items():
                with self.subTest(key=key):
                    self.assertGreaterEqual(len(bucket), 12)
                    # Time stamps are the readings' own: rising, about 200 ms apart.
                    # (The first event, the subscription's own read, may repeat the first push.)
                    stamps = [t for t, _ in bucket[:12]]
                    gaps = sorted(b - a for a, b in zip(stamps, stamps[1:]))
                    self.assertTrue(all(g >= 0 for g in gaps), gaps)
                    self.assertTrue(0.1 < gaps[len(gaps) // 2] < 0.5, gaps)
            # The inputs in volts with events at 1 mV, the processed values in percent at 0.01 %.
            for name, unit, change in [("VoltageInputA", "V", "0.001"),
                                       ("VoltageInputB", "V", "0.001"),
                                       ("ProcessedValueA", "%", "0.01"),
                                       ("ProcessedValueB", "%", "0.01")]:
                with self.subTest(name=name):
                    config = d.get_attribute_config(name)
                    self.assertEqual((config.unit, config.events.ch_event.abs_change,
                                      config.events.arch_event.archive_abs_change),
                                     (unit, change, change))
            # Volts within the inputs' +-10 V (the simulated inputs swing by several volts: in
            # percent of 10 V they would leave it).
            for name in names[:2]:
                with self.subTest(name=name):
                    values = [v for _, v in events[(name, "change")]]
                    self.assertTrue(all(-10.0 <= v <= 10.0 for v in values), values)
        finally:
            server.stop()

    def test_subscriptions_outlive_the_event_heartbeat(self):
        # A client gives a subscription up (API_EventTimeout) when it has heard no heartbeat of the
        # server for 10 s; the server sends one every 9 s. Without a database and with a file one,
        # a subscription held for 26 s still brings events, and no error.
        held = 26.0
        servers = [("no database", start_server(self.addCleanup, [("lab/orta/1", None)])[0],
                    "lab/orta/1"),
                   ("file database", start_server(self.addCleanup, [("lab/orta/2", "SIM0")])[0],
                    "lab/orta/2")]
        start = time.monotonic()
        heard = {}
        for mode, server, name in servers:
            device = server.proxy(name)
            arrivals, errors = [], []
            heard[mode] = (device, arrivals, errors)
            heard[mode] += (device.subscribe_event(
                "VoltageInputA", tango.EventType.CHANGE_EVENT,
                lambda e, a=arrivals, f=errors: f.append(e.errors[0].reason) if e.err
                else a.append(time.monotonic())),)
        end = start + held
        while time.monotonic() < end and not any(errors for _, _, errors, _ in heard.values()):
            time.sleep(0.2)
        for mode, (device, arrivals, errors, subscription) in heard.items():
            with self.subTest(mode):
                self.assertEqual(errors, [])
                # Still arriving at about 5 per second in the last 6 s.
                self.assertGreaterEqual(len([t for t in arrivals if t > end - 6.0]), 10)
            if errors:
                # This PyTango crashes unsubscribing from, or dropping the proxy of, a
                # subscription it has given up: kept until the process ends, after the report.
                _given_up.append(device)
            else:
                device.unsubscribe_event(subscription)


class ShutdownTest(unittest.TestCase):
    """However many stop signals come at once, the server ends cleanly."""

    def test_signals_during_the_shutdown(self):
        term, interrupt = signal.SIGTERM, signal.SIGINT
        cases = [(term, term), (interrupt, term), (term, interrupt, term, term, interrupt)]
        # A second signal crashed the shutdown in about half the runs: each case runs twice.
        for signals in cases * 2:
            with self.subTest(signals=[s.name for s in signals]):
                server = OrtaServer([("lab/orta/1", None)])
                try:
                    d = server.proxy("lab/orta/1")
                    wait_for_state(d, ON)
                    # A subscription, so that the server's event heartbeat runs.
                    d.subscribe_event("VoltageInputA", tango.EventType.CHANGE_EVENT,
                                      lambda e: None)
                finally:
                    status, text = server.end_with(signals)
                self.assertEqual(status, 0, text[-4000:])


class FaultTest(unittest.TestCase):
    """The state follows a kor-server that dies and comes back."""

    def test_fault_when_the_server_dies_and_on_when_it_returns(self):
        kor = KorServer()
        server = None
        try:
            server = OrtaServer([("lab/orta/net", kor.address + "/SIM0")])
            d = server.proxy("lab/orta/net")
            wait_for_state(d, ON)
            d.write_attribute("DDSPower", 33.0)
            kor.kill()
            wait_for_state(d, FAULT)
            self.assertIn(kor.address, d.status())
            reason, text = failure_of(lambda: d.write_attribute("DDSPower", 34.0))
            self.assertEqual((reason, text), ("UpdateDDSPowerLevel", d.status()))
            kor.restart()
            wait_for_state(d, ON)
            d.write_attribute("DDSPower", 35.0)
            self.assertEqual(d.read_attribute("DDSPower").value, 35.0)
        finally:
            try:
                if server:
                    server.stop()
            finally:
                if kor.process.poll() is None:
                    kor.stop()


    def test_subscribers_see_the_fault_and_the_recovery(self):
        kor = KorServer()
        self.addCleanup(lambda: kor.stop() if kor.process.poll() is None else None)
        server, _ = start_server(self.addCleanup, [("lab/orta/net", kor.address + "/SIM0")])
        check_fault_seen_by_subscribers(self, kor, server.proxy("lab/orta/net"))


class CompensationTest(unittest.TestCase):
    """Tables loaded, downloaded, verified and stored; library failures with their own texts."""

    @classmethod
    def setUpClass(cls):
        # The Orta's table folder holds copies of the examples; the Keth has none.
        cls.dir = tempfile.mkdtemp(prefix="orta-tango-tables-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.tables = os.path.join(cls.dir, "tables")
        os.mkdir(cls.tables)
        for name in ("per_channel_2ch.lut", "global_40-120MHz.lut"):
            shutil.copy(os.path.join(EXAMPLES, name), cls.tables)
        cls.server, cls.trace = start_server(
            cls.addClassCleanup, [("lab/orta/1", "SIM0"), ("lab/keth/1", "SIM1")],
            systems="Orta;Keth", trace=True,
            properties={"lab/orta/1": {"TableFolder": cls.tables}})
        cls.device = cls.server.proxy("lab/orta/1")
        cls.keth = cls.server.proxy("lab/keth/1")

    def test_load_download_verify_and_store(self):
        d = self.device
        d.command_inout("LoadCompensationTable", "per_channel_2ch.lut")
        self.assertEqual(d.read_attribute("CompensationTableChannels").value, 2)
        self.assertGreater(d.read_attribute("CompensationTablePoints").value, 1)
        before = len(trace_commands(self.trace))
        self.assertEqual(d.command_inout("DownloadCompensationTable"),
                         "Per-channel LUT downloaded and verified successfully: CH1, CH2")
        ops = [line.split()[1].split("(")[0] for line in trace_commands(self.trace)[before:]
               if "EventSubscribe" not in line and "EventUnsubscribe" not in line]
        self.assertEqual(ops, ["SignalPath.EnableImagePathCompensation"] +
                         ["CompensationTableDownload.StartDownload",
                          "CompensationTableDownload.StartVerify"] * 2)
        self.assertEqual(d.command_inout("StoreCompensationTable", " LUT_9 "),
                         "Stored per-channel LUTs in device non-volatile memory as:\n"
                         "- LUT_9_CH1\n- LUT_9_CH2")
        d.command_inout("LoadCompensationTable", os.path.join(self.tables, "global_40-120MHz.lut"))
        self.assertEqual(list(d.read_attribute("CompensationTableRange").value), [40.0, 120.0])
        self.assertEqual(d.command_inout("DownloadCompensationTable"),
                         "Global LUT downloaded and verified successfully.")
        self.assertEqual(d.command_inout("StoreCompensationTable", "G1"),
                         "Stored global LUT in device non-volatile memory as 'G1'.")

    def test_failures_carry_the_texts_operators_know(self):
        self.device.command_inout("LoadCompensationTable", "global_40-120MHz.lut")
        bad = os.path.join(self.tables, "bad.lut")
        with open(bad, "w") as f:
            f.write("not a table\n")
        from_importer = failure_of(
            lambda: self.device.command_inout("LoadCompensationTable", bad))
        cases = [
            (*from_importer, "LoadCompensationTable", "line 1"),
            (*failure_of(lambda: self.device.command_inout("LoadCompensationTable",
                                                           os.path.join(self.tables, "a.txt"))),
             "LoadCompensationTable", "Not a .lut file"),
            (*failure_of(lambda: self.device.command_inout("StoreCompensationTable",
                                                           "has space")),
             "StoreCompensationTable",
             "Stored name must be 1-24 characters using only letters, numbers, '_' or '-'."),
            (*failure_of(lambda: self.keth.write_attribute("ConstantFrequencyCh2", 100.0)),
             "SetConstantFrequency", "RF channel 2 does not exist (channel 1 only)"),
        ]
        for reason, text, wanted_reason, wanted_text in cases:
            with self.subTest(text=text):
                self.assertEqual(reason, wanted_reason)
                self.assertIn(wanted_text, text)


    def test_a_table_sent_as_text_from_the_client(self):
        # The Keth has no table folder: a table from the client's machine needs none.
        with open(os.path.join(EXAMPLES, "per_channel_2ch.lut")) as f:
            self.keth.command_inout("LoadCompensationTableText", f.read())
        self.assertEqual(self.keth.read_attribute("CompensationTableChannels").value, 2)
        # The importer's own texts, as for the same text in a file.
        bad = "not a table\n"
        with open(os.path.join(self.tables, "bad_text.lut"), "w") as f:
            f.write(bad)
        from_file = failure_of(
            lambda: self.device.command_inout("LoadCompensationTable", "bad_text.lut"))
        self.assertEqual(
            failure_of(lambda: self.keth.command_inout("LoadCompensationTableText", bad)),
            ("LoadCompensationTableText", from_file[1]))
        too_long = "#" * (1024 * 1024 + 1)
        self.assertEqual(
            failure_of(lambda: self.keth.command_inout("LoadCompensationTableText", too_long)),
            ("LoadCompensationTableText", "The argument is longer than 1048576 bytes"))
        # The table loaded before stays.
        self.assertEqual(self.keth.read_attribute("CompensationTableChannels").value, 2)

    def test_paths_lead_only_into_the_table_folder(self):
        # Outside the folder: a secret file, links to it from inside, a folder link out.
        secret = os.path.join(self.dir, "secret.lut")
        with open(secret, "w") as f:
            f.write("root:*:20228:0:99999:7:::\n")
        os.symlink(secret, os.path.join(self.tables, "shadow.lut"))
        os.symlink("../secret.lut", os.path.join(self.tables, "up.lut"))
        os.symlink(self.dir, os.path.join(self.tables, "out"))
        self.addCleanup(lambda: [os.remove(os.path.join(self.tables, n))
                                 for n in ("shadow.lut", "up.lut", "out")])
        outside = [secret, "../secret.lut", "shadow.lut", "up.lut", "out/secret.lut",
                   "out/missing.lut", "/nonexistent/missing.lut",
                   os.path.join(self.tables, "..", "secret.lut")]
        for path in outside:
            with self.subTest(path=path):
                reason, text = failure_of(
                    lambda: self.device.command_inout("LoadCompensationTable", path))
                self.assertEqual((reason, text),
                                 ("LoadCompensationTable",
                                  "Not inside the table folder: '%s'" % path))
        self.assertEqual(
            failure_of(lambda: self.device.command_inout("LoadCompensationTable", "missing.lut")),
            ("LoadCompensationTable", "No such .lut file in the table folder: 'missing.lut'"))
        # Without the property, no path at all.
        self.assertEqual(
            failure_of(lambda: self.keth.command_inout("LoadCompensationTable",
                                                       os.path.join(EXAMPLES,
                                                                    "global_40-120MHz.lut"))),
            ("LoadCompensationTable",
             "Loading a table by path is off: the device property TableFolder names no folder"))
        # A link inside the folder to a table inside it loads.
        os.symlink("global_40-120MHz.lut", os.path.join(self.tables, "current.lut"))
        self.addCleanup(os.remove, os.path.join(self.tables, "current.lut"))
        self.device.command_inout("LoadCompensationTable", "current.lut")
        self.assertEqual(list(self.device.read_attribute("CompensationTableRange").value),
                         [40.0, 120.0])


class HungDeviceTest(unittest.TestCase):
    """A device that never answers holds up nobody else."""

    def test_other_device_answers_in_normal_time(self):
        # The device behind kor-server connects, but never ends a reading or a store.
        kor = KorServer(device_delay="5,read=60000,store=60000")
        server = None
        try:
            server = OrtaServer([("lab/orta/hung", kor.address + "/SIM0"), ("lab/orta/ok", "SIM0")],
                                properties={"lab/orta/hung": {"TableFolder": EXAMPLES}})
            hung = server.proxy("lab/orta/hung", timeout_ms=60000)
            caller = server.proxy("lab/orta/hung", timeout_ms=60000)
            ok = server.proxy("lab/orta/ok")
            wait_for_state(ok, ON)
            wait_for_state(hung, ON)
            hung.command_inout("LoadCompensationTable", "global_40-120MHz.lut")
            stop = threading.Event()

            def keep_calling_the_hung_device():
                while not stop.is_set():
                    for call in (lambda: caller.command_inout("StoreCompensationTable", "H"),
                                 lambda: caller.read_attribute("VoltageInputA"),
                                 lambda: caller.write_attribute("DDSPower", 20.0)):
                        try:
                            call()
                        except tango.DevFailed:
                            pass

            threads = [threading.Thread(target=keep_calling_the_hung_device)]
            for t in threads:
                t.start()
            try:
                wait_for_state(hung, ALARM)  # its readings never end
                slowest = 0.0
                for i in range(10):
                    start = time.monotonic()
                    ok.write_attribute("DDSPower", 11.0 + i)
                    self.assertEqual(ok.read_attribute("DDSPower").value, 11.0 + i)
                    ok.read_attribute("VoltageInputA")
                    slowest = max(slowest, time.monotonic() - start)
                self.assertEqual(ok.state(), ON)
                # A call stalled behind the hung device would take its 2.5 s limit at least.
                self.assertLess(slowest, 2.0)
                # Meanwhile the hung device's own writes wait for its store. The library gives
                # a store up after 10 s, and the next one starts a moment later: a write that
                # falls in that moment goes through, so try again until one waits.
                reasons = []
                end = time.monotonic() + 30
                while time.monotonic() < end and not reasons:
                    try:
                        hung.write_attribute("DDSPower", 21.0)
                    except tango.DevFailed as failure:
                        reasons.append(failure.args[0].reason)
                self.assertEqual(reasons, ["UpdateDDSPowerLevel"])
            finally:
                stop.set()
                # Stopping the server ends a call of the hung device that is still waiting.
                server.stop()
                server = None
                for t in threads:
                    t.join()
        finally:
            try:
                if server:
                    server.stop()
            finally:
                kor.stop()


if __name__ == "__main__":
    unittest.main()
