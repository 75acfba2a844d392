// The library's network thread: one Asio I/O context that runs every socket of the process.
#pragma once

#include <asio.hpp>

namespace Kor::Net::detail {

// Lives for the whole process on purpose, like the event thread, so that a socket operation that
// completes while the process exits never reaches a destroyed context. Stopped and joined at exit;
// work posted after that never runs, and whoever waits for it gives up at its own deadline.
asio::io_context& IoContext();

}  // namespace Kor::Net::detail
