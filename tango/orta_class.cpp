// The Orta Tango class: one attribute object per row of the attribute table, the commands, and
// the devices named on the command line or in the database.
#include "orta_class.h"

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <string>

#include "orta_attributes.h"
#include "orta_device.h"

namespace orta::tango_server {

namespace {

long tango_type(AttrKind kind) {
  switch (kind) {
    case AttrKind::Double:
    case AttrKind::DoublePair:
      return Tango::DEV_DOUBLE;
    case AttrKind::Boolean:
      return Tango::DEV_BOOLEAN;
    case AttrKind::Enum:
      return Tango::DEV_ENUM;
    case AttrKind::Long:
      return Tango::DEV_LONG;
    case AttrKind::Text:
      return Tango::DEV_STRING;
  }
  return Tango::DEV_DOUBLE;
}

Tango::AttrWriteType write_type(const AttrRow& row) {
  return row.writable() ? Tango::READ_WRITE : Tango::READ;
}

// A limit as Tango's attribute properties take it: "0.1", "500".
std::string limit_text(double limit) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, limit).ptr;
  return std::string(text, end);
}

// Scalar (Tango::Attr) and two-value (Tango::SpectrumAttr) attributes hand their reads and writes
// to the device.
template <typename Base>
class OrtaAttr : public Base {
 public:
  template <typename... Size>
  explicit OrtaAttr(const AttrRow& row, Size... size)
      : Base(row.name, tango_type(row.kind), write_type(row), size...), _id(row.id) {}
  void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
    static_cast<OrtaDevice*>(device)->read_attribute(_id, attribute);
  }
  void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override {
    static_cast<OrtaDevice*>(device)->write_attribute(_id, attribute);
  }
  bool is_allowed(Tango::DeviceImpl*, Tango::AttReqType) override { return true; }

 private:
  AttrId _id;
};

// The accepted values as a setup document (read-only).
class SetupAttr : public Tango::Attr {
 public:
  SetupAttr() : Tango::Attr("Setup", Tango::DEV_STRING, Tango::READ) {}
  void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
    static_cast<OrtaDevice*>(device)->read_setup(attribute);
  }
  bool is_allowed(Tango::DeviceImpl*, Tango::AttReqType) override { return true; }
};

class OrtaCommand : public Tango::Command {
 public:
  using Handler = CORBA::Any* (OrtaDevice::*)(const CORBA::Any&);
  OrtaCommand(const char* command, Tango::CmdArgType in, Tango::CmdArgType out, const char* in_text,
              const char* out_text, Handler handler)
      : Tango::Command(command, in, out, in_text, out_text, Tango::OPERATOR), _handler(handler) {}
  CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override {
    return (static_cast<OrtaDevice*>(device)->*_handler)(in);
  }
  bool is_allowed(Tango::DeviceImpl*, const CORBA::Any&) override { return true; }

 private:
  Handler _handler;
};

}  // namespace

OrtaClass* OrtaClass::_instance = nullptr;

OrtaClass::OrtaClass(std::string& class_name) : Tango::DeviceClass(class_name) {}

OrtaClass* OrtaClass::init(const char* server_class) {
  if (_instance == nullptr) {
    std::string class_name(server_class);
    _instance = new OrtaClass(class_name);
  }
  return _instance;
}

OrtaClass* OrtaClass::instance() { return _instance; }

void OrtaClass::signal_handler(long) {
  // The first of them shuts the server down as Tango would, and keeps the signal thread here
  // until the process ends, so that any later signal stays pending, unhandled. The shutdown
  // deletes this class: nothing of it is touched after.
  Tango::Util::instance()->shutdown_ds();
  for (;;) pause();
}

void OrtaClass::command_factory() {
  // Tango's signal thread shuts the server down for each of these: a second one during the
  // shutdown shuts it down again, which crashes Tango 9.3.4 in Util::stop_heartbeat_thread. Its
  // signal thread calls this class's handler before that.
  for (const int signo : {SIGTERM, SIGINT, SIGQUIT}) register_signal(signo);
  command_list.push_back(new OrtaCommand(command::kPhaseResync, Tango::DEV_VOID, Tango::DEV_VOID,
                                         "", "", &OrtaDevice::phase_resync));
  command_list.push_back(new OrtaCommand(
      command::kSaveStartupState, Tango::DEV_VOID, Tango::DEV_STRING, "",
      "What was saved: the device's current VCO settings and the startup configuration",
      &OrtaDevice::save_startup_state));
  command_list.push_back(new OrtaCommand(
      command::kLoadCompensationTable, Tango::DEV_STRING, Tango::DEV_VOID,
      "Path of a .lut file in the folder that the device property TableFolder names", "",
      &OrtaDevice::load_compensation_table));
  command_list.push_back(
      new OrtaCommand(command::kLoadCompensationTableText, Tango::DEV_STRING, Tango::DEV_VOID,
                      "The text of a .lut file, from the client's machine (at most 1 MiB)", "",
                      &OrtaDevice::load_compensation_table_text));
  command_list.push_back(new OrtaCommand(
      command::kDownloadCompensationTable, Tango::DEV_VOID, Tango::DEV_STRING, "",
      "Which tables were downloaded and verified", &OrtaDevice::download_compensation_table));
  command_list.push_back(new OrtaCommand(
      command::kStoreCompensationTable, Tango::DEV_STRING, Tango::DEV_STRING,
      "Name: 1 to 24 letters, digits, '_' or '-'", "Under which names the tables were stored",
      &OrtaDevice::store_compensation_table));
  command_list.push_back(
      new OrtaCommand(command::kApplySetup, Tango::DEV_STRING, Tango::DEV_STRING,
                      "A setup document (.orta-setup), checked whole before anything is sent",
                      "One line per setting: applied, or refused with the library's text",
                      &OrtaDevice::apply_setup));
}

void OrtaClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
  for (const AttrRow& row : attribute_rows()) {
    Tango::Attr* attribute =
        row.kind == AttrKind::DoublePair
            ? static_cast<Tango::Attr*>(new OrtaAttr<Tango::SpectrumAttr>(row, 2))
            : static_cast<Tango::Attr*>(new OrtaAttr<Tango::Attr>(row));
    Tango::UserDefaultAttrProp properties;
    properties.set_label(row.label);
    properties.set_description(row.description);
    if (*row.unit != '\0') properties.set_unit(row.unit);
    if (*row.format != '\0') properties.set_format(row.format);
    if (row.limits) {
      properties.set_min_value(limit_text(row.limits->low).c_str());
      properties.set_max_value(limit_text(row.limits->high).c_str());
    }
    if (!row.choices.labels.empty()) {
      std::vector<std::string> labels(row.choices.labels.begin(), row.choices.labels.end());
      properties.set_enum_labels(labels);
    }
    if (row.event_change != nullptr) {
      properties.set_event_abs_change(row.event_change);
      properties.set_archive_event_abs_change(row.event_change);
    }
    attribute->set_default_properties(properties);
    if (row.memorized()) {
      // The database keeps the last value the device accepted; it is not written to the device
      // when the server starts (the server sends nothing on its own). Tango 9 memorizes
      // scalars only, so the two-value ranges are not memorized.
      attribute->set_memorized();
      attribute->set_memorized_init(false);
    }
    attributes.push_back(attribute);
  }
  auto* setup = new SetupAttr();
  Tango::UserDefaultAttrProp properties;
  properties.set_label("Setup");
  properties.set_description(
      "The settings the device accepted through this server, as a setup document (.orta-setup); "
      "ApplySetup sends one");
  setup->set_default_properties(properties);
  attributes.push_back(setup);
}

void OrtaClass::device_factory(const Tango::DevVarStringArray* names) {
  for (CORBA::ULong i = 0; i < names->length(); ++i) {
    device_list.push_back(new OrtaDevice(this, std::string((*names)[i])));
  }
  // Without a database (or with a file one), each device is exported under its own name.
  for (CORBA::ULong i = 1; i <= names->length(); ++i) {
    auto* device = static_cast<OrtaDevice*>(device_list[device_list.size() - i]);
    if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
      export_device(device);
    } else {
      export_device(device, device->get_name().c_str());
    }
  }
}

}  // namespace orta::tango_server
