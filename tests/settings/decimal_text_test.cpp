// The shared reader of numbers in settings and knobs: as atoi reads them, but saturating.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "settings/decimal_text.h"

namespace ps2host {
namespace {

TEST(DecimalTextTest, ReadsLeadingSignAndDigitsAndSaturates) {
  const struct {
    std::string text;
    int value;
  } cases[] = {
      {"55", 55},
      {"-7", -7},
      {"+12", 12},
      {" \t 5", 5},
      {"1e3", 1},
      {"12abc", 12},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"abc", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999", INT_MAX},
      {"99999999999999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999999999999999", INT_MIN},
      {"0000000000000000000042", 42},
      {std::string("7\0 8", 4), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << "\"" << c.text << "\"";
}

}  // namespace
}  // namespace ps2host
