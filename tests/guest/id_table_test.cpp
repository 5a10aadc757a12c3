#include "guest/id_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ps2host {
namespace {

// The lookup guesses a record's place from its id; erasures move records off those places, and a
// wrong guess must never answer for another id.
TEST(IdTableTest, LookupsStayRightAroundErasuresAndOutOfOrderIds) {
  IdTable<std::string> table;
  for (uint32_t id = 1; id <= 6; ++id) table.emplace(id, "r" + std::to_string(id));
  EXPECT_EQ(table.erase(2), 1u);
  EXPECT_EQ(table.erase(5), 1u);
  EXPECT_EQ(table.erase(5), 0u);
  table.emplace(9, "r9");
  table.emplace(0, "r0");
  struct Case {
    uint32_t id;
    const char* value;  // null: absent
  };
  const Case cases[] = {{0, "r0"},
                        {1, "r1"},
                        {2, nullptr},
                        {3, "r3"},
                        {4, "r4"},
                        {5, nullptr},
                        {6, "r6"},
                        {7, nullptr},
                        {9, "r9"},
                        {10, nullptr},
                        {0xFFFFFFFFu, nullptr}};
  for (const Case& c : cases) {
    const auto found = table.find(c.id);
    if (c.value == nullptr) {
      EXPECT_EQ(found, table.end()) << c.id;
      EXPECT_THROW(table.at(c.id), std::out_of_range) << c.id;
    } else {
      ASSERT_NE(found, table.end()) << c.id;
      EXPECT_EQ(found->first, c.id);
      EXPECT_EQ(found->second, c.value);
      EXPECT_EQ(table.at(c.id), c.value);
    }
  }
  std::vector<uint32_t> order;
  for (const auto& [id, value] : table) order.push_back(id);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 3, 4, 6, 9}));
}

TEST(IdTableTest, EmplaceKeepsAHeldIdAndItsArgument) {
  IdTable<std::unique_ptr<int>> table;
  auto first = std::make_unique<int>(1);
  EXPECT_TRUE(table.emplace(4, std::move(first)).second);
  auto second = std::make_unique<int>(2);
  const auto [at, inserted] = table.emplace(4, std::move(second));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(*at->second, 1);
  ASSERT_NE(second, nullptr);  // not moved from
  EXPECT_EQ(*second, 2);
  // The id may be read through the pointer that moves in.
  auto third = std::make_unique<int>(7);
  table.emplace(static_cast<uint32_t>(*third), std::move(third));
  EXPECT_EQ(*table.at(7), 7);
}

}  // namespace
}  // namespace ps2host
