// Starting and stopping kor-server for tests and benchmarks.
#include "kor_server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

// Runs kor-server as a child process for the life of a ServerProcess. The constructor makes a
// state directory, forks, and takes the port from the first line the child prints, so a
// constructed object has a server that is already listening. Stop and Kill both wait for the child
// and set _pid to -1, after which either does nothing; the destructor relies on that, and removes
// the directory only after Stop.
extern char** environ;

namespace korlib_test {

ServerProcess::ServerProcess(const Options& options) {
  static std::atomic<int> counter{0};
  _state = std::filesystem::temp_directory_path() /
           ("kor-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(_state);
  std::vector<std::string> arguments{KOR_SERVER_PATH, "--port",         "0",
                                     "--state-dir",   _state.string(),  "--systems",
                                     options.systems, "--device-delay", options.device_delay};
  arguments.insert(arguments.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of arguments, which must not change or grow before the
  // exec.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The child's environment is made here: a child of a threaded process may only exec.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable) {
    // An inherited trace path is dropped, so the child gets this variable only when the options
    // ask for it.
    if (!std::string_view(*variable).starts_with("KOR_SIM_TRACE="))
      variables.emplace_back(*variable);
  }
  if (options.trace) variables.push_back("KOR_SIM_TRACE=" + TracePath().string());
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  _pid = ::fork();
  if (_pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(KOR_SERVER_PATH, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* text = ::fdopen(out[0], "r");
  char line[256] = {};
  // Blocks until the child prints a line or exits; end of file can arrive only because the parent
  // closed its own write end first.
  const bool said = std::fgets(line, sizeof line, text) != nullptr;
  std::fclose(text);
  _banner = said ? line : "";
  // "kor-server: listening on 127.0.0.1:PORT (SIM0, ...)"
  const auto colon = _banner.rfind(':', _banner.find(" ("));
  // A failed fork or exec ends here too, as no line was read.
  if (!said || colon == std::string::npos) {
    Kill();
    std::error_code ignored;
    std::filesystem::remove_all(_state, ignored);
    throw std::runtime_error("kor-server did not start");
  }
  // The number ends at the space: "40123 (SIM0)" gives 40123.
  _port = static_cast<unsigned short>(std::stoi(_banner.substr(colon + 1)));
}

ServerProcess::~ServerProcess() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(_state, ignored);
}

std::string ServerProcess::Address() const { return "127.0.0.1:" + std::to_string(_port); }

bool ServerProcess::Running() const { return _pid > 0 && ::waitpid(_pid, nullptr, WNOHANG) == 0; }

int ServerProcess::Stop() {
  // Never kill(-1, ...): that would reach every process of the user.
  if (_pid <= 0) return -1;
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
