// An instant in time: the one time type of the whole code base.
#pragma once

#include <compare>

namespace riro {

// Seconds as a double, so sub-second precision survives and the distant past and future fit.
// Reports count from 2001-01-01T00:00:00Z (the reference date) and so does the stored value:
// a number read as reference seconds comes back bit for bit, which keeps a history file's
// times exact through any number of reads and rewrites. Unix seconds are the converted side:
// exact for whole seconds, a fraction within a unit in the last place. Conversions for both
// epochs are named so no caller adds the offset by hand.
//
// Nothing in the library reads the clock except through now(), and every operation that needs
// "now" has an overload that takes it, so tests can fix it.
class Date {
 public:
  // Seconds between the Unix epoch and the reference date 2001-01-01T00:00:00Z.
  static constexpr double kReferenceDateUnixSeconds = 978307200.0;

  constexpr Date() = default;  // the Unix epoch

  static constexpr Date fromUnixSeconds(double seconds) {
    return Date(seconds - kReferenceDateUnixSeconds);
  }
  static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
  // Far enough back or ahead to be earlier or later than any real instant: 0001-01-01 and
  // 4001-01-01 in the Julian calendar (0000-12-30 and 4001-01-01 in the proleptic Gregorian
  // one our calendar uses), the values other platforms use, so stored files agree.
  static constexpr Date distantPast() { return fromReferenceSeconds(-63114076800.0); }
  static constexpr Date distantFuture() { return fromReferenceSeconds(63113904000.0); }

  // The wall clock.
  static Date now();

  constexpr double unixSeconds() const { return referenceSeconds_ + kReferenceDateUnixSeconds; }
  constexpr double referenceSeconds() const { return referenceSeconds_; }

  constexpr Date addingSeconds(double seconds) const { return Date(referenceSeconds_ + seconds); }
  // Seconds from `other` to this instant (negative when this is earlier).
  constexpr double secondsSince(Date other) const { return referenceSeconds_ - other.referenceSeconds_; }

  friend constexpr auto operator<=>(const Date&, const Date&) = default;

 private:
  explicit constexpr Date(double referenceSeconds) : referenceSeconds_(referenceSeconds) {}
  double referenceSeconds_ = -kReferenceDateUnixSeconds;
};

}  // namespace riro
