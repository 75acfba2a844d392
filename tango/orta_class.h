// The Tango class of Orta devices: its attributes, commands and device creation.
#pragma once

#include <string>
#include <vector>

#include <tango.h>

namespace orta::tango_server {

class OrtaClass : public Tango::DeviceClass {
 public:
  // The class is a singleton that the server's class factory makes once.
  static OrtaClass* init(const char* name);
  static OrtaClass* instance();
  // SIGTERM, SIGINT and SIGQUIT, on Tango's signal thread: shuts the server down once.
  void signal_handler(long signo) override;

 protected:
  explicit OrtaClass(std::string& class_name);

  void command_factory() override;
  void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
  void device_factory(const Tango::DevVarStringArray* names) override;

 private:
  static OrtaClass* _instance;
};

}  // namespace orta::tango_server
