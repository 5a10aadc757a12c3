/*
 * Checks how a guest's memory card path becomes a host path under the card's folder, and how file
 * name patterns match. The resolver's component list and its host path are compared separately, so
 * the two have to agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop_services/card_paths.h"

namespace ps2host::iop {
namespace {

TEST(CardPathTest, ResolutionStaysInsideTheFolder) {
  struct Case {
    std::string current, path;
    bool ok;
    std::vector<std::string> components;
  };
  // An absolute path ignores the current directory and a relative one extends it. In "/A/../../B"
  // the first ".." removes A and the second would climb above the root, so the whole path is
  // refused. The partial-file suffix is refused only at the very end of a name.
  const std::vector<Case> cases = {
      {"/", "/A/./B//C", true, {"A", "B", "C"}},
      {"/", "/A/../../B", false, {}},
      {"/", "..", false, {}},
      {"/SAVE", "DATA/../ICON.SYS", true, {"SAVE", "ICON.SYS"}},
      {"/SAVE", "/", true, {}},
      {"/SAVE", "", true, {"SAVE"}},
      {"/", "/A\\B", false, {}},
      {"/", "/C:", false, {}},
      {"/", "/SAVE/DATA.ks2-partial~", false, {}},
      {"/", "/SAVE/DATA.ks2-partial~x", true, {"SAVE", "DATA.ks2-partial~x"}},
      {"/", "/\xC3\xA9t\xC3\xA9", true, {"\xC3\xA9t\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " " + c.path);
    ResolvedCardPath resolved;
    ASSERT_EQ(ResolveCardPath("/card folder", c.current, c.path, &resolved), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(resolved.components, c.components);
    std::string expected = "/card folder";
    for (const std::string& component : c.components) expected += "/" + component;
    EXPECT_EQ(Utf8FromHostPath(resolved.host), expected);
  }
  EXPECT_EQ(CardDirectoryText({}), "/");
  EXPECT_EQ(CardDirectoryText({"A", "B"}), "/A/B");
}

TEST(CardPathTest, PatternsMatchWholeNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Matching is case-sensitive and must use up the whole name: "*A*B" fails on "xxAyyBzz" because
  // zz is left over after the B.
  for (const Case& c : {Case{"*", "", true}, Case{"*", "ANY.BIN", true}, Case{"?", "", false},
                        Case{"B?SLUS*", "BASLUS-29761", true}, Case{"*.ICO", "a.ICO", true},
                        Case{"*.ICO", "a.ico", false}, Case{"*A*B", "xxAyyAzzB", true},
                        Case{"*A*B", "xxAyyBzz", false}, Case{"ABC", "ABCD", false},
                        Case{"a**b", "ab", true}, Case{".", ".", true}, Case{"?", "..", false}}) {
    EXPECT_EQ(MatchCardPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace ps2host::iop
