// One short connection per address: "*IDN?" to check that a kor-server answers, then
// "INSTrument:CATalog?" for its devices.
#include "net/server_probe.h"

#include <array>
#include <asio.hpp>
#include <memory>

#include "net/handover.h"
#include "net/io_thread.h"
#include "scpi/control_command.h"
#include "scpi/message_framer.h"
#include "scpi/scpi_message.h"

namespace Kor::Net::detail {

namespace {

// ProbeServers starts one Probe per address before it waits for the first answer, so the probes
// run side by side on the network thread. A probe passes through Resolve, Ask and Read, each begun
// by the completion of the step before, and an error at a step goes straight to Finish with an
// empty list. Finish hands the result to the waiting caller through a Handover. Pending handlers
// hold a shared pointer to their probe, which keeps its buffers alive after ProbeServers has
// returned.
constexpr std::size_t kMaxDevices = 256;
constexpr std::size_t kMaxPortText = 64;

// The devices a catalogue lists, or nothing when it is not one.
std::vector<std::string> Catalogue(const std::string& identity, const std::string& catalogue) {
  // The comma belongs to the match, so a maker whose longer name merely begins with kManufacturer
  // does not pass.
  if (!identity.starts_with(std::string(kManufacturer) + ",")) return {};
  std::vector<Parameter> ports;
  try {
    ports = ParseParameters(catalogue);
  } catch (const ScpiError&) {
    return {};
  }
  std::vector<std::string> devices;
  for (const auto& port : ports) {
    // One unfit entry discards the whole catalogue instead of shortening it: 256 ports pass, a
    // 257th makes the result empty, and so does a port text of 65 characters.
    if (port.kind != Parameter::Kind::String || port.value.empty() ||
        port.value.size() > kMaxPortText || devices.size() >= kMaxDevices) {
      return {};
    }
    devices.push_back(port.value);
  }
  return devices;
}

// Must be owned by a shared_ptr, because Start and Cancel call shared_from_this. Both only post to
// the I/O context, which is why the state needs no lock.
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  explicit Probe(ServerAddress address)
      : _address(std::move(address)), _socket(IoContext()), _resolver(IoContext()) {}

  std::shared_ptr<Handover<std::vector<std::string>>> Start() {
    asio::post(IoContext(), [self = shared_from_this()] { self->Resolve(); });
    return _done;
  }

  void Cancel() {
    // May come after the probe has ended by itself; Finish then returns at once and the earlier
    // result stands.
    asio::post(IoContext(), [self = shared_from_this()] { self->Finish({}); });
  }

 private:
  void Resolve() {
    _resolver.async_resolve(
        _address.host, std::to_string(_address.port),
        [self = shared_from_this()](const asio::error_code& error,
                                    const asio::ip::tcp::resolver::results_type& found) {
          if (error) return self->Finish({});
          asio::async_connect(self->_socket, found,
                              [self](const asio::error_code& refused, const auto&) {
                                if (refused) return self->Finish({});
                                self->Ask();
                              });
        });
  }

  void Ask() {
    asio::async_write(_socket, asio::buffer(kQuestion),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (error) return self->Finish({});
                        self->Read();
                      });
  }

  void Read() {
    _socket.async_read_some(
        asio::buffer(_buffer),
        [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
          if (error) return self->Finish({});
          self->_framer.Feed(self->_buffer.data(), n, [&](FramedMessage message) {
            if (message.too_long) {
              self->_lines.clear();
              message.text.clear();  // an overlong line answers nothing
            }
            self->_lines.push_back(std::move(message.text));
          });
          // The two answers may arrive in one read or over several; _lines collects them until
          // both are there.
          if (self->_lines.size() >= 2) {
            return self->Finish(Catalogue(self->_lines[0], self->_lines[1]));
          }
          // A read that completed just before Cancel closed the socket still runs its handler
          // without an error; the check keeps it from starting another.
          if (!self->_finished) self->Read();
        });
  }

  void Finish(std::vector<std::string> devices) {
    // The first result wins. Cancelling the resolver and closing the socket below make outstanding
    // handlers complete with an error, and those call Finish again.
    if (_finished) return;
    _finished = true;
    asio::error_code ignored;
    _resolver.cancel();
    _socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    _socket.close(ignored);
    _done->Give(std::move(devices));
  }

  static inline const std::string kQuestion =
      QueryText(ControlOp::Identify) + "\n" + QueryText(ControlOp::Catalog) + "\n";

  const ServerAddress _address;
  // Touched only on the network thread.
  asio::ip::tcp::socket _socket;
  asio::ip::tcp::resolver _resolver;
  std::array<char, 4096> _buffer{};
  MessageFramer _framer;
  std::vector<std::string> _lines;
  bool _finished = false;
  const std::shared_ptr<Handover<std::vector<std::string>>> _done =
      std::make_shared<Handover<std::vector<std::string>>>();
};

}  // namespace

std::vector<std::vector<std::string>> ProbeServers(const std::vector<ServerAddress>& addresses,
                                                   std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<Probe>> probes;
  std::vector<std::shared_ptr<Handover<std::vector<std::string>>>> answers;
  for (const auto& address : addresses) {
    probes.push_back(std::make_shared<Probe>(address));
    answers.push_back(probes.back()->Start());
  }
  std::vector<std::vector<std::string>> devices(addresses.size());
  for (std::size_t i = 0; i < probes.size(); ++i) {
    // The deadline is one point in time shared by all the waits, so silent servers do not add up:
    // three of them with two seconds left cost about two seconds, not six. An address without an
    // answer keeps its empty list, so indexes still match the addresses.
    if (auto found = answers[i]->WaitUntil(deadline)) {
      devices[i] = std::move(*found);
    } else {
      probes[i]->Cancel();
    }
  }
  return devices;
}

}  // namespace Kor::Net::detail
