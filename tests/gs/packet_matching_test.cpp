// Packet matching: the named reorderings, the table's bound, and random key lists checked against
// an independent Python longest-common-subsequence table and patience sort.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gs/packet_matching.h"
#include "tests/gs/blend_check.h"

namespace ps2host {
namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Both fields follow from n, so equal numbers give equal keys and different numbers differ in both
// fields: 3 gives {3, 22}.
PacketKey Key(uint32_t n) { return {n, uint64_t{n} * 7 + 1}; }

// Matches two whole lists. The arguments are the start and end of the range in each list, and the
// fresh matcher means the returned pairs come from this call alone.
Pairs Match(const std::vector<uint32_t>& previous, const std::vector<uint32_t>& current) {
  PacketMatcher matcher;
  for (uint32_t k : previous) matcher.previous.push_back(Key(k));
  for (uint32_t k : current) matcher.current.push_back(Key(k));
  matcher.MatchPackets(0, static_cast<uint32_t>(previous.size()), 0,
                       static_cast<uint32_t>(current.size()));
  return matcher.pairs;
}

// Checks the rules a result must keep: indices in range, equal keys in each pair, and both indices
// strictly rising, so no packet is paired twice and no pairs cross. An empty result passes, so a
// test that expects pairs must check their number itself. A failed ASSERT leaves only this helper,
// not the calling test.
void ExpectOrderedAndEqual(const Pairs& pairs, const std::vector<uint32_t>& previous,
                           const std::vector<uint32_t>& current) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_LT(pairs[i].first, previous.size());
    ASSERT_LT(pairs[i].second, current.size());
    EXPECT_EQ(previous[pairs[i].first], current[pairs[i].second]);
    if (i > 0) {
      EXPECT_GT(pairs[i].first, pairs[i - 1].first);
      EXPECT_GT(pairs[i].second, pairs[i - 1].second);
    }
  }
}

TEST(PacketMatching, NamedCases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> previous, current;
    Pairs pairs;
  };
  // The pairs are indices, not keys. In "repeats inserted in front" the first two 5s pair in order
  // and the 6s pair at {2, 3}, which leaves the third 5 of the current list, index 2, without a
  // partner.
  const Case cases[] = {
      {"identical", {1, 2, 3, 4}, {1, 2, 3, 4}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"A B C D to A C B D keeps C", {1, 2, 3, 4}, {1, 3, 2, 4}, {{0, 0}, {2, 1}, {3, 3}}},
      {"X Y to Y X keeps Y", {1, 2}, {2, 1}, {{1, 0}}},
      {"one inserted", {1, 2, 3, 4}, {1, 2, 9, 3, 4}, {{0, 0}, {1, 1}, {2, 3}, {3, 4}}},
      {"one deleted", {1, 2, 9, 3, 4}, {1, 2, 3, 4}, {{0, 0}, {1, 1}, {3, 2}, {4, 3}}},
      {"repeats inserted in front", {5, 5, 6}, {5, 5, 5, 6}, {{0, 0}, {1, 1}, {2, 3}}},
      {"empty current", {1, 2}, {}, {}},
      {"empty previous", {}, {1}, {}},
      // No unique key in the middle: the table pairs; on a tie the previous packet is skipped.
      {"repeated keys by the table", {7, 1, 1, 2, 2, 8}, {9, 2, 2, 1, 1, 9}, {{3, 1}, {4, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Match(c.previous, c.current), c.pairs);
  }
}

// Two keys repeated in an order that leaves no key unique and no common ends.
std::vector<uint32_t> Repeated(uint32_t n, uint32_t offset) {
  std::vector<uint32_t> keys;
  // The division makes short runs of 0 and 1 that the offset shifts: offset 0 begins 0 0 0 1 1 1 0
  // and offset 1 begins 0 0 1 1 1 0 0.
  for (uint32_t i = 0; i < n; ++i) keys.push_back(((i * 7 + offset) / 3) % 2);
  return keys;
}

TEST(PacketMatching, TheTableHasABound) {
  // 256 x 256 cells are matched by the table; 300 x 300 get no pairs at all.
  for (const auto& [n, expectPairs] : {std::pair<uint32_t, bool>{256, true}, {300, false}}) {
    std::vector<uint32_t> previous = Repeated(n, 0);
    std::vector<uint32_t> current = Repeated(n, 1);
    // The keys 10 to 13 each occur in one list only, so they stop pairing from either end and
    // cannot pair themselves.
    previous.front() = 10;  // no common beginning
    current.front() = 11;
    previous.back() = 12;  // no common end
    current.back() = 13;
    const Pairs pairs = Match(previous, current);
    EXPECT_EQ(!pairs.empty(), expectPairs) << n;
    ExpectOrderedAndEqual(pairs, previous, current);
  }
}

std::string List(const std::vector<uint32_t>& keys) {
  std::string text;
  for (size_t i = 0; i < keys.size(); ++i) text += (i ? "," : "") + std::to_string(keys[i]);
  return text;
}

// Callers expect one answer line per case line and take any other number as a sign that the
// checker did not run.
std::vector<std::string> RunChecker(const std::string& cases, const std::string& name) {
  return gs::testing::RunBlendChecker(cases, name);
}

TEST(PacketMatching, UnanchoredMiddlesPairAsManyAsALongestCommonSubsequence) {
  std::mt19937 random(27);
  std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> lists;
  std::string cases;
  while (lists.size() < 40) {
    const uint32_t alphabet = 2 + random() % 3;
    std::vector<uint32_t> previous(1 + random() % 200), current(1 + random() % 200);
    for (uint32_t& k : previous) k = random() % alphabet;
    for (uint32_t& k : current) k = random() % alphabet;
    if (previous.size() * current.size() > 0x10000) continue;
    // Every key twice on at least one side, so that nothing anchors.
    std::vector<uint32_t> counts(alphabet * 2, 0);
    // One array holds both tallies: the first half counts keys of previous, the second half those
    // of current.
    for (uint32_t k : previous) ++counts[k];
    for (uint32_t k : current) ++counts[alphabet + k];
    bool anchored = false;
    for (uint32_t k = 0; k < alphabet; ++k) anchored |= counts[k] == 1 && counts[alphabet + k] == 1;
    // A key found exactly once in both lists would anchor, so the draw is dropped and the loop
    // goes on until 40 lists are kept.
    if (anchored) continue;
    // The case text and the lists are added together, after the checks that can skip a draw, so
    // answer i belongs to list i.
    cases += "lcs " + List(previous) + " " + List(current) + "\n";
    lists.emplace_back(previous, current);
  }
  const std::vector<std::string> answers = RunChecker(cases, "packet_lcs");
  ASSERT_EQ(answers.size(), lists.size()) << "the Python checker did not run";
  for (size_t i = 0; i < lists.size(); ++i) {
    const Pairs pairs = Match(lists[i].first, lists[i].second);
    // Several longest subsequences can exist, so only the length is compared here; the helper
    // below checks that the pairs are a valid one.
    EXPECT_EQ(std::to_string(pairs.size()), answers[i]) << "case " << i;
    ExpectOrderedAndEqual(pairs, lists[i].first, lists[i].second);
  }
}

TEST(PacketMatching, AnchorChainIsThePatienceSortOfTheUniqueKeys) {
  std::mt19937 random(2027);
  std::vector<std::vector<uint32_t>> permutations;
  std::string cases;
  for (int round = 0; round < 40; ++round) {
    // Unique keys on both sides; the ends differ so that nothing is peeled.
    const uint32_t n = 3 + random() % 120;
    std::vector<uint32_t> current(n);
    for (uint32_t i = 0; i < n; ++i) current[i] = i;
    std::shuffle(current.begin(), current.end(), random);
    // Previous is sorted, so a current list starting with 0 or ending with n - 1 would share an
    // end with it. Skipped rounds are not replaced, so fewer than 40 cases may remain.
    if (current.front() == 0 || current.back() == n - 1) continue;
    // Previous is 0..n-1: the current position of previous key k is where k sits in current.
    std::vector<uint32_t> positions(n);
    // For current {2, 0, 1} the positions are {1, 2, 0}. The longest rising subsequence is 1, 2,
    // which stands for keys 0 and 1.
    for (uint32_t j = 0; j < n; ++j) positions[current[j]] = j;
    cases += "lis " + List(positions) + "\n";
    permutations.push_back(current);
  }
  const std::vector<std::string> answers = RunChecker(cases, "packet_lis");
  ASSERT_EQ(answers.size(), permutations.size()) << "the Python checker did not run";
  for (size_t i = 0; i < permutations.size(); ++i) {
    const std::vector<uint32_t>& current = permutations[i];
    std::vector<uint32_t> previous(current.size());
    for (uint32_t k = 0; k < previous.size(); ++k) previous[k] = k;
    const Pairs pairs = Match(previous, current);
    std::string got;
    // The exact pairs are compared, not just their number, so the choice between chains of equal
    // length must agree with the checker too.
    for (const auto& [p, c] : pairs)
      got += (got.empty() ? "" : " ") + std::to_string(p) + ":" + std::to_string(c);
    EXPECT_EQ(got, answers[i]) << "case " << i;
    ExpectOrderedAndEqual(pairs, previous, current);
  }
}

TEST(PacketMatching, MixedListsStayOrdered) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // The length can be 0, so an empty previous list, which also leaves current empty, is a valid
    // round.
    std::vector<uint32_t> previous(random() % 300), current;
    for (uint32_t& k : previous) k = random() % 40;
    // The current frame: the previous one edited by inserts, deletes and swaps.
    for (uint32_t k : previous) {
      const uint32_t edit = random() % 10;
      // Of ten values, 0 deletes the packet, 1 puts a random key in front of it, and the others
      // keep it as it is.
      if (edit == 0) continue;
      if (edit == 1) current.push_back(random() % 40);
      current.push_back(k);
    }
    // Swapping the second and the second-to-last key makes pairs that would cross almost the whole
    // list, so the matcher has to give some up.
    if (current.size() > 4) std::swap(current[1], current[current.size() - 2]);
    const Pairs pairs = Match(previous, current);
    ExpectOrderedAndEqual(pairs, previous, current);
  }
}

}  // namespace
}  // namespace ps2host
