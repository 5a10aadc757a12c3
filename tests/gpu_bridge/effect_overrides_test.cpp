/*
 * Checks how a text of comma-separated "effect.index=value" items becomes a list of overrides, how
 * that list is written into an effect's parameters, and how it is loaded from an environment
 * variable.
 */
#include "gpu_bridge/effect_overrides.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace ps2host {
namespace {

struct Case {
  const char* text;
  // The initialisers run value, index, effect, the reverse of the text: "3.21=0.25" is {0.25f, 21,
  // 3}.
  std::vector<EffectOverride> expected;
};

// An item that cannot be read is dropped without ending the parse. Index 21 is accepted and 22 is
// not, spaces around numbers are allowed, and duplicates stay in the list in their order.
TEST(EffectOverrides, ParsesItemsAndSkipsWhatDoesNotRead) {
  const std::vector<Case> cases = {
      {"3.0=1.5,3.21=0.25", {{1.5f, 0, 3}, {0.25f, 21, 3}}},
      {"3.22=1,2.4=7", {{7.0f, 4, 2}}},
      {"3=1,1.2=3", {{3.0f, 2, 1}}},
      {"x,5.1=-2", {{-2.0f, 1, 5}}},
      {"2.4=1,2.4=7", {{1.0f, 4, 2}, {7.0f, 4, 2}}},
      {" 4. 6= 0.5", {{0.5f, 6, 4}}},
      {"1.1=2,", {{2.0f, 1, 1}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<EffectOverride> got = ParseEffectOverrides(c.text);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].effect, c.expected[i].effect);
      EXPECT_EQ(got[i].index, c.expected[i].index);
      EXPECT_EQ(got[i].value, c.expected[i].value);
    }
  }
}

TEST(EffectOverrides, AppliedInOrderToTheirEffectOnly) {
  const std::vector<EffectOverride> overrides = ParseEffectOverrides("2.4=1,3.4=5,2.4=7,2.21=0.25");
  float parameters[kEffectParameters] = {};
  ApplyEffectOverrides(overrides, 2, parameters);
  // Both 2.4 items apply in turn and the later one wins; 3.4=5 between them belongs to another
  // effect.
  EXPECT_EQ(parameters[4], 7.0f);
  EXPECT_EQ(parameters[21], 0.25f);
  float other[kEffectParameters] = {};
  ApplyEffectOverrides(overrides, 4, other);
  for (const float value : other) EXPECT_EQ(value, 0.0f);
}

TEST(EffectOverrides, LoadReadsTheVariableAndNothingWhenUnset) {
  platform::SetEnvironment("PS2HOST_EFFECT_SET", "1.3=0.5");
  const std::vector<EffectOverride> loaded = LoadEffectOverrides();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].effect, 1u);
  EXPECT_EQ(loaded[0].index, 3u);
  EXPECT_EQ(loaded[0].value, 0.5f);
  // Passing nullptr unsets the variable, so the second load finds nothing and later tests do not
  // inherit the value.
  platform::SetEnvironment("PS2HOST_EFFECT_SET", nullptr);
  EXPECT_TRUE(LoadEffectOverrides().empty());
}

}  // namespace
}  // namespace ps2host
