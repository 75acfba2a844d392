// kor-server in a process of its own, on a free loopback port, for tests of the server and of the
// library's network module.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korlib_test {

class ServerProcess {
 public:
  struct Options {
    std::string systems = "Orta";
    int device_delay_ms = 5;
    // Further options of kor-server, such as {"--idle-timeout", "0.3"}.
    std::vector<std::string> extra_arguments;
  };

  explicit ServerProcess(const Options& options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short Port() const { return _port; }
  // The line the server printed on start.
  const std::string& Banner() const { return _banner; }
  // "127.0.0.1:<port>"
  std::string Address() const;
  // Ends the server at once, as a crash or a pulled cable would, and waits for it.
  void Kill();
  bool Running() const;
  // Asks the server to stop, as SIGTERM does, and gives its exit status (-1 for a signal).
  int Stop();

 private:
  std::filesystem::path _state;
  pid_t _pid = -1;
  unsigned short _port = 0;
  std::string _banner;
};

}  // namespace korlib_test
