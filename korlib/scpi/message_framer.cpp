// Framing of program messages, with every part bounded before it is stored.
#include "scpi/message_framer.h"

#include <algorithm>

namespace Kor::Net::detail {

void MessageFramer::Overflow(const std::function<void(FramedMessage)>& deliver) {
  FramedMessage dropped{.text = _message.substr(0, kKeptHead), .too_long = true};
  _message.clear();
  _message.shrink_to_fit();
  _text_bytes = 0;
  _state = State::Discarding;
  deliver(std::move(dropped));
}

void MessageFramer::Feed(const char* data, std::size_t size,
                         const std::function<void(FramedMessage)>& deliver) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (_state != State::Discarding && _message.size() >= kMaxMessage) {
      Overflow(deliver);
      continue;
    }
    switch (_state) {
      case State::Discarding:
        if (c == '\n') _state = State::Text;
        continue;
      case State::BlockBytes: {
        // The block's bytes as they come, in one piece, as far as the message's bound allows
        // (the check above stops the message at the same byte as one at a time would).
        const auto take = std::min({_block_left, size - i, kMaxMessage - _message.size()});
        _message.append(data + i, take);
        i += take - 1;
        _block_left -= take;
        if (_block_left == 0) _state = State::Text;
        continue;
      }
      case State::LengthDigits:
        if (c < '0' || c > '9') {
          _state = State::Text;  // not a block after all; the parser reports it
          break;
        }
        _message.push_back(c);
        _block_left = _block_left * 10 + static_cast<std::size_t>(c - '0');
        if (_block_left > kMaxBlock) {
          Overflow(deliver);
          continue;
        }
        if (--_digits_left == 0) {
          _state = _block_left == 0 ? State::Text : State::BlockBytes;
          // Room for the whole block at once, within the bounds checked above: grown as the
          // bytes came, a table's block was copied into ever larger buffers.
          _message.reserve(std::min(_message.size() + _block_left, kMaxMessage));
        }
        continue;
      case State::HashSeen:
        if (c >= '1' && c <= '9') {
          _message.push_back(c);
          _digits_left = static_cast<std::size_t>(c - '0');
          _block_left = 0;
          _state = State::LengthDigits;
          continue;
        }
        _state = State::Text;
        break;
      case State::Quoted:
      case State::Text:
        break;
    }
    // Text and quoted text: a line end closes the message, even inside quotes, so that a
    // stray quote cannot swallow the rest of the session.
    if (c == '\n') {
      if (!_message.empty() && _message.back() == '\r') _message.pop_back();
      deliver(FramedMessage{.text = std::move(_message)});
      _message.clear();
      _text_bytes = 0;
      _state = State::Text;
      continue;
    }
    if (++_text_bytes > kMaxText) {
      Overflow(deliver);
      continue;
    }
    _message.push_back(c);
    if (_state == State::Quoted) {
      if (c == _quote) _state = State::Text;  // a doubled quote reopens at once
    } else if (c == '"' || c == '\'') {
      _quote = c;
      _state = State::Quoted;
    } else if (c == '#') {
      _state = State::HashSeen;
    }
  }
}

std::span<char> MessageFramer::BlockRoom(std::size_t most) {
  if (_state != State::BlockBytes || _message.size() >= kMaxMessage) return {};
  _room = std::min({_block_left, most, kMaxMessage - _message.size()});
  const auto start = _message.size();
  _message.resize(start + _room);
  return {_message.data() + start, _room};
}

void MessageFramer::BlockReceived(std::size_t received) {
  received = std::min(received, _room);
  _message.resize(_message.size() - (_room - received));
  _room = 0;
  _block_left -= received;
  if (_block_left == 0) _state = State::Text;
}

}  // namespace Kor::Net::detail
