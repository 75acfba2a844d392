// The Orta Tango device: reads answer from the server's memory of the device and the latest
// reading, writes and commands run on the device's worker, readings become events.
#include "orta_device.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <omnithread.h>

#include "monitor_retake.h"
#include "setups/setup_file.h"

namespace orta::tango_server {

namespace {

using std::chrono::milliseconds;

// How long a client's call waits for its device: below the 3 s a Tango client waits by default.
constexpr milliseconds kCommandLimit{2500};
// Storing takes the device's own time per table.
constexpr milliseconds kStoreLimit{12000};
// A read of an input waits this long for a first or fresher reading.
constexpr milliseconds kReadingWait{1500};
// A reading older than this is not handed out as the current one.
constexpr milliseconds kFreshReading{1000};
// Texts that a command takes from a client are refused beyond this length.
constexpr std::size_t kMaxArgumentLength = 4096;
// A whole setup: some thirty commands, each well within kCommandLimit.
constexpr milliseconds kSetupLimit{15000};

// Lets other clients of the device in while this call waits for the device's worker: its State,
// its reads and other commands. Only where nothing of Tango's attribute objects is touched until
// the monitor is taken again.
class MonitorReleased {
 public:
  // The kernel takes the monitor more than once on the way to a command: all are given back.
  explicit MonitorReleased(Tango::TangoMonitor& monitor)
      : _monitor(monitor), _count(monitor.get_locking_ctr()) {
    for (long i = 0; i < _count; ++i) _monitor.rel_monitor();
  }
  // On a failure's way out; bounded as retake() is.
  ~MonitorReleased() {
    if (!_retaken) _retake();
  }
  MonitorReleased(const MonitorReleased&) = delete;
  MonitorReleased& operator=(const MonitorReleased&) = delete;

  // Takes the monitor back before the call touches Tango's objects again. Taking it fails after
  // its time-out while another client holds it, and is tried again within a bound: past it the
  // call fails without the monitor, and the kernel's releases of a monitor that this thread does
  // not hold do nothing.
  void retake(const std::string& operation, const std::string& origin) {
    if (!_retake()) {
      Tango::Except::throw_exception(
          operation,
          "The device stayed busy with other clients: its monitor was not free after " +
              std::to_string(kMonitorRetakeTries) + " tries",
          origin);
    }
  }

 private:
  bool _retake() {
    _retaken = true;
    if (_count == 0) return true;
    // Only the first take waits: the others are this thread's own again.
    const bool taken = retake_monitor([this] {
      try {
        _monitor.get_monitor();
        return true;
      } catch (const Tango::DevFailed&) {
        return false;
      }
    });
    if (!taken) return false;
    for (long i = 1; i < _count; ++i) _monitor.get_monitor();
    return true;
  }

  Tango::TangoMonitor& _monitor;
  long _count;
  bool _retaken = false;
};

// Holds the device's monitor, as Tango's AutoTangoMonitor does (whose inlined code GCC 12 at -O3
// takes for uninitialised); getting it fails after the monitor's time-out.
class MonitorHeld {
 public:
  explicit MonitorHeld(Tango::TangoMonitor& monitor) : _monitor(monitor) { _monitor.get_monitor(); }
  ~MonitorHeld() { _monitor.rel_monitor(); }
  MonitorHeld(const MonitorHeld&) = delete;
  MonitorHeld& operator=(const MonitorHeld&) = delete;

 private:
  Tango::TangoMonitor& _monitor;
};

// A command's text result; the Any keeps its own copy of the text.
CORBA::Any* text_result(const std::string& text) {
  auto* out = new CORBA::Any();
  *out <<= text.c_str();
  return out;
}

[[noreturn]] void fail(const std::string& reason, const std::string& text,
                       const std::string& origin) {
  Tango::Except::throw_exception(reason, text, origin);
}

timeval to_timeval(std::chrono::system_clock::time_point time) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  timeval tv{};
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(us / 1000000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>(us % 1000000);
  return tv;
}

Tango::DevState state_of(Health health) {
  switch (health) {
    case Health::Connecting:
      return Tango::INIT;
    case Health::On:
      return Tango::ON;
    case Health::Alarm:
      return Tango::ALARM;
    case Health::Fault:
      return Tango::FAULT;
  }
  return Tango::UNKNOWN;
}

// The inputs, in the order of the rows.
const std::vector<AttrId> kInputIds = [] {
  std::vector<AttrId> ids;
  for (const AttrRow& row : attribute_rows()) {
    if (row.is_input()) ids.push_back(row.id);
  }
  return ids;
}();

// The library operation whose failures a read of an input reports.
const std::string kReadOperation = operation_name(Kor::Operation::ReadVoltageInput);

double input_value(const Reading& reading, AttrId id) { return row_of(id).from_reading(reading); }

// A value that a client wrote, as the row's kind holds it.
AttrValue written_value(AttrKind kind, Tango::WAttribute& attribute) {
  switch (kind) {
    case AttrKind::Double: {
      Tango::DevDouble value = 0;
      attribute.get_write_value(value);
      return value;
    }
    case AttrKind::DoublePair: {
      const Tango::DevDouble* values = nullptr;
      attribute.get_write_value(values);
      if (values == nullptr || attribute.get_write_value_length() != 2) {
        throw Refused("Two values are needed: lower, upper");
      }
      return Range{values[0], values[1]};
    }
    case AttrKind::Boolean: {
      Tango::DevBoolean value = false;
      attribute.get_write_value(value);
      return static_cast<bool>(value);
    }
    case AttrKind::Enum: {
      Tango::DevShort value = 0;
      attribute.get_write_value(value);
      return static_cast<std::int16_t>(value);
    }
    case AttrKind::Long: {
      Tango::DevLong value = 0;
      attribute.get_write_value(value);
      return static_cast<std::int32_t>(value);
    }
    case AttrKind::Text:
      break;
  }
  throw Refused("No text attribute is written");
}

template <typename... Visitor>
struct Overloaded : Visitor... {
  using Visitor::operator()...;
};

// A memorized value as Tango writes it to the database, and read back.
std::string memorized_text(AttrKind kind, double value) {
  if (kind == AttrKind::Boolean) return value != 0.0 ? "true" : "false";
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::optional<double> memorized_number(const std::string& text) {
  if (text == Tango::MemNotUsed || text.empty()) return std::nullopt;
  if (text == "true") return 1.0;
  if (text == "false") return 0.0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The group of the next device (ReadingGroups: kDevicesInStep to a group).
std::shared_ptr<ReadingGroup> reading_group(std::chrono::milliseconds period) {
  static ReadingGroups groups([period] {
    ReadingGroup::Settings settings;
    settings.period = period;
    // Tango's monitors need an omniORB thread object for the calling thread.
    settings.thread_started = [] { omni_thread::create_dummy(); };
    settings.thread_ending = [] { omni_thread::release_dummy(); };
    return settings;
  }());
  return groups.place();
}

}  // namespace

OrtaDevice::OrtaDevice(Tango::DeviceClass* owner, const std::string& tango_name)
    : TANGO_BASE_CLASS(owner, tango_name.c_str()) {
  init_device();
}

OrtaDevice::~OrtaDevice() {
  // The worker's threads end before the device they publish to goes.
  _worker.reset();
}

std::string OrtaDevice::text_property(const char* name) {
  if (!Tango::Util::_UseDb) return {};
  Tango::DbData data;
  data.push_back(Tango::DbDatum(name));
  get_db_device()->get_property(data);
  std::string port;
  if (!data[0].is_empty()) data[0] >> port;
  return port;
}

bool OrtaDevice::flag_property(const char* name) {
  std::string text = text_property(name);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "true" || text == "1" || text == "yes" || text == "on";
}

void OrtaDevice::init_device() {
  set_state(Tango::INIT);
  const std::string port = text_property("Port");
  _table_folder = text_property("TableFolder");
  for (const AttrId id : kInputIds) {
    set_change_event(row_of(id).name, true, true);
    set_archive_event(row_of(id).name, true, true);
  }
  // Pushed by the server when the condition changes (condition_changed).
  set_change_event("State", true, false);
  set_change_event("Status", true, false);
  // Init reconnects: the worker and its threads stay, so that Init never waits for a thread that
  // waits for this device's monitor.
  if (_worker) {
    _worker->reconnect(port);
  } else {
    DeviceWorker::Settings settings;
    settings.port = port;
    if (flag_property(kApplyMemorizedAtStart)) {
      // Tango has read the memorized values by now; they are sent once the device connected.
      const SetPoints points = set_points();
      _operations.remember_set_points(points);
      settings.first_connection = _operations.apply_set_points(points);
    }
    settings.group = reading_group(settings.reading_period);
    settings.reading_phase = settings.group->phase();
    _worker = std::make_unique<DeviceWorker>(settings, static_cast<ReadingSink&>(*this));
  }
}

void OrtaDevice::delete_device() {
  // Nothing to release here: Init calls this and then init_device, which reconnects.
}

Tango::DevState OrtaDevice::dev_state() {
  if (!_worker) return Tango::UNKNOWN;
  // A client that polls the state keeps the readings, and so the state, current.
  _worker->note_interest();
  const Tango::DevState state = state_of(_worker->condition().health);
  set_state(state);
  return state;
}

Tango::ConstDevString OrtaDevice::dev_status() {
  _status = _worker ? _worker->condition().status : std::string("Not initialised");
  set_status(_status);
  return get_status().c_str();
}

std::string OrtaDevice::perform(const std::string& operation, DeviceWorker::Job job,
                                milliseconds limit, bool needs_device, bool release_monitor) {
  Outcome outcome;
  if (release_monitor) {
    MonitorReleased released(get_dev_monitor());
    outcome = _worker->run(operation, std::move(job), limit, needs_device);
    released.retake(operation, get_name() + " " + operation);
  } else {
    outcome = _worker->run(operation, std::move(job), limit, needs_device);
  }
  if (outcome.failure) {
    fail(outcome.failure->operation, outcome.failure->text, get_name() + " " + operation);
  }
  return outcome.text;
}

void OrtaDevice::read_attribute(AttrId id, Tango::Attribute& attribute) {
  if (row_of(id).is_input()) {
    read_input(id, attribute);
  } else {
    read_setting(id, attribute);
  }
}

void OrtaDevice::read_input(AttrId id, Tango::Attribute& attribute) {
  _worker->note_interest();
  std::optional<Reading> reading = _worker->latest();
  const bool fresh = reading && std::chrono::system_clock::now() - reading->time < kFreshReading;
  if (!fresh) {
    const Condition condition = _worker->condition();
    if (condition.health == Health::Alarm || condition.health == Health::Fault) {
      fail(kReadOperation, condition.status, get_name() + " read " + row_of(id).name);
    }
    MonitorReleased released(get_dev_monitor());
    reading = _worker->wait_for_reading(reading ? reading->sequence : 0, kReadingWait);
    released.retake(kReadOperation, get_name() + " read " + row_of(id).name);
  }
  if (!reading) {
    const Condition condition = _worker->condition();
    fail(kReadOperation,
         condition.health == Health::On ? std::string("No reading of the inputs within 1.5 s")
                                        : condition.status,
         get_name() + " read " + row_of(id).name);
  }
  const auto index = static_cast<std::size_t>(id);
  _doubles[index][0] = input_value(*reading, id);
  timeval time = to_timeval(reading->time);
  attribute.set_value_date_quality(&_doubles[index][0], time, Tango::ATTR_VALID);
}

void OrtaDevice::read_setting(AttrId id, Tango::Attribute& attribute) {
  const auto index = static_cast<std::size_t>(id);
  const Accepted accepted = _memory.accepted();
  const auto tables = _memory.tables();
  const DeviceView device{accepted, tables.get(), _worker->controller_firmware(),
                          _worker->synthesiser_firmware()};
  const std::optional<AttrValue> value = row_of(id).read(device);
  if (!value) return attribute.set_quality(Tango::ATTR_INVALID);
  std::visit(Overloaded{[&](double number) {
                          _doubles[index][0] = number;
                          attribute.set_value(&_doubles[index][0]);
                        },
                        [&](Range range) {
                          _doubles[index] = {range.lower, range.upper};
                          attribute.set_value(_doubles[index].data(), 2);
                        },
                        [&](bool flag) {
                          _booleans[index] = flag;
                          attribute.set_value(&_booleans[index]);
                        },
                        [&](std::int16_t choice) {
                          _enums[index] = choice;
                          attribute.set_value(&_enums[index]);
                        },
                        [&](std::int32_t whole) {
                          _longs[index] = whole;
                          attribute.set_value(&_longs[index]);
                        },
                        [&](const std::string& text) {
                          _texts[index] = text;
                          _text_pointers[index] =
                              const_cast<Tango::DevString>(_texts[index].c_str());
                          attribute.set_value(&_text_pointers[index]);
                        }},
             *value);
}

void OrtaDevice::write_attribute(AttrId id, Tango::WAttribute& attribute) {
  const AttrRow& row = row_of(id);
  const std::string operation =
      row.operation ? operation_name(*row.operation) : std::string("WriteAttribute");
  const std::string origin = get_name() + " write " + row.name;
  _operations.remember_set_points(set_points());
  DeviceWorker::Job job;
  try {
    if (!row.writable()) throw Refused(std::string(row.name) + " cannot be written");
    job = row.write(_operations, Written(row, written_value(row.kind, attribute)));
  } catch (const Refused& refused) {
    fail(operation, refused.what(), origin);
  }
  try {
    perform(operation, std::move(job), kCommandLimit);
  } catch (const Tango::DevFailed&) {
    // What went through before the failure (a constant setting before its row) still counts.
    follow_set_points(id);
    throw;
  }
  follow_set_points(id);
}

SetPoints OrtaDevice::set_points() {
  SetPoints points;
  Tango::MultiAttribute& attributes = *get_device_attr();
  for (const AttrRow& row : attribute_rows()) {
    if (!row.memorized()) continue;
    points[static_cast<std::size_t>(row.id)] =
        memorized_number(attributes.get_w_attr_by_name(row.name).get_mem_value());
  }
  return points;
}

void OrtaDevice::follow_set_points(std::optional<AttrId> written) {
  const Accepted accepted = _memory.accepted();
  const DeviceView device{accepted};
  Tango::MultiAttribute& attributes = *get_device_attr();
  Tango::DbData memorized;
  for (const AttrRow& row : attribute_rows()) {
    if (!row.memorized() || row.id == written) continue;
    const std::optional<AttrValue> read = row.read(device);
    if (!read) continue;
    const std::optional<double> number = number_of(*read);
    if (!number) continue;
    const double value = *number;
    Tango::WAttribute& attribute = attributes.get_w_attr_by_name(row.name);
    if (memorized_number(attribute.get_mem_value()) == value) continue;
    switch (row.kind) {
      case AttrKind::Boolean:
        attribute.set_write_value(static_cast<Tango::DevBoolean>(value != 0.0));
        break;
      case AttrKind::Enum:
        attribute.set_write_value(static_cast<Tango::DevShort>(value));
        break;
      case AttrKind::Long:
        attribute.set_write_value(static_cast<Tango::DevLong>(value));
        break;
      default:
        attribute.set_write_value(static_cast<Tango::DevDouble>(value));
        break;
    }
    std::string text = memorized_text(row.kind, value);
    attribute.set_mem_value(text);
    // Tango keeps a memorized value as the attribute property __value.
    Tango::DbDatum name(row.name);
    name << static_cast<Tango::DevShort>(1);
    Tango::DbDatum stored("__value");
    stored << text;
    memorized.push_back(name);
    memorized.push_back(stored);
  }
  if (memorized.empty() || !Tango::Util::_UseDb) return;
  try {
    get_db_device()->put_attribute_property(memorized);
  } catch (const Tango::DevFailed& failure) {
    // The set points stand; only their copy in the database is behind, which the next change
    // of them mends.
    Tango::Except::print_exception(failure);
  }
}

CORBA::Any* OrtaDevice::phase_resync(const CORBA::Any&) {
  perform(command::kPhaseResync, _operations.phase_resync(), kCommandLimit, true, true);
  return new CORBA::Any();
}

CORBA::Any* OrtaDevice::save_startup_state(const CORBA::Any&) {
  _operations.remember_set_points(set_points());
  const std::string text = perform(command::kSaveStartupState, _operations.save_startup_state(),
                                   kCommandLimit, true, true);
  return text_result(text);
}

namespace {

std::string text_argument(const CORBA::Any& in, const std::string& operation,
                          const std::string& origin, std::size_t limit = kMaxArgumentLength) {
  const char* text = nullptr;
  if (!(in >>= text) || text == nullptr) fail(operation, "A text argument is needed", origin);
  const std::string value(text, strnlen(text, limit + 1));
  if (value.size() > limit) {
    fail(operation, "The argument is longer than " + std::to_string(limit) + " bytes", origin);
  }
  return value;
}

}  // namespace

CORBA::Any* OrtaDevice::load_compensation_table(const CORBA::Any& in) {
  const std::string origin = get_name() + " " + command::kLoadCompensationTable;
  const std::string path = text_argument(in, command::kLoadCompensationTable, origin);
  DeviceWorker::Job job;
  try {
    job = _operations.load_compensation_table(path, _table_folder);
  } catch (const Refused& refused) {
    fail(command::kLoadCompensationTable, refused.what(), origin);
  }
  perform(command::kLoadCompensationTable, std::move(job), kCommandLimit, false, true);
  return new CORBA::Any();
}

void OrtaDevice::read_setup(Tango::Attribute& attribute) {
  _setup_text = _operations.setup_document(setups::DeviceInfo{
      get_device_class()->get_name(), _worker->port(), _worker->synthesiser_firmware()});
  _setup_pointer = const_cast<Tango::DevString>(_setup_text.c_str());
  attribute.set_value(&_setup_pointer);
}

CORBA::Any* OrtaDevice::load_compensation_table_text(const CORBA::Any& in) {
  const std::string origin = get_name() + " " + command::kLoadCompensationTableText;
  std::string text =
      text_argument(in, command::kLoadCompensationTableText, origin, Operations::kMaxTableText);
  DeviceWorker::Job job;
  try {
    job = _operations.load_compensation_table_text(std::move(text));
  } catch (const Refused& refused) {
    fail(command::kLoadCompensationTableText, refused.what(), origin);
  }
  perform(command::kLoadCompensationTableText, std::move(job), kCommandLimit, false, true);
  return new CORBA::Any();
}

CORBA::Any* OrtaDevice::apply_setup(const CORBA::Any& in) {
  const std::string origin = get_name() + " " + command::kApplySetup;
  const char* text = nullptr;
  if (!(in >>= text) || text == nullptr)
    fail(command::kApplySetup, "A setup document is needed", origin);
  const std::string document(text, strnlen(text, setups::kMaxFileBytes + 1));
  DeviceWorker::Job job;
  try {
    // Checked whole, size included, before anything is sent.
    job = _operations.apply_setup(document);
  } catch (const Refused& refused) {
    fail(command::kApplySetup, refused.what(), origin);
  }
  const std::string report = perform(command::kApplySetup, std::move(job), kSetupLimit, true, true);
  // The settings the setup changed take their set points along, as any the server changes.
  follow_set_points(std::nullopt);
  return text_result(report);
}

CORBA::Any* OrtaDevice::download_compensation_table(const CORBA::Any&) {
  DeviceWorker::Job job;
  try {
    job = _operations.download_compensation_table();
  } catch (const Refused& refused) {
    fail(command::kDownloadCompensationTable, refused.what(),
         get_name() + " " + command::kDownloadCompensationTable);
  }
  std::string text;
  try {
    text = perform(command::kDownloadCompensationTable, std::move(job),
                   _operations.download_limit(), true, true);
  } catch (const Tango::DevFailed&) {
    follow_set_points(std::nullopt);
    throw;
  }
  // Both compensation paths were made active.
  follow_set_points(std::nullopt);
  return text_result(text);
}

CORBA::Any* OrtaDevice::store_compensation_table(const CORBA::Any& in) {
  const std::string origin = get_name() + " " + command::kStoreCompensationTable;
  const std::string name = text_argument(in, command::kStoreCompensationTable, origin);
  DeviceWorker::Job job;
  try {
    job = _operations.store_compensation_table(name);
  } catch (const Refused& refused) {
    fail(command::kStoreCompensationTable, refused.what(), origin);
  }
  const auto tables = _memory.tables();
  const long count =
      tables && !tables->global ? static_cast<long>(tables->lut.channel_tables().size()) : 1;
  const std::string text = perform(command::kStoreCompensationTable, std::move(job),
                                   kStoreLimit * std::max(1L, count), true, true);
  return text_result(text);
}

void OrtaDevice::publish(const Reading& reading) {
  timeval time = to_timeval(reading.time);
  try {
    MonitorHeld held(get_dev_monitor());
    Tango::MultiAttribute& attributes = *get_device_attr();
    for (const AttrId id : kInputIds) {
      const auto index = static_cast<std::size_t>(id);
      _doubles[index][1] = input_value(reading, id);
      // A push of a kind nobody subscribed to still costs Tango its value's copy and change
      // check; clients mostly subscribe to one kind.
      Tango::Attribute& attribute = attributes.get_attr_by_name(row_of(id).name);
      if (attribute.change_event_subscribed()) {
        push_change_event(row_of(id).name, &_doubles[index][1], time, Tango::ATTR_VALID);
      }
      if (attribute.archive_event_subscribed()) {
        push_archive_event(row_of(id).name, &_doubles[index][1], time, Tango::ATTR_VALID);
      }
    }
  } catch (const Tango::DevFailed&) {
    // A reading that cannot be pushed (the device's monitor stayed busy) is dropped: the next
    // one follows within 200 ms.
  }
}

void OrtaDevice::condition_changed(const Condition& condition) {
  try {
    MonitorHeld held(get_dev_monitor());
    set_state(state_of(condition.health));
    _status = condition.status;
    set_status(_status);
    push_change_event("State");
    push_change_event("Status");
    if (condition.health != Health::Alarm && condition.health != Health::Fault) return;
    // As Tango's polling does when a read fails: the inputs' subscribers get an error event,
    // with the failure that a read of them gets now.
    Tango::DevErrorList errors;
    errors.length(1);
    errors[0].reason = Tango::string_dup(kReadOperation.c_str());
    errors[0].desc = Tango::string_dup(condition.status.c_str());
    errors[0].origin = Tango::string_dup(get_name().c_str());
    errors[0].severity = Tango::ERR;
    Tango::DevFailed failure(errors);
    Tango::MultiAttribute& attributes = *get_device_attr();
    for (const AttrId id : kInputIds) {
      Tango::Attribute& attribute = attributes.get_attr_by_name(row_of(id).name);
      if (attribute.change_event_subscribed()) push_change_event(row_of(id).name, &failure);
      if (attribute.archive_event_subscribed()) push_archive_event(row_of(id).name, &failure);
    }
  } catch (const Tango::DevFailed&) {
    // The device's monitor stayed busy: the clients see the condition at their next read.
  }
}

bool OrtaDevice::listening() {
  try {
    MonitorHeld held(get_dev_monitor());
    for (const AttrId id : kInputIds) {
      Tango::Attribute& attribute = get_device_attr()->get_attr_by_name(row_of(id).name);
      if (attribute.change_event_subscribed() || attribute.archive_event_subscribed()) return true;
    }
  } catch (const Tango::DevFailed&) {
    // The monitor stayed busy: keep reading rather than miss a listener.
    return true;
  }
  return false;
}

void OrtaDevice::thread_started() {
  // Tango's monitors need an omniORB thread object for the calling thread.
  omni_thread::create_dummy();
}

void OrtaDevice::thread_ending() { omni_thread::release_dummy(); }

}  // namespace orta::tango_server
