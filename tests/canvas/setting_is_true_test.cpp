/*
 * Checks SettingIsTrue against a table of accepted and refused words, then against a string
 * holding a null.
 */
#include <string>

#include <gtest/gtest.h>

#include "canvas/setting_is_true.h"

namespace {

TEST(SettingIsTrueTest, TruthWordsInAnyCaseAndNothingElse) {
  const struct {
    const char* text;
    bool on;
  } kCases[] = {{"1", true},     {"on", true},     {"ON", true},   {"Yes", true},
                {"TRUE", true},  {"tRuE", true},   {"", false},    {" 1", false},
                {"1 ", false},   {"0", false},     {"off", false}, {"enabled", false},
                {"yes!", false}, {"truex", false}, {"o", false}};
  for (const auto& c : kCases) EXPECT_EQ(ks2::SettingIsTrue(c.text), c.on) << '"' << c.text << '"';
  // The explicit length keeps the null as a third character; a comparison that stopped there would
  // see "on" and accept it.
  EXPECT_FALSE(ks2::SettingIsTrue(std::string("on\0", 3)));
}

}  // namespace
