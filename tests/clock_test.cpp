/*
 * Checks that durations and time points become whole unsigned milliseconds kept within range, and
 * that a later reading of the clock is not smaller.
 */
#include "clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace quillbox {
namespace {

TEST(Clock, MillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(clock::millis_since_epoch(milliseconds(1234)), 1234u);
  // 1,999,999 ns is 1.999999 ms; the fraction is dropped, not rounded.
  EXPECT_EQ(clock::millis_since_epoch(nanoseconds(1999999)), 1u);
  EXPECT_EQ(clock::millis_since_epoch(seconds(-1)), 0u);
  // Multiplying this count by 1000 would overflow, so the result stops at the maximum.
  EXPECT_EQ(clock::millis_since_epoch(seconds(std::numeric_limits<std::int64_t>::max())),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(clock::millis_since_epoch(system_clock::time_point(seconds(1700000000))), 1700000000000u);
  std::uint64_t before = clock::now_millis();
  EXPECT_GT(before, 1700000000000u);
  EXPECT_LE(before, clock::now_millis());
}

}  // namespace
}  // namespace quillbox
