// kor-server in a process of its own, on a free loopback port: the one launcher of the server for
// the tests of the server, of the library's network module and of the programs, and for the
// benchmarks.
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
    // kor-server's --device-delay: "5", or "5,download=60000".
    std::string device_delay = "5";
    // The devices write the commands they receive to TracePath().
    bool trace = false;
    // Further options of kor-server, such as {"--idle-timeout", "0.3"}.
    std::vector<std::string> extra_arguments;
  };

  // Fails with std::runtime_error when the server does not start.
  explicit ServerProcess(const Options& options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short Port() const { return _port; }
  // The line the server printed on start.
  const std::string& Banner() const { return _banner; }
  // "127.0.0.1:<port>"
  std::string Address() const;
  // The directory of the devices' memory files, removed with this object.
  const std::filesystem::path& StateDirectory() const { return _state; }
  std::filesystem::path TracePath() const { return _state / "trace.txt"; }

  // Ends the server at once, as a crash or a pulled cable would, and waits for it.
  void Kill();
  bool Running() const;
  // Asks the server to stop, as SIGTERM does, and gives its exit status (-1 for a signal, or when
  // it had already ended); its devices have written their memory.
  int Stop();

 private:
  std::filesystem::path _state;
  pid_t _pid = -1;
  unsigned short _port = 0;
  std::string _banner;
};

}  // namespace korlib_test
