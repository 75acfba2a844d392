// The failure events owed to sources, and when they are paid or due.
#include "net/owed_failures.h"

namespace Kor::Net::detail {

OwedFailures::Debt::Debt(OwedFailures& book, std::optional<Owed> owed)
    : _book(book), _owed(std::move(owed)) {}

OwedFailures::Debt::~Debt() {
  // An unkept debt is struck out when the command ends, also by an exception. Erasing a pair that
  // Heard, Forget or Due has already removed does nothing.
  if (!_owed || _kept) return;
  std::lock_guard lock(_book._mutex);
  _book._owed.erase(*_owed);
}

OwedFailures::Debt OwedFailures::Owe(EventSource source, const ScpiCommand& command) {
  if (!command.completion || source == Kor::detail::kNoSource) return Debt(*this, std::nullopt);
  const Owed owed{source, command.completion->failed};
  {
    std::lock_guard lock(_mutex);
    _owed.insert(owed);
  }
  // Built directly in the caller's variable, as Debt cannot be copied; a temporary's destructor
  // would strike out the entry just made.
  return Debt(*this, owed);
}

void OwedFailures::Heard(EventSource source, int message) {
  const auto failure = FailureEventFor(message);
  if (!failure) return;
  std::lock_guard lock(_mutex);
  _owed.erase({source, *failure});
}

void OwedFailures::Forget(EventSource source) {
  std::lock_guard lock(_mutex);
  std::erase_if(_owed, [&](const Owed& owed) { return owed.first == source; });
}

std::vector<OwedFailures::Owed> OwedFailures::Due() {
  std::set<Owed> due;
  {
    std::lock_guard lock(_mutex);
    // Swapping empties the book in one step, so no debt is handed out by two calls.
    due.swap(_owed);
  }
  return {due.begin(), due.end()};
}

}  // namespace Kor::Net::detail
