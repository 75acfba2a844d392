// Cuts the byte stream of a connection into program messages: one per line, except that an
// IEEE 488.2 definite-length block (#<n><length><bytes>) is taken whole, newlines and all.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace Kor::Net::detail {

struct FramedMessage {
  // Without the line end; blocks kept raw. Of a message that was too long, only its first
  // kKeptHead bytes, enough to tell whether its header is a query.
  std::string text;
  bool too_long = false;  // the message passed a bound and was dropped up to its line end
};

class MessageFramer {
 public:
  static constexpr std::size_t kMaxText = 64 * 1024;         // bytes outside blocks
  static constexpr std::size_t kMaxBlock = 4 * 1024 * 1024;  // bytes of one block
  // Bytes of one message as a whole: a full line of text with one full block and its header fits,
  // many blocks on one line add up to no more.
  static constexpr std::size_t kMaxMessage = kMaxText + kMaxBlock + 16;
  static constexpr std::size_t kKeptHead = 256;

  // Calls `deliver` for each message completed by these bytes.
  void Feed(const char* data, std::size_t size, const std::function<void(FramedMessage)>& deliver);

  // While a block's bytes are awaited: room for up to `most` of them at the end of the message,
  // within the message's bound, for a reader to receive them into without a copy; empty
  // otherwise. Until BlockReceived is called, nothing else may be fed.
  std::span<char> BlockRoom(std::size_t most);
  // The first `received` bytes of the room given last hold the block's next bytes; the rest of
  // the room is let go.
  void BlockReceived(std::size_t received);

 private:
  enum class State { Text, Quoted, HashSeen, LengthDigits, BlockBytes, Discarding };

  void Overflow(const std::function<void(FramedMessage)>& deliver);

  State _state = State::Text;
  char _quote = '"';
  std::string _message;
  std::size_t _text_bytes = 0;
  std::size_t _digits_left = 0;
  std::size_t _block_left = 0;
  std::size_t _room = 0;  // bytes at the end of _message given out by BlockRoom
};

}  // namespace Kor::Net::detail
