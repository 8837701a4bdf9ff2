/*
 * Tests the shared-memory pair. SharedMemoryWriter creates a named mapping, sizes it and writes
 * typed values at offsets; open_shared_memory_readonly attaches a SharedMemoryView that reads
 * them. open_shared_memory_retrying polls on a VirtualClock until the mapping appears or its stop
 * token fires. Every test takes a fresh name from unique_name, so runs in parallel never share a
 * mapping. The bounds tests fix one rule: any read, write or range that reaches past the mapped
 * size fails with OutOfRange, including offset-plus-count sums that overflow.
 */
#include "platform/shared_memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

#include "support/clock.hpp"
#include "test_names.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::unique_name;

SharedMemoryWriter make_writer(const std::string& name, std::size_t size) {
  auto writer = SharedMemoryWriter::create(name, size);
  EXPECT_TRUE(writer) << writer.error().display();
  return std::move(*writer);
}

TEST(SharedMemory, ReaderSeesWhatTheWriterWritesBeforeAndAfterOpening) {
  const auto name = unique_name("roundtrip");
  auto writer = make_writer(name, 4096);
  ASSERT_TRUE(writer.write_at<std::uint32_t>(128, 0xC0FFEEu));

  auto view = open_shared_memory_readonly(name);
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_EQ(view->name(), name);
  // The view may be larger than the 4096 bytes asked for, so only a lower bound is checked.
  EXPECT_GE(view->size(), 4096u);
  EXPECT_EQ(view->read_at<std::uint32_t>(128).value(), 0xC0FFEEu);

  // A value written after the reader attached is also seen through the same mapping.
  ASSERT_TRUE(writer.write_at<double>(256, 42.5));
  EXPECT_EQ(view->read_at<double>(256).value(), 42.5);
}

TEST(SharedMemory, MissingMappingIsNotFound) {
  auto view = open_shared_memory_readonly(unique_name("missing"));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().kind, ErrorKind::NotFound);
  EXPECT_NE(view.error().display().find("open shared memory ("), std::string::npos) << view.error().display();
}

TEST(SharedMemory, WantedSizeCapsTheView) {
  const auto name = unique_name("capped");
  auto writer = make_writer(name, 8192);
  auto view = open_shared_memory_readonly(name, 100);
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_EQ(view->size(), 100u);
  EXPECT_EQ(view->bytes().size(), 100u);
}

// A mapping smaller than the page a reader expects must give errors, never reads past its end.
TEST(SharedMemory, ChecksRefuseEveryRangeBeyondAShortView) {
  const auto name = unique_name("short");
  auto writer = make_writer(name, 64);
  ASSERT_TRUE(writer.write_at<std::uint32_t>(60, 7u));
  // One MiB is asked of a 64-byte mapping. The view ends at the real size, which the next asserts
  // bound between 64 and 1 MiB.
  auto view = open_shared_memory_readonly(name, 1 << 20);
  ASSERT_TRUE(view) << view.error().display();
  const std::size_t size = view->size();
  ASSERT_GE(size, 64u);
  ASSERT_LT(size, 1u << 20);

  EXPECT_TRUE(view->require(size));
  const auto too_big = view->require(1 << 20);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, ErrorKind::OutOfRange);

  EXPECT_EQ(view->read_at<std::uint32_t>(60).value(), 7u);
  // Four bytes at size - 4 end exactly at the end. Eight bytes there, or one byte at size, would
  // pass the end. An empty range at size is still accepted.
  EXPECT_TRUE(view->read_at<std::uint32_t>(size - 4));
  EXPECT_FALSE(view->read_at<std::uint64_t>(size - 4));
  EXPECT_FALSE(view->read_at<std::uint8_t>(size));
  EXPECT_TRUE(view->bytes_at(size, 0));
  // 1 + SIZE_MAX wraps to 0, so a bounds check that only adds would pass it; the view must refuse
  // it.
  EXPECT_FALSE(view->bytes_at(1, std::numeric_limits<std::size_t>::max()));  // offset + count wraps
  EXPECT_FALSE(view->bytes_at(std::numeric_limits<std::size_t>::max(), 2));
}

TEST(SharedMemory, WriterRefusesWritesPastItsSize) {
  const auto name = unique_name("writer_bounds");
  auto writer = make_writer(name, 64);
  // 56 + 8 = 64 fills the mapping exactly; 60 + 8 = 68 goes four bytes past it.
  EXPECT_TRUE(writer.write_at<std::uint64_t>(56, 1));
  const auto past = writer.write_at<std::uint64_t>(60, 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, ErrorKind::OutOfRange);
}

TEST(SharedMemory, GrowingKeepsTheContentsAndNewReadersSeeTheNewSize) {
  const auto name = unique_name("grow");
  auto writer = make_writer(name, 64);
  ASSERT_TRUE(writer.write_at<std::uint32_t>(0, 1234u));
  ASSERT_TRUE(writer.resize(64 * 1024)) << writer.resize(64 * 1024).error().display();
  EXPECT_EQ(writer.size(), 64u * 1024);
  // 60000 + 4 lies inside the 65536 bytes after the resize but far beyond the first 64.
  ASSERT_TRUE(writer.write_at<std::uint32_t>(60000, 5678u));

  auto view = open_shared_memory_readonly(name);
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_GE(view->size(), 64u * 1024);
  EXPECT_EQ(view->read_at<std::uint32_t>(0).value(), 1234u);
  EXPECT_EQ(view->read_at<std::uint32_t>(60000).value(), 5678u);
}

TEST(SharedMemory, ViewStaysReadableAfterTheWriterIsGone) {
  const auto name = unique_name("outlive");
  std::optional<SharedMemoryView> view;
  {
    auto writer = make_writer(name, 256);
    ASSERT_TRUE(writer.write_at<std::uint16_t>(10, 99));
    auto opened = open_shared_memory_readonly(name);
    ASSERT_TRUE(opened);
    view = std::move(*opened);
  }
  EXPECT_EQ(view->read_at<std::uint16_t>(10).value(), 99);
}

TEST(SharedMemory, MovingAndResettingReleaseExactlyOnce) {
  const auto name = unique_name("move");
  auto writer = make_writer(name, 128);
  auto opened = open_shared_memory_readonly(name);
  ASSERT_TRUE(opened);
  SharedMemoryView first = std::move(*opened);
  // The moved-from view must be empty: not valid, size 0, and refusing reads.
  EXPECT_FALSE(opened->valid());
  EXPECT_EQ(opened->size(), 0u);
  EXPECT_FALSE(opened->read_at<std::uint8_t>(0));

  SharedMemoryView second;
  second = std::move(first);
  EXPECT_TRUE(second.valid());
  EXPECT_FALSE(first.valid());
  second.reset();
  EXPECT_FALSE(second.valid());
  // A second reset on an already empty view must do nothing.
  second.reset();
}

// The opener thread writes result_ and done_; done_ is atomic so the test thread can check it
// while the opener may still be running.
class RetryingOpen : public ::testing::Test {
 protected:
  support::VirtualClock clock_;
  std::string name_ = unique_name("retry");
  std::atomic<bool> done_{false};
  std::optional<SharedMemoryView> result_;

  std::jthread start() {
    return std::jthread([this](std::stop_token stop) {
      result_ = open_shared_memory_retrying(name_, kSharedMemoryRetryInterval, stop, kWholeMapping, clock_);
      done_ = true;
    });
  }
};

TEST_F(RetryingOpen, AttachesWithinOneIntervalAfterTheMappingAppears) {
  auto opener = start();
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // the first attempt found nothing

  auto writer = make_writer(name_, 512);
  // One millisecond short of the interval the opener must still be asleep; the final millisecond
  // wakes it.
  clock_.advance(kSharedMemoryRetryInterval - 1ms);
  EXPECT_FALSE(done_);
  clock_.advance(1ms);
  opener.join();
  ASSERT_TRUE(result_);
  EXPECT_GE(result_->size(), 512u);
}

TEST_F(RetryingOpen, StopEndsTheWaitWithoutAMapping) {
  auto opener = start();
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // Stopping the jthread wakes the sleeping opener, which must then return without a view.
  opener.request_stop();
  opener.join();
  EXPECT_FALSE(result_);
}

TEST_F(RetryingOpen, AlreadyStoppedMakesNoAttempt) {
  auto writer = make_writer(name_, 64);
  std::stop_source source;
  // Even though the mapping exists, a token that is already stopped must give no view at all.
  source.request_stop();
  EXPECT_FALSE(open_shared_memory_retrying(name_, kSharedMemoryRetryInterval, source.get_token(),
                                           kWholeMapping, clock_));
}

}  // namespace
}  // namespace platform
