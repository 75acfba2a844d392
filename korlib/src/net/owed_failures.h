// Failure events owed to event sources. A command whose work ends in an event (a download in
// DOWNLOAD_FINISHED or DOWNLOAD_ERROR) owes its source the failure event of the command table
// from the moment it goes out, for its completion can overtake its answer, until an event that
// ends the work comes. When the link drops first, the work will never report, and the failure
// event is raised in its place. At most one is owed per source and failure event.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "backend.h"
#include "scpi/scpi_command.h"

namespace Kor::Net::detail {

class OwedFailures {
 public:
  using EventSource = Kor::detail::EventSource;
  using Owed = std::pair<EventSource, int>;  // a source and its failure event

  // What one command owes while it runs: nothing, unless it has a source and its work ends in an
  // event. The debt ends with the command unless Keep() is called (the work started).
  class Debt {
   public:
    Debt(OwedFailures& book, std::optional<Owed> owed);
    ~Debt();
    Debt(const Debt&) = delete;
    Debt& operator=(const Debt&) = delete;
    void Keep() noexcept { _kept = true; }

   private:
    OwedFailures& _book;
    const std::optional<Owed> _owed;
    bool _kept = false;
  };

  // Owed from now on by `command` run for `source`.
  [[nodiscard]] Debt Owe(EventSource source, const ScpiCommand& command);
  // An event came to `source`: if it ends some work, the failure event of that work is paid.
  void Heard(EventSource source, int message);
  // The source has closed: nothing is owed to it any more.
  void Forget(EventSource source);
  // The link dropped: everything owed is due now, and owed no more.
  std::vector<Owed> Due();

 private:
  std::mutex _mutex;  // guards what follows
  std::set<Owed> _owed;
};

}  // namespace Kor::Net::detail
