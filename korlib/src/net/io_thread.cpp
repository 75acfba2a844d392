// The network thread.
#include "net/io_thread.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace Kor::Net::detail {

namespace {

struct IoThread {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread{[this] { Run(); }};

  void Run() {
    // A failing completion handler must not end the thread that every socket depends on.
    while (!context.stopped()) {
      try {
        context.run();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "korlib: a network task failed: %s\n", error.what());
      }
    }
  }
};

IoThread* g_io = nullptr;

void StopAtExit() {
  g_io->context.stop();
  if (g_io->thread.joinable() && g_io->thread.get_id() != std::this_thread::get_id()) {
    g_io->thread.join();
  }
}

}  // namespace

asio::io_context& IoContext() {
  static IoThread* const instance = [] {
    g_io = new IoThread();
    std::atexit(StopAtExit);
    return g_io;
  }();
  return instance->context;
}

}  // namespace Kor::Net::detail
