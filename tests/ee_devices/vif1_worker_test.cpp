#include "ee_devices/vif1_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ee_devices/gif_path3.h"
#include "guest/ee_bus.h"

namespace {

using ps2host::Vif1Join;
using ps2host::Vif1Post;
using ps2host::Vif1RunFrame;
using ps2host::Vif1Worker;

bool WorkerThreadNamed() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "VIF1 worker") return true;
  }
  return false;
}

// Holds the worker inside a job until opened.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  void Post() {
    Vif1Post([f = opened] { f.wait(); });
  }
};

class Vif1WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { ps2host::StartVif1Worker(); }
  void TearDown() override { ps2host::StopVif1Worker(); }
};

TEST(Vif1WorkerSync, WithoutAWorkerJobsRunAtOnce) {
  ASSERT_FALSE(Vif1Worker::Exists());
  EXPECT_FALSE(WorkerThreadNamed());
  int ran = 0;
  Vif1Post([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  Vif1RunFrame([&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_THROW(Vif1Post(nullptr), std::bad_function_call);
  const uint64_t joined = ps2host::Vif1Times().joinUs.load();
  Vif1Join("read", 0);
  EXPECT_EQ(ps2host::Vif1Times().joinUs.load(), joined);
}

TEST_F(Vif1WorkerTest, RunsJobsInOrderOnANamedThreadAndInnerPostsInline) {
  std::vector<int> order;  // written on the worker only, read after the join
  for (int i = 0; i < 3; ++i) {
    Vif1Post([&order, i] {
      EXPECT_TRUE(Vif1Worker::OnWorkerThread());
      order.push_back(i * 10);
      Vif1Post([&order, i] { order.push_back(i * 10 + 1); });
      Vif1Join("inner", 0);  // on the worker: no wait for itself
    });
  }
  Vif1Join("test", 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 10, 11, 20, 21}));
  EXPECT_TRUE(WorkerThreadNamed());  // named before its first job ran
  EXPECT_EQ(Vif1Worker::PendingJobs(), 0u);
  EXPECT_FALSE(Vif1Worker::OnWorkerThread());
}

TEST_F(Vif1WorkerTest, PostingWaitsForRoomAt4096Pending) {
  Gate gate;
  gate.Post();
  std::atomic<int> ran{0};
  for (int i = 0; i < 4095; ++i) Vif1Post([&ran] { ran.fetch_add(1); });
  EXPECT_EQ(Vif1Worker::PendingJobs(), 4096u);  // the 4096th went in without waiting
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    Vif1Post([&ran] { ran.fetch_add(1); });
    posted.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(posted.load());  // the worker is held, so no room can appear
  gate.open.set_value();
  poster.join();
  Vif1Join("test", 0);
  EXPECT_EQ(ran.load(), 4096);
  EXPECT_GT(ps2host::Vif1Times().roomWaitUs.load(), 0u);
}

TEST_F(Vif1WorkerTest, AnErrorDropsLaterJobsUntilAJoinRethrowsIt) {
  Gate gate;
  gate.Post();
  int ran = 0;
  Vif1Post([] { throw std::runtime_error("job failed"); });
  Vif1Post([&ran] { ++ran; });
  Vif1Post(nullptr);
  gate.open.set_value();
  EXPECT_THROW(Vif1Join("test", 0), std::runtime_error);
  EXPECT_EQ(ran, 0);
  Vif1Post([&ran] { ++ran; });
  Vif1Join("test", 0);  // the error was taken: new jobs run again
  EXPECT_EQ(ran, 1);
  Vif1Post(nullptr);
  EXPECT_THROW(Vif1Join("test", 0), std::bad_function_call);
}

TEST_F(Vif1WorkerTest, AThirdFrameWaitsForTheFirstAndAFailedFrameDoesNotHang) {
  Gate gate;
  gate.Post();
  std::atomic<int> frames{0};
  Vif1RunFrame([&frames] { frames.fetch_add(1); });
  Vif1RunFrame([&frames] { frames.fetch_add(1); });
  std::atomic<bool> third{false};
  std::thread poster([&] {
    Vif1RunFrame([&frames] { frames.fetch_add(1); });
    third.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // several 2 ms periods
  EXPECT_FALSE(third.load());
  gate.open.set_value();
  poster.join();
  Vif1Join("test", 0);
  EXPECT_EQ(frames.load(), 3);
  EXPECT_GT(ps2host::Vif1Times().frameWaitUs.load(), 0u);

  // A job throws before two frames: they are dropped unrun, and the third frame's wait hands the
  // error back instead of waiting for ever.
  Gate second;
  second.Post();
  Vif1Post([] { throw std::runtime_error("frame work failed"); });
  Vif1RunFrame([&frames] { frames.fetch_add(1); });
  Vif1RunFrame([&frames] { frames.fetch_add(1); });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    second.open.set_value();
  });
  bool threw = false;
  try {
    Vif1RunFrame([&frames] { frames.fetch_add(1); });
    Vif1Join("test", 0);
  } catch (const std::runtime_error&) {
    threw = true;
  }
  opener.join();
  EXPECT_TRUE(threw);
  Vif1Join("test", 0);
  EXPECT_EQ(frames.load(), 3 + 0);
}

// GIF_STAT in bus storage, written the way the worker's jobs write it.
void StoreGifStat(uint32_t value) {
  std::memcpy(ps2host::EeBus::Instance().Storage(ps2host::kGifStatAddress, 4), &value, 4);
}

uint32_t PollGifStat() {
  return static_cast<uint32_t>(ps2host::EeBus::Instance().Read(ps2host::kGifStatAddress, 4));
}

// A poll of GIF_STAT while the worker is busy runs a job later in its order: the gate holds the
// worker, so an answer given while it is closed cannot have waited for it.
uint32_t PollWhileHeld(const std::function<void()>& queuedAfterGate) {
  Gate gate;
  gate.Post();
  Vif1Post(queuedAfterGate);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open.set_value();
  });
  const uint32_t value = PollGifStat();
  opener.join();
  return value;
}

TEST_F(Vif1WorkerTest, AGuessAnswersOnePollAndAWrongOneEndsGuessing) {
  ps2host::ResetGifStatGuess();
  StoreGifStat(0);
  EXPECT_EQ(PollGifStat(), 0u);  // idle: a real read, which the guess takes over
  Gate gate;
  gate.Post();
  Vif1Post([] { StoreGifStat(2); });
  EXPECT_EQ(PollGifStat(), 0u);  // guessed while the worker is held
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open.set_value();
  });
  EXPECT_EQ(PollGifStat(), 2u);  // the next poll joins and reads storage
  opener.join();
  Vif1Join("test", 0);
  EXPECT_EQ(ps2host::WrongGuesses(), 1u);  // the check job found 2 where 0 was guessed
  EXPECT_EQ(ps2host::TakeGuessCount(), 1u);
  // No more guesses: a poll while the worker is busy waits for it.
  EXPECT_EQ(PollWhileHeld([] { StoreGifStat(0); }), 0u);
  EXPECT_EQ(ps2host::TakeGuessCount(), 0u);
  ps2host::ResetGifStatGuess();
}

}  // namespace
