// A closed interval of numbers: both bounds belong to it.
#pragma once

namespace riro {

template <typename T>
struct ClosedRange {
  T lowerBound;
  T upperBound;

  constexpr bool contains(T value) const { return lowerBound <= value && value <= upperBound; }
  friend constexpr bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

}  // namespace riro
