// The host menu's registries: what is pushed is kept, in order, as copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/pc_menu_registry.h"

namespace ps2host {
namespace {

// The tests only compare the addresses of these three with the pointers the registry hands back,
// so their bodies carry no meaning.
int ChoiceOne() { return 1; }
void Choose(int) {}
void Reload() {}

// Labels of the rows from index from to the end, which leaves out rows pushed earlier in the
// process; a from at or past the end gives an empty list.
std::vector<std::string> Labels(size_t from) {
  std::vector<std::string> labels;
  for (size_t i = from; i < PcMenuRows().size(); ++i) labels.push_back(PcMenuRows()[i].label);
  return labels;
}

// The registries live for the process, so each check starts from what they already hold.
TEST(PcMenuRegistryTest, RowsAreKeptInPushOrderAsCopies) {
  const size_t before = PcMenuRows().size();
  std::vector<PcMenuRow> controls = {
      {"CONTROLS",
       "CONTROLLER LAYOUT",
       "Classic or Modern.",
       {"CLASSIC", "MODERN"},
       ChoiceOne,
       Choose},
      {"CONTROLS", "INVERT LOOK Y", "", {"OFF", "ON"}, nullptr, nullptr},
  };
  AddPcMenuRows(controls);
  // Editing and then emptying the source after the push would show up in the checks below if the
  // registry shared its strings or option lists.
  controls[0].label = "CHANGED";
  controls[0].options.push_back("EXTRA");
  controls.clear();
  // An empty push between two real ones must not leave a gap: HUD LAYOUT still lands at before +
  // 2.
  AddPcMenuRows({});
  AddPcMenuRows({{"DISPLAY", "HUD LAYOUT", "", {}, nullptr, nullptr}});

  EXPECT_EQ(Labels(before),
            (std::vector<std::string>{"CONTROLLER LAYOUT", "INVERT LOOK Y", "HUD LAYOUT"}));
  // This reference is last read ahead of the final push, so the test does not rely on rows staying
  // in place when the registry grows.
  const PcMenuRow& layout = PcMenuRows()[before];
  EXPECT_EQ(layout.section, "CONTROLS");
  EXPECT_EQ(layout.description, "Classic or Modern.");
  EXPECT_EQ(layout.options, (std::vector<std::string>{"CLASSIC", "MODERN"}));
  EXPECT_EQ(layout.get, &ChoiceOne);
  EXPECT_EQ(layout.set, &Choose);
  EXPECT_TRUE(PcMenuRows()[before + 2].options.empty());

  AddPcMenuRows({});
  EXPECT_EQ(PcMenuRows().size(), before + 3) << "an empty push adds nothing";
}

TEST(PcMenuRegistryTest, KeyPagesAreKeptInPushOrderAsCopies) {
  const size_t before = PcMenuKeyPages().size();
  // device is left unset for the first page, so the later check for kKeyboardBindings covers its
  // default.
  PcMenuKeyPage page;
  page.title = "KEYBOARD (PLAY)";
  page.bindingSet = "play";
  page.defaults = {0x4D, 0xA0, 0x43, 0x0D, 0x57, 0x44, 0x53, 0x41,
                   0,    0,    0x52, 0,    0x51, 0x45, 0x20, 0x46};
  page.actions = {{4, "Move forward"}, {6, "Move back"}};
  page.reload = Reload;
  AddPcMenuKeyPage(page);
  // The same object is changed and pushed again, so the first entry must keep its old title,
  // defaults, both actions and reload pointer.
  page.title = "PAD";
  page.device = kControllerBindings;
  page.defaults.fill(-1);
  page.actions.pop_back();
  page.reload = nullptr;
  AddPcMenuKeyPage(page);
  // The second entry must still hold the one action left by pop_back.
  page.actions.clear();

  ASSERT_EQ(PcMenuKeyPages().size(), before + 2);
  const PcMenuKeyPage& play = PcMenuKeyPages()[before];
  EXPECT_EQ(play.title, "KEYBOARD (PLAY)");
  EXPECT_EQ(play.bindingSet, "play");
  EXPECT_EQ(play.device, kKeyboardBindings);
  EXPECT_EQ(play.defaults[14], 0x20);
  ASSERT_EQ(play.actions.size(), 2u);
  EXPECT_EQ(play.actions[1].button, 6);
  EXPECT_EQ(play.actions[1].label, "Move back");
  EXPECT_EQ(play.reload, &Reload);
  const PcMenuKeyPage& pad = PcMenuKeyPages()[before + 1];
  EXPECT_EQ(pad.title, "PAD");
  EXPECT_EQ(pad.device, kControllerBindings);
  EXPECT_EQ(pad.defaults[0], -1) << "a controller's none";
  EXPECT_EQ(pad.actions.size(), 1u);
  EXPECT_EQ(pad.reload, nullptr);
}

}  // namespace
}  // namespace ps2host
