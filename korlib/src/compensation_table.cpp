// A compensation table: points spread evenly over a frequency range.
#include <cmath>
#include <string>

#include "korlib/compensation.h"

namespace Kor {

namespace {
// The list is static, so the reference that Points() hands out for a moved-from table stays valid.
const std::vector<CompensationPoint>& NoPoints() {
  static const std::vector<CompensationPoint> none;
  return none;
}

// Valid indexes end one below the size: with 5 points, index 4 passes and 5 throws. An empty table
// refuses them all.
void CheckIndex(std::size_t index, std::size_t size) {
  if (index >= size) {
    throw Error("Compensation table point " + std::to_string(index) + " does not exist (" +
                std::to_string(size) + " points)");
  }
}
}  // namespace

CompensationTable::CompensationTable()
    : _points(std::make_shared<const std::vector<CompensationPoint>>()) {}

CompensationTable::CompensationTable(MHz lower, MHz upper, std::vector<CompensationPoint> points)
    : _lower(lower),
      _upper(upper),
      _points(std::make_shared<const std::vector<CompensationPoint>>(std::move(points))) {
  // Comes before the test of the order, since comparisons with NaN are false and would let such a
  // range through.
  if (!std::isfinite(lower.Value()) || !std::isfinite(upper.Value())) {
    throw Error("Compensation table range must be finite");
  }
  // Counts through Points(), because the parameter `points` was moved from above. With no point or
  // one, both ends may be equal; from two points on the range must rise, or the points would share
  // a frequency.
  const bool single = Points().size() < 2;
  if (single ? lower > upper : lower >= upper) {
    throw Error("Compensation table range must rise from its lower to its upper frequency");
  }
}

// A moved-from table has no point list of its own; it reads as empty.
const std::vector<CompensationPoint>& CompensationTable::Points() const noexcept {
  return _points ? *_points : NoPoints();
}

std::size_t CompensationTable::size() const noexcept { return Points().size(); }

bool CompensationTable::empty() const noexcept { return Points().empty(); }

const CompensationPoint& CompensationTable::at(std::size_t index) const {
  CheckIndex(index, size());
  return Points()[index];
}

// Unlike at(), this does not check: the index must be below size().
const CompensationPoint& CompensationTable::operator[](std::size_t index) const noexcept {
  return Points()[index];
}

CompensationTable::const_iterator CompensationTable::begin() const noexcept {
  return Points().begin();
}

CompensationTable::const_iterator CompensationTable::end() const noexcept { return Points().end(); }

MHz CompensationTable::FrequencyAt(std::size_t index) const {
  // Also refuses an empty table, for which size() - 1 in the next line would wrap around.
  CheckIndex(index, size());
  const std::size_t last = size() - 1;
  // The end points are exact, whatever the rounding of the step.
  if (index == 0) return _lower;
  if (index == last) return _upper;
  // An index that gets here lies strictly between the ends, so `last` is at least 2 and the
  // division is sound. Five points from 10 to 20 MHz give a step of 2.5, and index 3 gives 17.5.
  const double step = (_upper.Value() - _lower.Value()) / static_cast<double>(last);
  return MHz(_lower.Value() + step * static_cast<double>(index));
}

// Compares the points themselves, so two tables built separately from the same values are equal. A
// moved-from table compares like an empty one with the same range.
bool CompensationTable::operator==(const CompensationTable& other) const noexcept {
  return _lower == other._lower && _upper == other._upper && Points() == other.Points();
}

}  // namespace Kor
