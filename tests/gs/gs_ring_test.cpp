#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gs/gs_thread.h"

// The word ring on its own, with consumers of the tests' own: wrapping at the ring's end, a
// producer waiting for room, a consumer's error handed back.
namespace ps2host {
namespace {

constexpr uint32_t kTestKind = 15;
constexpr uint32_t kWrapWord = 0x50000000;

// A test record of `size` words: header, sequence number, then words derived from both.
std::vector<uint32_t> TestRecord(uint32_t size, uint32_t sequence) {
  std::vector<uint32_t> record(size);
  record[0] = GsCommand::Header(kTestKind, 0, size);
  record[1] = sequence;
  for (uint32_t i = 2; i < size; ++i) record[i] = sequence * 0x9E3779B9u + i;
  return record;
}

// What the checking consumer saw; read by the test only after a drain or a join.
struct Checked {
  uint32_t records = 0;
  uint32_t wraps = 0;
  uint32_t faults = 0;  // out of order or with wrong words
  uint32_t nextSequence = 0;
  std::atomic<bool> gateOpen{true};
  uint32_t failOn = 0xFFFFFFFF;  // the sequence number whose record throws
};
Checked* checked = nullptr;

uint32_t CheckingHandler(const uint32_t* record, uint32_t index) {
  if (GsCommand::Kind(record[0]) == GsCommand::kWrap) {
    ++checked->wraps;
    return GsThread::kRingWords - index;
  }
  while (!checked->gateOpen.load()) std::this_thread::yield();
  const uint32_t size = GsCommand::Count(record[0]);
  const uint32_t sequence = record[1];
  if (sequence == checked->failOn) throw std::runtime_error("record refused");
  bool good = GsCommand::Kind(record[0]) == kTestKind && index + size <= GsThread::kRingWords;
  for (uint32_t i = 2; good && i < size; ++i) good = record[i] == sequence * 0x9E3779B9u + i;
  if (!good || sequence < checked->nextSequence) ++checked->faults;
  checked->nextSequence = sequence + 1;
  ++checked->records;
  return size;
}

class GsRingTest : public ::testing::Test {
 protected:
  void SetUp() override { checked = &state_; }
  void TearDown() override { checked = nullptr; }

  static std::unique_ptr<GsThread> StartedRing(uint64_t startCount) {
    auto ring = std::make_unique<GsThread>(startCount);
    GsThread* raw = ring.get();
    raw->StartThread([raw] { raw->Consume(&CheckingHandler, 0); });
    return ring;
  }

  Checked state_;
};

// Every fixed record size at every write index near the end: a record that would cross it is
// preceded by a wrap word and written at index 0; one that fits exactly is not.
TEST_F(GsRingTest, RecordsNeverStraddleTheRingsEnd) {
  for (uint32_t index = 0x3FFFFB; index <= 0x3FFFFF; ++index) {
    for (const uint32_t size : {2u, 3u, 4u, 5u, 0x80002u}) {
      const uint64_t start = uint64_t{3} * GsThread::kRingWords + index;
      GsThread ring(start);
      const std::vector<uint32_t> record = TestRecord(size, 7);
      ring.Post(record.data(), size, false);
      const bool wraps = index + size > GsThread::kRingWords;
      const uint32_t at = wraps ? 0 : index;
      SCOPED_TRACE(testing::Message() << "index " << std::hex << index << " size " << size);
      EXPECT_EQ(ring.Words()[index] == kWrapWord, wraps);
      EXPECT_EQ(ring.Words()[at], record[0]);
      EXPECT_EQ(ring.Words()[at + size - 1], record[size - 1]);
      EXPECT_EQ(ring.Written(), start + size + (wraps ? GsThread::kRingWords - index : 0));
      EXPECT_EQ(ring.Published(), ring.Written());
      EXPECT_EQ(ring.Consumed(), start);
    }
  }
}

// A consumer running while the producer laps the ring several times from just before its end,
// with records of every size, the largest included: all arrive whole and in order.
TEST_F(GsRingTest, WrapStressKeepsEveryRecordWholeAndInOrder) {
  for (uint32_t index = 0x3FFFFB; index <= 0x3FFFFF; ++index) {
    state_.records = state_.wraps = state_.faults = state_.nextSequence = 0;
    auto ring = StartedRing(GsThread::kRingWords + index);
    const uint32_t sizes[] = {2, 3, 4, 5, 0x80002, 5, 4, 3, 2, 0x40001, 17};
    uint32_t sequence = 0;
    uint64_t words = 0;
    while (words < 3 * uint64_t{GsThread::kRingWords}) {
      const uint32_t size = sizes[sequence % std::size(sizes)];
      const std::vector<uint32_t> record = TestRecord(size, sequence++);
      ring->Post(record.data(), size, sequence % 64 == 0);
      words += size;
    }
    ring->Drain();
    EXPECT_EQ(state_.records, sequence);
    EXPECT_EQ(state_.faults, 0u);
    EXPECT_GE(state_.wraps, 3u);
    EXPECT_EQ(ring->Consumed(), ring->Written());
  }
}

// With the consumer held up, the producer fills the ring and waits for room; once the consumer
// goes on, every record arrives.
TEST_F(GsRingTest, AProducerWaitsForRoomUntilTheConsumerGoesOn) {
  state_.gateOpen.store(false);
  auto ring = StartedRing(0);
  std::atomic<bool> posted{false};
  constexpr uint32_t kRecords = 12;  // 12 x 0x80002 words: more than the ring holds
  std::thread producer([&] {
    for (uint32_t i = 0; i < kRecords; ++i) {
      const std::vector<uint32_t> record = TestRecord(0x80002, i);
      ring->Post(record.data(), 0x80002, false);
    }
    posted.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(posted.load());
  state_.gateOpen.store(true);
  producer.join();
  ring->Drain();
  EXPECT_EQ(state_.records, kRecords);
  EXPECT_EQ(state_.faults, 0u);
}

// A record that throws: the next post (or the drain) rethrows it once; records posted after that
// are applied as usual.
TEST_F(GsRingTest, AConsumersErrorIsRethrownOnceOnTheProducingSide) {
  auto ring = StartedRing(0);
  state_.failOn = 1;
  const std::vector<uint32_t> bad = TestRecord(3, 1);
  ring->Post(bad.data(), 3, true);
  EXPECT_THROW(ring->Drain(), std::runtime_error);
  EXPECT_NO_THROW(ring->Drain());

  ring->Post(bad.data(), 3, true);
  while (ring->Consumed() != ring->Written()) std::this_thread::yield();
  const std::vector<uint32_t> lost = TestRecord(3, 2);
  try {
    ring->Post(lost.data(), 3, false);
    ADD_FAILURE() << "the stored error was not rethrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "record refused");
  }
  const uint32_t before = state_.records;
  const std::vector<uint32_t> later = TestRecord(3, 3);
  ring->Post(later.data(), 3, false);
  EXPECT_NO_THROW(ring->Drain());
  EXPECT_EQ(state_.records, before + 1);
  EXPECT_EQ(state_.nextSequence, 4u);
}

// Drain with nothing pending returns at once; the consumer sleeps on an empty ring and a
// forced publish wakes it.
TEST_F(GsRingTest, AnIdleRingDrainsAtOnceAndWakesForAForcedRecord) {
  auto ring = StartedRing(0);
  ring->Drain();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::vector<uint32_t> record = TestRecord(4, 0);
  ring->Post(record.data(), 4, true);
  ring->Drain();
  EXPECT_EQ(state_.records, 1u);
  ring->Join();
  EXPECT_FALSE(ring->ThreadRuns());
}

}  // namespace
}  // namespace ps2host
