// One Orta system as a Tango device: attributes and commands over the device's worker thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <tango.h>

#include "device_worker.h"
#include "orta_attributes.h"
#include "orta_operations.h"

namespace orta::tango_server {

class OrtaDevice : public TANGO_BASE_CLASS, private ReadingSink {
 public:
  OrtaDevice(Tango::DeviceClass* owner, const std::string& tango_name);
  ~OrtaDevice() override;

  void init_device() override;
  void delete_device() override;
  Tango::DevState dev_state() override;
  Tango::ConstDevString dev_status() override;

  void read_attribute(AttrId id, Tango::Attribute& attribute);
  void write_attribute(AttrId id, Tango::WAttribute& attribute);

  CORBA::Any* phase_resync(const CORBA::Any& in);
  CORBA::Any* save_startup_state(const CORBA::Any& in);
  CORBA::Any* load_compensation_table(const CORBA::Any& in);
  CORBA::Any* load_compensation_table_text(const CORBA::Any& in);
  CORBA::Any* download_compensation_table(const CORBA::Any& in);
  CORBA::Any* store_compensation_table(const CORBA::Any& in);
  // Setups: the accepted values as a setup document, and a setup document sent as the panel
  // sends it.
  void read_setup(Tango::Attribute& attribute);
  CORBA::Any* apply_setup(const CORBA::Any& in);

 private:
  // ReadingSink, on a reading group's thread (the device's group, or its own group of one).
  void publish(const Reading& reading) override;
  bool listening() override;
  void condition_changed(const Condition& condition) override;
  void thread_started() override;
  void thread_ending() override;

  // A text property of the device from the database; empty without.
  std::string text_property(const char* name);
  // A true/false property ("true", "1", "yes" or "on" in any case is true); false without.
  bool flag_property(const char* name);
  // Runs one operation on the worker and turns its failure into a DevFailed. Commands let the
  // device's other clients in while they wait (release_monitor); attribute writes, which Tango
  // finishes on its attribute objects after they return, keep the device to themselves.
  std::string perform(const std::string& operation, DeviceWorker::Job job,
                      std::chrono::milliseconds limit, bool needs_device = true,
                      bool release_monitor = false);
  void read_input(AttrId id, Tango::Attribute& attribute);
  void read_setting(AttrId id, Tango::Attribute& attribute);
  // The memorized set points of the settings, from Tango's attribute objects.
  SetPoints set_points();
  // Gives each memorized setting whose accepted value differs from its set point, other than
  // `written` (which Tango memorizes itself), that value as its set point, memorized too: the
  // values that the server changed by itself (a row made constant, the other half of a pair).
  void follow_set_points(std::optional<AttrId> written);

  DeviceMemory _memory;
  Operations _operations{_memory};
  std::unique_ptr<DeviceWorker> _worker;
  std::string _status;
  // The folder that LoadCompensationTable's paths must lead into (property TableFolder).
  std::string _table_folder;

  // Buffers of the values handed to Tango, which reads them after the read method returns.
  std::array<std::array<Tango::DevDouble, 2>, kAttributeCount> _doubles{};
  std::array<Tango::DevBoolean, kAttributeCount> _booleans{};
  std::array<Tango::DevShort, kAttributeCount> _enums{};
  std::array<Tango::DevLong, kAttributeCount> _longs{};
  std::array<std::string, kAttributeCount> _texts;
  std::array<Tango::DevString, kAttributeCount> _text_pointers{};
  std::string _setup_text;
  Tango::DevString _setup_pointer = nullptr;
};

}  // namespace orta::tango_server
