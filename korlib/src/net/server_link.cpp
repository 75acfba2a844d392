// The handshake that opens a link, and the losing of both its connections as one.
#include "net/server_link.h"

#include <algorithm>
#include <cctype>

#include "korlib/types.h"
#include "net/io_thread.h"
#include "scpi/control_command.h"
#include "scpi/scpi_message.h"
#include "scpi/wire_forms.h"

namespace Kor::Net::detail {

namespace {

constexpr std::size_t kTokenDigits = 32;

bool IsToken(const std::string& text) {
  return text.size() == kTokenDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace

ServerLink::ServerLink(ServerAddress address, EventLines on_event, Dropped on_drop)
    : _address(std::move(address)),
      _on_event(std::move(on_event)),
      _on_drop(std::move(on_drop)),
      // Called on the thread running the command channel, which holds the link meanwhile.
      _commands(_address, [this](const std::string& why) { Drop(why); }),
      _events(std::make_shared<EventChannel>(_address)) {}

ServerLink::~ServerLink() {
  // A link let go of without being closed: its event connection, which holds only itself, ends.
  if (!_dropped) _events->Close("Connection to " + _address.Text() + " closed", nullptr);
}

void ServerLink::Close() {
  asio::post(IoContext(), [self = shared_from_this()] {
    self->Drop("Connection to " + self->_address.Text() + " closed");
  });
}

void ServerLink::Open(const std::string& device, Clock::time_point deadline) {
  _commands.Connect(deadline);
  Send(CommandText(ControlOp::SelectDevice, Quoted(device)));
  const auto selected = Query(QueryText(ControlOp::SelectedDevice), std::nullopt, deadline);
  if (selected.starts_with("ERROR ")) {
    // The server turns the connection away (it serves too many): its own reason, as a lost link.
    try {
      ReadReply(ReplyKind::Text, selected, std::string(HeaderOf(ControlOp::SelectDevice)));
    } catch (const Error& refused) {
      throw ConnectionLost(refused.what());
    }
  }
  if (selected != Quoted(device)) {
    throw ConnectionLost("The server at " + _address.Text() + " has no device " + device);
  }
  const auto token = Query(QueryText(ControlOp::EventToken), std::nullopt, deadline);
  if (!IsToken(token)) {
    throw ConnectionLost(_address.Text() + " is not a kor-server");
  }

  _events->Connect(deadline);
  std::weak_ptr<ServerLink> link = weak_from_this();
  const auto listening = _events->Listen(
      QueryText(ControlOp::Listen, token), deadline,
      [link](std::string line) {
        const auto self = link.lock();
        if (self && self->Alive()) self->_on_event(*self, std::move(line));
      },
      [link](const std::string& why) {
        if (const auto self = link.lock()) self->Drop(why);
      });
  if (!listening) {
    throw DeadlineExceeded("No answer from " + _address.Text() +
                           " to its event connection within the time-out");
  }
  if (*listening != "1") {
    throw ConnectionLost("The server at " + _address.Text() + " refused the event connection");
  }
}

void ServerLink::Drop(const std::string& why) {
  if (_dropped.exchange(true)) return;
  _commands.Close(why);
  _events->Close(why, [self = shared_from_this()] { self->_on_drop(*self); });
}

}  // namespace Kor::Net::detail
