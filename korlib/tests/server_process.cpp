// Starting and stopping kor-server for tests.
#include "server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace korlib_test {

// Runs KOR_SERVER_PATH as a child process, learns its port from the first line it prints, and ends
// it with signals. The constructor blocks until that line arrives, so port, address and banner are
// known as soon as it returns. _pid ties the rest together: Stop and Kill reap the child and set
// it to -1, after which Running is false and the destructor sends no signal.
ServerProcess::ServerProcess(const Options& options) {
  static std::atomic<int> counter{0};
  _state = std::filesystem::temp_directory_path() /
           ("korlib-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(_state);
  const auto delay = std::to_string(options.device_delay_ms);
  std::vector<std::string> arguments{KOR_SERVER_PATH, "--port",         "0",
                                     "--state-dir",   _state.string(),  "--systems",
                                     options.systems, "--device-delay", delay};
  arguments.insert(arguments.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  std::vector<char*> argv;
  // These pointers lead into `arguments`, which must not grow or change before execv has used
  // them.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  _pid = ::fork();
  if (_pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(KOR_SERVER_PATH, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* text = ::fdopen(out[0], "r");
  char line[256] = {};
  // With the parent's copy of the write end closed, a child that exits without printing gives end
  // of file here instead of a wait without end.
  const bool said = std::fgets(line, sizeof line, text) != nullptr;
  std::fclose(text);
  _banner = said ? line : "";
  // "kor-server: listening on 127.0.0.1:PORT (SIM0, ...)"
  const auto colon = _banner.rfind(':', _banner.find(" ("));
  if (!said || colon == std::string::npos) throw std::runtime_error("kor-server did not start");
  // stoi stops at the first character that is no digit, so "4100 (SIM0" gives 4100.
  _port = static_cast<unsigned short>(std::stoi(_banner.substr(colon + 1)));
}

ServerProcess::~ServerProcess() {
  if (_pid > 0) {
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(_state, ignored);
}

std::string ServerProcess::Address() const { return "127.0.0.1:" + std::to_string(_port); }

bool ServerProcess::Running() const { return _pid > 0 && ::waitpid(_pid, nullptr, WNOHANG) == 0; }

int ServerProcess::Stop() {
  ::kill(_pid, SIGTERM);
  int status = 0;
  ::waitpid(_pid, &status, 0);
  _pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServerProcess::Kill() {
  if (_pid <= 0) return;
  ::kill(_pid, SIGKILL);
  ::waitpid(_pid, nullptr, 0);
  _pid = -1;
}

}  // namespace korlib_test
