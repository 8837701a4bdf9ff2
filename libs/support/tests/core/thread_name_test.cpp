/*
 * Sets a name inside a fresh thread and reads it back. A 26-character name comes back as its first
 * 15 characters.
 */
#include "support/thread_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Naming a new thread leaves the name of the test's own thread untouched.
std::string name_seen_in_new_thread(std::string_view name) {
  std::string seen;
  std::thread([&] {
    support::set_current_thread_name(name);
    seen = support::current_thread_name();
  }).join();
  return seen;
}

TEST(ThreadName, ShortNameIsKept) {
  EXPECT_EQ(name_seen_in_new_thread("rt-audio"), "rt-audio");
}

TEST(ThreadName, LongNameIsCutToTheLimit) {
  EXPECT_EQ(name_seen_in_new_thread("rt-a-very-long-thread-name"), "rt-a-very-long-");
}

}  // namespace
