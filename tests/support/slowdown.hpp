#pragma once
// Limits that only guard against a hang, scaled to this build: the sanitizer builds run several
// times slower than a plain one, and a limit tuned for a plain build would fail them while the
// code under test is right.
#include <chrono>

#include "test_slowdown.hpp"

namespace quillbox::testing {

inline constexpr int slowdown = QUILLBOX_TEST_SLOWDOWN;

/// `limit` as this build needs it.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * slowdown;
}

}  // namespace quillbox::testing
