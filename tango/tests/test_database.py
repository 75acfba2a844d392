"""OrtaServer registered in a real Tango database (MariaDB, DataBaseds, tango_admin), as a
facility runs it. One database for the class; the tests run in the order of their numbers, the
first subscription held while the others run."""

import os
import shutil
import tempfile
import threading
import time
import unittest

import tango

from orta_fixture import EXAMPLES, KorServer, OrtaServer, trace_commands, wait_for_state
from tango_database import TangoDatabase
from test_orta_server import check_fault_seen_by_subscribers

ON = tango.DevState.ON
HELD = 60.0  # seconds a subscription is held through the database


class DatabaseTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orta-tango-dbtest-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.db = TangoDatabase()
        cls.addClassCleanup(cls.db.stop)
        cls.kor = KorServer()
        cls.addClassCleanup(lambda: cls.kor.stop() if cls.kor.process.poll() is None else None)
        cls.db.register("events", {"lab/orta/events": {"Port": "SIM0"}})
        cls.db.register("memo", {"lab/orta/memo": {"Port": "SIM0", "ApplyMemorizedAtStart": "true",
                                                   "TableFolder": EXAMPLES}})
        cls.db.register("net", {"lab/orta/net": {"Port": cls.kor.address + "/SIM0"}})
        cls.trace = os.path.join(cls.dir, "trace.txt")
        cls.servers = {}
        for instance, trace in (("events", None), ("memo", cls.trace), ("net", None)):
            server = OrtaServer([], database=cls.db, instance=instance, trace=trace)
            cls.addClassCleanup(server.stop)
            cls.servers[instance] = server
        # Held through the database while the other tests run.
        cls.events = cls.servers["events"].proxy("lab/orta/events")
        wait_for_state(cls.events, ON)
        cls.arrivals, cls.errors = [], []
        cls.subscribed = time.monotonic()
        cls.subscription = cls.events.subscribe_event(
            "VoltageInputA", tango.EventType.CHANGE_EVENT,
            lambda e: cls.errors.append(e.errors[0].reason) if e.err
            else cls.arrivals.append(time.monotonic()))

    def test_1_properties_come_from_the_database(self):
        d = self.servers["memo"].proxy("lab/orta/memo")
        wait_for_state(d, ON)
        self.assertEqual(d.status(), "Connected to SIM0")
        database = tango.Database(*self.db.tango_host.split(":"))
        self.assertEqual(list(database.get_device_property("lab/orta/memo", "Port")["Port"]),
                         ["SIM0"])
        # TableFolder: a path relative to it loads.
        d.command_inout("LoadCompensationTable", "global_40-120MHz.lut")
        self.assertEqual(list(d.read_attribute("CompensationTableRange").value), [40.0, 120.0])

    def test_2_memorized_values_across_a_restart(self):
        server = self.servers["memo"]
        d = server.proxy("lab/orta/memo")
        wait_for_state(d, ON)
        d.write_attribute("CICFilterLength", 6)
        d.write_attribute("TrackingCh1Level", 1)  # Hold
        d.write_attribute("DDSPower", 12.3)
        d.write_attribute("ConstantFrequencyCh2", 123.5)  # makes the row Constant
        database = tango.Database(*self.db.tango_host.split(":"))
        memorized = database.get_device_attribute_property(
            "lab/orta/memo", ["TrackingCh2Frequency", "CICFilterEnabled", "DDSPower"])
        self.assertEqual({name: list(values["__value"]) for name, values in memorized.items()},
                         {"TrackingCh2Frequency": ["3"], "CICFilterEnabled": ["false"],
                          "DDSPower": ["12.3"]})

        server.restart()
        d = server.proxy("lab/orta/memo")
        wait_for_state(d, ON)
        commands = trace_commands(self.trace)
        last_connect = len(commands) - 1 - commands[::-1].index("SIM0 System.Connect() ok")
        resync = commands.index("SIM0 SignalPath.PhaseResync() ok", last_connect)
        applied = [c for c in commands[resync:] if "EventSubscribe" not in c]
        # After the connection's resync, as a setup is sent: the rows, then the constant output
        # with its row, then the drive and the filters.
        self.assertEqual(applied, [
            "SIM0 SignalPath.PhaseResync() ok",
            "SIM0 VCO.Route(CH1_AMPLITUDE, B) ok",
            "SIM0 VCO.TrackingMode(CH1_AMPLITUDE, HOLD) ok",
            "SIM0 VCO.SetConstantFrequency(123.5, ch2) ok",
            "SIM0 VCO.Route(CH2_FREQUENCY, A) ok",
            "SIM0 VCO.TrackingMode(CH2_FREQUENCY, CONSTANT) ok",
            "SIM0 SignalPath.PhaseResync() ok",
            "SIM0 SignalPath.UpdateDDSPowerLevel(12.3) ok",
            "SIM0 VCO.ConfigureCICFilter(false, 6) ok"])
        for name, value in (("DDSPower", 12.3), ("ConstantFrequencyCh2", 123.5),
                            ("TrackingCh2Frequency", 3), ("CICFilterEnabled", False)):
            with self.subTest(name=name):
                read = d.read_attribute(name)
                self.assertEqual((read.quality, read.value, read.w_value),
                                 (tango.AttrQuality.ATTR_VALID, value, value))
        before = len(trace_commands(self.trace))
        d.write_attribute("CICFilterEnabled", True)
        self.assertEqual(trace_commands(self.trace)[before:],
                         ["SIM0 VCO.ConfigureCICFilter(true, 6) ok"])

    def test_3_a_fault_is_seen_by_a_subscriber(self):
        d = self.servers["net"].proxy("lab/orta/net")
        wait_for_state(d, ON)
        check_fault_seen_by_subscribers(self, self.kor, d)

    def test_4_events_held_for_a_minute(self):
        time.sleep(max(0.0, self.subscribed + HELD - time.monotonic()))
        self.events.unsubscribe_event(self.subscription)
        arrivals = list(self.arrivals)
        self.assertEqual(self.errors, [])
        # About 5 a second throughout, without a long gap.
        self.assertGreater(len(arrivals), HELD * 5 * 0.8)
        gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
        self.assertLess(max(gaps), 2.0)
        self.assertGreater(arrivals[-1], self.subscribed + HELD - 2.0)


if __name__ == "__main__":
    unittest.main()
