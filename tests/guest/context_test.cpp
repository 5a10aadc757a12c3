/*
 * Checks the starting state of a guest context and the words chosen for the kinds of abort.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "guest/context.h"
#include "guest/exceptions.h"

namespace {

TEST(ContextTest, NewContextIsZeroButVf0W) {
  const lifted::Context context = lifted::MakeContext();
  lifted::Context expected;
  // The comparison below covers the whole object, so any padding has to be zeroed here too.
  std::memset(&expected, 0, sizeof expected);
  const float one = 1.0f;
  // Byte 12 of vf is lane w of vf[0], the fourth float.
  std::memcpy(reinterpret_cast<char*>(&expected) + offsetof(lifted::Context, vf) + 12, &one, 4);
  EXPECT_EQ(0, std::memcmp(&context, &expected, sizeof context));
}

TEST(ContextTest, StopWordsByKind) {
  const struct {
    uint32_t kind;
    const char* words;
  } cases[] = {{0, ""},
               {1, "a trap"},
               {2, "a loop that did not finish within the budget"},
               {3, "a callee that failed"},
               {4, "a memory fault"},
               {5, "a COP2 operation"},
               {6, "an abort"},
               {0xFFFFFFFF, "an abort"}};
  for (const auto& c : cases) EXPECT_STREQ(c.words, lifted::AbortStopWords(c.kind)) << c.kind;
}

}  // namespace
