// Keeps what the code under test writes on standard output, for as long as it lives.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace orta::test {

// Written to by other threads too, so read text() only once they have ended.
class StdoutCapture {
 public:
  StdoutCapture() : _old(std::cout.rdbuf(_text.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(_old); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string text() const { return _text.str(); }

 private:
  std::ostringstream _text;
  std::streambuf* _old;
};

}  // namespace orta::test
