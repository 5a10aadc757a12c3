// The paced queue's bookkeeping apart from the GPU.
#include <gtest/gtest.h>

#include "display/paced_queue.h"

namespace {

using ps2gpu::PacedQueue;

int32_t QueueTimed(PacedQueue& queue, uint64_t due, bool* dropped) {
  const int32_t slot = queue.Choose(dropped);
  queue.Queue(slot, due, false);
  return slot;
}

TEST(PacedQueueTest, FourSlotsFirstInFirstOutAndAFifthTakesTheOldest) {
  PacedQueue queue;
  bool dropped = true;
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(QueueTimed(queue, 1000 + i, &dropped), i);
    EXPECT_FALSE(dropped);
  }
  // Full: the oldest waiting picture's slot is taken, its due time still there for the report.
  const int32_t fifth = queue.Choose(&dropped);
  EXPECT_EQ(fifth, 0);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(queue.Due(fifth), 1000u);
  queue.Queue(fifth, 2000, false);
  // Out in order: 1, 2, 3, then the fifth picture in slot 0.
  const int32_t order[] = {1, 2, 3, 0};
  for (int32_t expected : order) {
    EXPECT_EQ(queue.TakeOldest(), expected);
    EXPECT_EQ(queue.Busy(), expected);
    EXPECT_FALSE(queue.Free(expected));
    queue.EndPresent();
    EXPECT_TRUE(queue.Free(expected));
  }
  EXPECT_EQ(queue.Due(0), 2000u);
  EXPECT_EQ(queue.TakeOldest(), -1);
}

TEST(PacedQueueTest, TheBusySlotIsNeverChosen) {
  PacedQueue queue;
  bool dropped = false;
  QueueTimed(queue, 1, &dropped);
  EXPECT_EQ(queue.TakeOldest(), 0);
  for (int i = 0; i < 3; ++i) QueueTimed(queue, 2 + i, &dropped);
  EXPECT_FALSE(dropped);
  // Slot 0 is presented: a full queue drops slot 1, the oldest waiting one.
  EXPECT_EQ(queue.Choose(&dropped), 1);
  EXPECT_TRUE(dropped);
}

TEST(PacedQueueTest, TheUntimedSlotWaitsForItsOwnDueTimeOnly) {
  PacedQueue queue;
  bool dropped = false;
  QueueTimed(queue, 10, &dropped);
  const int32_t held = queue.Choose(&dropped);
  ASSERT_EQ(held, 1);
  queue.Queue(held, 0, true);
  EXPECT_EQ(queue.Untimed(), 1);
  EXPECT_FALSE(queue.Free(1));
  EXPECT_EQ(queue.Waiting(), 1u);
  struct Case {
    uint32_t slot;
    bool queued;
  };
  // Slot 5, and slots that are not the held one, change nothing.
  const Case cases[] = {{5, false}, {0, false}, {2, false}, {1, true}, {1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(queue.SetDue(c.slot, 77), c.queued) << c.slot;
  }
  EXPECT_EQ(queue.Untimed(), -1);
  EXPECT_EQ(queue.Due(1), 77u);
  // Behind the picture already waiting.
  EXPECT_EQ(queue.TakeOldest(), 0);
  queue.EndPresent();
  EXPECT_EQ(queue.TakeOldest(), 1);
}

TEST(PacedQueueTest, ASizeChangeEmptiesTheQueueAndAResetFreesEverything) {
  PacedQueue queue;
  bool dropped = false;
  for (int i = 0; i < 3; ++i) QueueTimed(queue, 5, &dropped);
  queue.Queue(queue.Choose(&dropped), 0, true);
  queue.DropWaiting();
  EXPECT_TRUE(queue.Empty());
  // The held picture's slot lost its image with the others: its due time queues nothing.
  EXPECT_EQ(queue.Untimed(), -1);
  EXPECT_FALSE(queue.SetDue(3, 9));
  for (int32_t slot = 0; slot < 4; ++slot) EXPECT_TRUE(queue.Free(slot));
  QueueTimed(queue, 5, &dropped);
  EXPECT_EQ(queue.TakeOldest(), 0);
  queue.Queue(queue.Choose(&dropped), 0, true);
  queue.Reset();
  EXPECT_EQ(queue.Busy(), -1);
  EXPECT_EQ(queue.Untimed(), -1);
  for (int32_t slot = 0; slot < 4; ++slot) EXPECT_TRUE(queue.Free(slot));
}

}  // namespace
