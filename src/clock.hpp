#pragma once
// Times the system records itself: milliseconds since the Unix epoch.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

namespace quillbox::clock {

/// Milliseconds since the epoch for a time given as a duration since the epoch: 0 before the
/// epoch, the largest 64-bit value when the count does not fit.
template <class Rep, class Period>
std::uint64_t millis_since_epoch(std::chrono::duration<Rep, Period> since_epoch) {
  if (since_epoch < std::chrono::duration<Rep, Period>::zero()) return 0;
  // Whole milliseconds, truncated, computed wide so that no intermediate value overflows.
  using Wide = unsigned __int128;
  Wide count = static_cast<Wide>(since_epoch.count());
  Wide millis = count * static_cast<Wide>(Period::num) * 1000 / static_cast<Wide>(Period::den);
  if (millis > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(millis);
}

inline std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point time) {
  return millis_since_epoch(time.time_since_epoch());
}

/// The system clock now.
inline std::uint64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

/// A source of the current time, for constructor-injected clocks in tests.
using Source = std::function<std::uint64_t()>;

}  // namespace quillbox::clock
