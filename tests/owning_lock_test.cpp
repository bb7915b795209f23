/*
 * Pins what two locks that own their value do after a callback throws. A throwing writer or mutex
 * holder leaves the lock answering with the message given at construction, while a throwing reader
 * or a returned error leaves it usable. The exception itself still reaches the caller.
 */
#include "owning_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillbox {
namespace {

TEST(OwningLock, AWriterThatThrowsLeavesTheLockUnusableWithItsText) {
  SharedOwningLock<std::vector<int>> lock({1, 2}, "The project catalog lock is unavailable");
  EXPECT_THROW((void)lock.write([](std::vector<int>& v) {
    v.push_back(3);
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  // The vector may be half changed after the throw, so even a copy is refused.
  EXPECT_EQ(lock.copy().error(), "The project catalog lock is unavailable");
  auto write = lock.write([](std::vector<int>& v) { v.clear(); });
  EXPECT_EQ(write.error(), "The project catalog lock is unavailable");
}

TEST(OwningLock, AFailedReaderOrAnErrorAnswerKeepsTheLockUsable) {
  SharedOwningLock<int> lock(5, "The workspace settings lock is unavailable");
  EXPECT_THROW((void)lock.read([](const int&) -> int { throw std::runtime_error("reader failed"); }),
               std::runtime_error);
  // The callback's own Result comes back unnested, so its error is the lock's answer.
  Result<int> refused = lock.write([](int&) -> Result<int> { return fail("save failed"); });
  EXPECT_EQ(refused.error(), "save failed");
  EXPECT_EQ(lock.copy().value(), 5);
}

TEST(OwningLock, MutexPoisonsLikeTheWriteLock) {
  OwningMutex<int> gen(0, "The local scan generation lock is unavailable");
  EXPECT_EQ(gen.lock([](int& g) { return ++g; }).value(), 1);
  EXPECT_THROW((void)gen.lock([](int&) -> int { throw std::logic_error("x"); }), std::logic_error);
  EXPECT_EQ(gen.lock([](int& g) { return g; }).error(), "The local scan generation lock is unavailable");
}

}  // namespace
}  // namespace quillbox
