// Whole runs of ks2 on the test title's StHold (every frame drawn anew, for ever) in a window of
// an Xvfb of the test's own, on the software GS (one on the GPU renderer): scripted keys in
// virtual time with the panel's dumps against the panel drawn here, and a player's keys in real
// time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "canvas/background_image.h"
#include "display/picture_layout.h"
#include "platform/process.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/settings_panel_drawing.h"
#include "tests/support/program_run.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"
#include "tests/support/title_image.h"
#include "tests/support/tool_run.h"
#include "tests/support/x_server.h"

namespace ks2::settings {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A panel dump's size from its header (a top-down 32-bit picture), its length checked against it.
::testing::AssertionResult DumpSize(const std::vector<uint8_t>& bytes, int32_t* width,
                                    int32_t* height) {
  if (bytes.size() <= 54u) return ::testing::AssertionFailure() << "no picture";
  std::memcpy(width, bytes.data() + 18, 4);
  std::memcpy(height, bytes.data() + 22, 4);
  *height = -*height;
  if (*width < 320 || *height <= 0 ||
      bytes.size() != 54u + 4u * static_cast<size_t>(*width) * static_cast<size_t>(*height)) {
    return ::testing::AssertionFailure()
           << bytes.size() << " bytes for " << *width << " x " << *height;
  }
  return ::testing::AssertionSuccess();
}

// ks2 in a window over the folder (its cards, so its pc_settings.ini, are there), its output read
// as it comes. The title is StHold's executable unless given (as "--disc", the disc's path).
std::vector<std::string> TitleArgv(const fs::path& folder, const std::vector<std::string>& extra,
                                   std::vector<std::string> title) {
  fs::create_directories(folder / "cards");
  if (title.empty()) title = {ps2host::testing::WriteHoldTitle(folder).string()};
  std::vector<std::string> argv{std::string(ks2test::BinaryDir()) + "/ks2"};
  argv.insert(argv.end(), title.begin(), title.end());
  argv.insert(argv.end(),
              {"--window", "--memcard", (folder / "cards").string(), "--setting", "renderer=sdl"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

class TitleRun : public ks2test::ProgramRun {
 public:
  TitleRun(const fs::path& folder, const std::vector<std::string>& extra,
           std::vector<std::string> title = {})
      : ProgramRun(TitleArgv(folder, extra, std::move(title))) {}
  bool WaitForOutput(const std::string& text, int timeoutMs = 30000) {
    return ProgramRun::WaitForOutput(text, timeoutMs);
  }
};

// The panel's picture for the tab and row with the store as loaded: the launcher background, the
// rings at phase 0, the panel, its prompts as the run shows them after its keys (the keyboard's
// under AUTO).
std::vector<uint32_t> PanelPicture(int width, int height, int row) {
  ks2::ResetButtonPromptsForTests();
  ks2::NoteKeyboardInput();
  std::vector<uint32_t> pixels = BackgroundImage(width, height);
  Canvas canvas{width, height, &pixels};
  DrawBackdrop(canvas, 0.0f);
  PanelState state;
  state.row = row;
  DrawSettingsPanel(canvas, state, false);
  return pixels;
}

// The scripted presses "--key CODE@F-G" for each (code, frame), each held three frames.
struct Press {
  const char* code;
  int frame;
};
std::vector<std::string> PressArguments(const std::vector<Press>& presses) {
  std::vector<std::string> arguments;
  for (const Press& press : presses) {
    arguments.push_back("--key");
    arguments.push_back(std::string(press.code) + "@" + std::to_string(press.frame) + "-" +
                        std::to_string(press.frame + 3));
  }
  return arguments;
}

class InGamePanelRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    folder_ = fs::path(::testing::TempDir()) / "in_game_panel_run";
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "dumps");
  }
  void TearDown() override {
    for (const char* name :
         {"PS2HOST_PANEL_DUMP", "PS2HOST_TEXTURE_PACK", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) {
      unsetenv(name);
    }
    ps2host::Settings::Load("");
    ks2::ResetButtonPromptsForTests();
  }

  // ks2 over the run folder with the settings file's text (none when empty), the pointer away
  // from the window (so that it hovers over no row) and the presses after the arguments.
  std::unique_ptr<TitleRun> Start(const std::string& settings, std::vector<std::string> extra,
                                  const std::vector<Press>& presses,
                                  std::vector<std::string> title = {}) {
    if (!settings.empty()) WriteText(folder_ / "pc_settings.ini", settings);
    EXPECT_EQ(RunTool({"xdotool", "mousemove", "1919", "1079"}), 0);
    for (const std::string& argument : PressArguments(presses)) extra.push_back(argument);
    return std::make_unique<TitleRun>(folder_, extra, std::move(title));
  }
  // The run started and said the line within the limit; else the output so far.
  static ::testing::AssertionResult Says(TitleRun& run, const std::string& line,
                                         int timeoutMs = 120000) {
    if (!run.Started()) return ::testing::AssertionFailure() << "ks2 did not start";
    if (run.WaitForOutput(line, timeoutMs)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << line << "\" in\n" << run.Output();
  }

  XvfbServer server_;
  fs::path folder_;
};

// F9 at frame 10, Down twice, then Right on the aspect row: one dump for each, none while the
// panel stands untouched, each equal to the panel drawn here for that row and the settings file.
TEST_F(InGamePanelRunTest, ScriptedKeysDumpEachChangeAndNothingWhileIdle) {
  const std::string before = "aspect=4:3\nfps_detail=off\n";
  setenv("PS2HOST_PANEL_DUMP", (folder_ / "dumps").c_str(), 1);
  const std::unique_ptr<TitleRun> started =
      Start(before,
            {"--virtual-time", "--key", "0x78@10-12", "--key", "0x28@20-22", "--key", "0x28@30-32",
             "--key", "0x27@40-42", "--until-frame", "90"},
            {});
  TitleRun& run = *started;
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.Wait(), 0) << run.Output();
  const std::string output = run.Output();
  EXPECT_EQ(output.find("[settings] open\n"), output.rfind("[settings] open\n")) << output;
  ASSERT_NE(output.find("[settings] open\n"), std::string::npos) << output;

  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(folder_ / "dumps")) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 4u) << "open, two rows down, one value";
  const std::string after = ReadText(folder_ / "pc_settings.ini");
  EXPECT_NE(after.find("aspect=16:10\n"), std::string::npos) << after;
  EXPECT_NE(after.find("fps_detail=off\n"), std::string::npos) << after;

  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE("panel_00" + std::to_string(n));
    const std::vector<uint8_t> bytes = ps2host::testing::ReadFileBytes(
        folder_ / "dumps" / ("panel_00" + std::to_string(n) + ".bmp"));
    int32_t width = 0, height = 0;
    ASSERT_TRUE(DumpSize(bytes, &width, &height));
    // The store as the run had it, at the run's path (the hint bar names the file).
    WriteText(folder_ / "pc_settings.ini", n < 3 ? before : after);
    ps2host::Settings::Load((folder_ / "pc_settings.ini").string());
    const std::vector<uint32_t> want = PanelPicture(width, height, n < 3 ? n : 2);
    EXPECT_EQ(std::memcmp(bytes.data() + 54, want.data(), want.size() * 4), 0);
  }
}

// The bottom bar's prompts in the panel's dumps follow the style: the keyboard's caps under AUTO
// (the run's keys were its last input), a fixed style's own faces. Each style's first dump equals
// the panel drawn here with the same store, and no two styles dump the same picture.
TEST_F(InGamePanelRunTest, TheDumpedBottomBarFollowsTheButtonPromptStyle) {
  std::vector<std::vector<uint8_t>> dumps;
  for (const char* style : {"auto", "xbox", "switch", "playstation"}) {
    SCOPED_TRACE(style);
    fs::remove_all(folder_ / "dumps");
    fs::create_directories(folder_ / "dumps");
    setenv("PS2HOST_PANEL_DUMP", (folder_ / "dumps").c_str(), 1);
    const std::unique_ptr<TitleRun> run =
        Start(std::string("button_prompts=") + style + "\n",
              {"--virtual-time", "--until-frame", "30"}, {{"0x78", 10}});
    ASSERT_TRUE(run->Started());
    EXPECT_EQ(run->Wait(), 0) << run->Output();
    const std::vector<uint8_t> bytes =
        ps2host::testing::ReadFileBytes(folder_ / "dumps" / "panel_000.bmp");
    int32_t width = 0, height = 0;
    ASSERT_TRUE(DumpSize(bytes, &width, &height));
    ps2host::Settings::Load((folder_ / "pc_settings.ini").string());
    const std::vector<uint32_t> want = PanelPicture(width, height, 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 54, want.data(), want.size() * 4), 0);
    for (const std::vector<uint8_t>& other : dumps) EXPECT_NE(bytes, other);
    dumps.push_back(bytes);
  }
}

// A player's F9 and F1 reach the panel and the window step on the software GS's road, and closing
// the window ends the run.
TEST_F(InGamePanelRunTest, KeysActOnTheSoftwareRoadAndAClosedWindowEndsTheRun) {
  TitleRun run(folder_, {});
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitForOutput("[call] 0x00160000 GsDemo")) << run.Output();
  std::string found;
  for (int i = 0; i < 200 && found.empty(); ++i) {
    RunTool({"xdotool", "search", "--onlyvisible", "--name", "."}, &found);
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string window = found.substr(0, found.find('\n'));
  ASSERT_FALSE(window.empty()) << run.Output();
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", window, "8", "8"}), 0);
  const auto press = [&](const char* key) {
    EXPECT_EQ(RunTool({"xdotool", "keydown", "--window", window, key}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(RunTool({"xdotool", "keyup", "--window", window, key}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  for (int i = 0; i < 20 && run.Output().find("[settings] open") == std::string::npos; ++i) {
    press("F9");
  }
  EXPECT_NE(run.Output().find("[settings] open"), std::string::npos) << run.Output();
  press("F9");
  press("F1");
  for (int i = 0;
       i < 100 && ReadText(folder_ / "pc_settings.ini").find("fps_counter=on") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(ReadText(folder_ / "pc_settings.ini").find("fps_counter=on"), std::string::npos);
  ASSERT_EQ(RunTool({std::string(ks2test::BinaryDir()) + "/fixtures/x11/ks2_send_window_close",
                     server_.Name(), window}),
            0);
  EXPECT_EQ(run.Wait(30'000'000'000), 0) << run.Output();
}

// One real-time run on the Vulkan display (lavapipe) for several changes made in the panel by
// scripted keys, each seen where it acts: the FPS counter's box in the window once the panel is
// closed, a new present mode line for v-sync, and a captured key in the file and the log. Esc
// during a capture ends the capture only: the panel stays open for the keys after it.
TEST_F(InGamePanelRunTest, ChangesMadeInThePanelActInTheRunningTitle) {
  std::vector<Press> presses = {{"0x78", 20},   // F9: the DISPLAY tab
                                {"0x51", 30},   // Q: SYSTEM
                                {"0x28", 40},   // Down: FPS counter
                                {"0x27", 50},   // Right: on
                                {"0x51", 60},   // Q: KEYBOARD, "Move forward"
                                {"0x0D", 70},   // Enter: capture
                                {"0x49", 80},   // I
                                {"0x0D", 100},  //
                                {"0x1B", 110},  // Esc: the capture ends, the panel stays
                                {"0x45", 130},  // E, E: DISPLAY
                                {"0x45", 140}};
  for (int i = 0; i < 7; ++i) presses.push_back({"0x28", 150 + 10 * i});  // down to V-sync
  presses.push_back({"0x27", 230});                                       // on
  presses.push_back({"0x78", 250});                                       // F9: closed
  const std::unique_ptr<TitleRun> started =
      Start("vsync=off\nfps_counter=off\n", {"--setting", "renderer=vulkan"}, presses);
  TitleRun& run = *started;
  ASSERT_TRUE(Says(run, "[settings] open\n", 60000));
  ASSERT_TRUE(Says(run, "(vsync on", 60000));
  const std::string output = run.Output();
  EXPECT_LT(output.find("(vsync off"), output.find("(vsync on")) << output;
  EXPECT_EQ(output.find("[settings] open\n"), output.rfind("[settings] open\n")) << output;
  EXPECT_NE(output.find("[settings] bind.keyboard.play.up = I\n"), std::string::npos) << output;
  const std::string file = ReadText(folder_ / "pc_settings.ini");
  EXPECT_NE(file.find("bind.keyboard.play.up=I\n"), std::string::npos) << file;
  EXPECT_NE(file.find("fps_counter=on\n"), std::string::npos) << file;
  EXPECT_NE(file.find("vsync=on\n"), std::string::npos) << file;

  // After F9 the FPS counter's box shows at (16, 16) in RGB(16, 20, 32).
  std::string found;
  RunTool({"xdotool", "search", "--onlyvisible", "--name", "."}, &found);
  const unsigned long window = std::strtoul(found.c_str(), nullptr, 10);
  ASSERT_NE(window, 0u);
  bool box = false;
  for (int i = 0; i < 100 && !box; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int width = 0, height = 0;
    const std::vector<uint8_t> shot = CaptureWindowRgb(server_.Name(), window, &width, &height);
    if (shot.size() < static_cast<size_t>(width) * height * 3 || width < 40) continue;
    const uint8_t* p = shot.data() + 3 * (static_cast<size_t>(17) * width + 17);
    box = p[0] == 16 && p[1] == 20 && p[2] == 32;
  }
  EXPECT_TRUE(box) << "no FPS box at (17, 17)";
}

// With --gpu the panel's first row, the resolution, reaches the renderer while the title runs: the
// bridge draws its targets at the chosen scale from the next frame on. Lavapipe's pictures vary,
// so what is compared is the scale the bridge takes.
TEST_F(InGamePanelRunTest, TheResolutionChosenInThePanelScalesTheGpuTargets) {
  // F9, Right: 2x, F9.
  const std::unique_ptr<TitleRun> started = Start("", {"--gpu", "--setting", "renderer=vulkan"},
                                                  {{"0x78", 20}, {"0x27", 30}, {"0x78", 40}});
  TitleRun& run = *started;
  ASSERT_TRUE(Says(run, "[gpu] internal resolution: 2x\n"));
  const std::string output = run.Output();
  EXPECT_LT(output.find("[settings] resolution = 2x\n"),
            output.find("[gpu] internal resolution: 2x\n"))
      << output;
  const std::string file = ReadText(folder_ / "pc_settings.ini");
  EXPECT_NE(file.find("resolution=2x\n"), std::string::npos) << file;
}

// The GRAPHICS rows changed in the panel with --gpu: each antialiasing choice takes its own pass
// over the shown picture from the next picture on (which pass ran is logged: the pictures vary on
// lavapipe), and the MSAA choice reaches the renderer, which says its sample count when it takes
// one above 1.
TEST_F(InGamePanelRunTest, TheAntialiasingChosenInThePanelPicksThePass) {
  // F9, E: GRAPHICS; Down, Right: MSAA 2x; Up, Right: FXAA; Right: SMAA; F9.
  const std::unique_ptr<TitleRun> started =
      Start("antialiasing=off\nmsaa=off\n", {"--gpu", "--setting", "renderer=vulkan"},
            {{"0x78", 20},
             {"0x45", 30},
             {"0x28", 40},
             {"0x27", 50},
             {"0x26", 60},
             {"0x27", 70},
             {"0x27", 80},
             {"0x78", 90}});
  TitleRun& run = *started;
  ASSERT_TRUE(Says(run, "[display] antialiasing pass: SMAA\n"));
  const std::string output = run.Output();
  const size_t toFxaa = output.find("[settings] antialiasing = fxaa\n");
  const size_t fxaa = output.find("[display] antialiasing pass: FXAA\n");
  const size_t toSmaa = output.find("[settings] antialiasing = smaa\n");
  const size_t smaa = output.find("[display] antialiasing pass: SMAA\n");
  ASSERT_NE(toFxaa, std::string::npos) << output;
  ASSERT_NE(fxaa, std::string::npos) << output;
  ASSERT_NE(toSmaa, std::string::npos) << output;
  // Off takes no pass and says nothing until a pass is taken.
  EXPECT_GT(output.find("[display] antialiasing pass: "), toFxaa) << output;
  EXPECT_LT(toFxaa, fxaa) << output;
  EXPECT_LT(fxaa, toSmaa) << output;
  EXPECT_LT(toSmaa, smaa) << output;
  const std::string file = ReadText(folder_ / "pc_settings.ini");
  EXPECT_NE(file.find("antialiasing=smaa\n"), std::string::npos) << file;
  EXPECT_NE(file.find("msaa=2x\n"), std::string::npos) << file;

  // The MSAA change was made 30 frames before the SMAA pass showed.
  const size_t toMsaa = output.find("[settings] msaa = 2x\n");
  ASSERT_NE(toMsaa, std::string::npos) << output;
  const size_t samples = output.find("[ps2gpu] MSAA: 2x\n");
  if (samples == std::string::npos) {
    // Lavapipe's renderer draws with one sample whatever is asked: the count stays and is not said.
    std::printf(
        "[  LOG     ] MSAA falls back to 1 sample on this device: no \"MSAA: 2x\" to see\n");
  } else {
    EXPECT_LT(toMsaa, samples) << output;
  }
}

// The GRAPHICS tab's texture rows with --gpu and the title's pack: the HD scale, the HD textures
// and the pack switched in the panel each reach the texture cache, whose next texture is made the
// new way (logged with its upscale: the pictures vary on lavapipe).
TEST_F(InGamePanelRunTest, TheTextureRowsChosenInThePanelRemakeTheTextures) {
  const fs::path pack = fs::path(ks2test::BinaryDir()) / "testtitle" / "texture_pack";
  ASSERT_TRUE(fs::exists(pack));
  setenv("PS2HOST_TEXTURE_PACK", pack.c_str(), 1);
  // F9, E: GRAPHICS; four times Down: HD texture scale, Left: 2x; Up, Right: HD textures off;
  // Down twice: the pack, Right: off; F9.
  const std::unique_ptr<TitleRun> started =
      Start("hd_textures=on\nhd_texture_scale=4x\ntexture_pack=on\n",
            {"--gpu", "--setting", "renderer=vulkan"},
            {{"0x78", 20},
             {"0x45", 30},
             {"0x28", 40},
             {"0x28", 50},
             {"0x28", 60},
             {"0x28", 70},
             {"0x25", 80},
             {"0x26", 100},
             {"0x27", 110},
             {"0x28", 130},
             {"0x28", 140},
             {"0x27", 150},
             {"0x78", 170}});
  TitleRun& run = *started;
  ASSERT_TRUE(Says(run, "[gpu] texture sources switched: pack off, HD textures 1x\n"));
  const std::string output = run.Output();
  ASSERT_NE(output.find("[texture pack] 1 textures in "), std::string::npos) << output;
  // Each change in the panel, then the cache taking it, then (where a texture is made anew: the
  // pack replaces none of StHold's) the next texture made its way.
  const std::vector<std::string> sequence = {
      "[settings] hd_texture_scale = 2x\n",
      "[gpu] texture sources switched: pack on, HD textures 2x\n",
      "[gpu] the next texture after the switch: 16x16 decoded, 2x\n",
      "[settings] hd_textures = off\n",
      "[gpu] texture sources switched: pack on, HD textures 1x\n",
      "[gpu] the next texture after the switch: 16x16 decoded, 1x\n",
      "[settings] texture_pack = off\n",
      "[gpu] texture sources switched: pack off, HD textures 1x\n"};
  size_t from = 0;
  for (const std::string& line : sequence) {
    const size_t at = output.find(line, from);
    ASSERT_NE(at, std::string::npos) << line << " after offset " << from << " in\n" << output;
    from = at + line.size();
  }
  const std::string file = ReadText(folder_ / "pc_settings.ini");
  for (const char* line : {"hd_textures=off\n", "hd_texture_scale=2x\n", "texture_pack=off\n"}) {
    EXPECT_NE(file.find(line), std::string::npos) << file;
  }
}

// The energy of the 950-1050 Hz band of a 48000 Hz stereo sound file (sox's own reading of a WAV;
// raw 32-bit floats otherwise): the title's 1000 Hz tone. -1 when sox fails.
double ToneEnergy(const fs::path& path, bool raw) {
  std::vector<std::string> argv = {"sox"};
  if (raw) {
    argv.insert(argv.end(),
                {"-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "2"});
  }
  argv.push_back(path.string());
  argv.insert(argv.end(), {"-n", "remix", "1", "sinc", "950-1050", "stat"});
  const ks2test::ToolRun sox = ks2test::RunTool(argv);
  if (sox.exitCode != 0) return -1;
  const std::string& output = sox.output;
  const auto after = [&](const char* label) {
    const size_t at = output.find(label);
    double value = -1;
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at + std::strlen(label), " %lf", &value) != 1) {
      return -1.0;
    }
    return value;
  };
  const double samples = after("Samples read:");
  const double rms = after("RMS     amplitude:");
  if (samples < 0 || rms < 0) return -1;
  return rms * rms * samples;
}

// The master volume lowered in the panel from 100% to 70% before the title's 1000 Hz tone: the
// device plays the tone at 0.7 squared of the mixed level, while the capture (taken before the
// volume) keeps the mixed level. Both are measured in the tone's band, so that the note and the
// song played while the panel was open do not count.
TEST_F(InGamePanelRunTest, TheVolumeChosenInThePanelScalesWhatTheDevicePlays) {
  const fs::path disc = fs::path(ks2test::BinaryDir()) / "testtitle" / "ks2test.iso";
  ASSERT_TRUE(fs::exists(disc));
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (folder_ / "played.raw").c_str(), 1);
  // F9, E, E: AUDIO; six times Left: 70%; F9. The tone starts near frame 141.
  std::vector<Press> presses = {{"0x78", 10}, {"0x45", 20}, {"0x45", 30}};
  for (int i = 0; i < 6; ++i) presses.push_back({"0x25", 40 + 10 * i});
  presses.push_back({"0x78", 110});
  const std::unique_ptr<TitleRun> started = Start("master_volume=100\n",
                                                  {"--virtual-time", "--timeout", "280", "--audio",
                                                   "--audio-wav", (folder_ / "mixed.wav").string()},
                                                  presses, {"--disc", disc.string()});
  TitleRun& run = *started;
  ASSERT_TRUE(Says(run, "the guest exited with code", 240000));
  run.Wait();
  const std::string output = run.Output();
  ASSERT_NE(output.find("[audio] playing (SDL disk, "), std::string::npos) << output;
  ASSERT_NE(output.find("[settings] master_volume = 70\n"), std::string::npos) << output;
  EXPECT_LT(output.find("[settings] master_volume = 70\n"),
            output.find("SOUND: disc stream on core 1 playing"))
      << output;
  const double mixed = ToneEnergy(folder_ / "mixed.wav", false);
  const double played = ToneEnergy(folder_ / "played.raw", true);
  ASSERT_GT(mixed, 0) << "no tone in the capture";
  ASSERT_GE(played, 0);
  // The gain is 0.49 in amplitude, so 0.2401 in energy; the device's rate steering and its fades
  // move it by a few percent.
  EXPECT_NEAR(played / mixed, 0.49 * 0.49, 0.02) << played << " against " << mixed;
}

// The mean difference per channel between the window and the title's frame dump resized into the
// letterbox rectangle of the aspect; -1 when a bar pixel is not black or a tool failed.
double LetterboxDifference(const std::vector<uint8_t>& shot, int width, int height,
                           const fs::path& bmp, float aspect, const fs::path& folder) {
  const ps2gpu::PixelRect rect = ps2gpu::LetterboxPicture(width, height, aspect);
  const fs::path resized = folder / "resized.rgb";
  if (RunTool({"convert", bmp.string(), "-resize",
               std::to_string(rect.width) + "x" + std::to_string(rect.height) + "!", "-depth", "8",
               "rgb:" + resized.string()}) != 0) {
    return -1;
  }
  const std::string expected = ReadText(resized);
  if (expected.size() != static_cast<size_t>(rect.width) * rect.height * 3 ||
      shot.size() != static_cast<size_t>(width) * height * 3) {
    return -1;
  }
  uint64_t difference = 0, compared = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* got = shot.data() + 3 * (static_cast<size_t>(y) * width + x);
      if (x < rect.x || x >= rect.x + rect.width || y < rect.y || y >= rect.y + rect.height) {
        if (got[0] != 0 || got[1] != 0 || got[2] != 0) return -1;
        continue;
      }
      const char* want =
          expected.data() + 3 * (static_cast<size_t>(y - rect.y) * rect.width + (x - rect.x));
      for (int i = 0; i < 3; ++i) difference += std::abs(got[i] - static_cast<uint8_t>(want[i]));
      ++compared;
    }
  }
  return static_cast<double>(difference) / static_cast<double>(compared * 3);
}

// The aspect row stepped in the panel from 4:3 to 16:9, and later on to auto: each time, once the
// panel is closed, the window shows the title's frame in that letterbox with black bars.
//
// In virtual time: StHold redraws the displayed buffer after each blank, and in real time the
// window's own picture step on the guest's thread can leave it too little of a frame, so that the
// next blank shows the frame half redrawn (without the PC effects sprite, or cleared) and not the
// first frame's dump. In guest time every blank finds the frame complete.
TEST_F(InGamePanelRunTest, TheAspectChosenInThePanelShapesThePicture) {
  for (const char* renderer : {"sdl", "vulkan"}) {
    SCOPED_TRACE(renderer);
    fs::remove_all(folder_ / "frames");
    WriteText(folder_ / "pc_settings.ini", "aspect=4:3\n");
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "1919", "1079"}), 0);
    // The default 30 s limit is met by a loaded machine's run.
    std::vector<std::string> extra = {"--virtual-time",
                                      "--timeout",
                                      "300",
                                      "--setting",
                                      std::string("renderer=") + renderer,
                                      "--frames",
                                      (folder_ / "frames").string(),
                                      "--frames-every",
                                      "1",
                                      "--frames-limit",
                                      "1"};
    const auto key = [&](const char* code, int frame) {
      extra.push_back("--key");
      extra.push_back(std::string(code) + "@" + std::to_string(frame) + "-" +
                      std::to_string(frame + 3));
    };
    key("0x78", 20);  // F9, then down to the aspect row
    key("0x28", 30);
    key("0x28", 40);
    key("0x27", 50);  // 16:10
    key("0x27", 60);  // 16:9
    key("0x78", 70);
    key("0x78", 500);  // later: on to auto
    for (int i = 0; i < 3; ++i) key("0x27", 510 + 10 * i);
    key("0x78", 550);
    // The second opening finds the panel on the aspect row still.
    TitleRun run(folder_, extra);
    ASSERT_TRUE(run.Started());
    // The game window by its title, found again for each look: the window may be made anew while
    // the run settles, and an earlier id then names no window.
    const auto findWindow = [] {
      std::string found;
      RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Kestrune 2$"}, &found);
      return std::strtoul(found.c_str(), nullptr, 10);
    };
    unsigned long window = 0;
    for (int i = 0; i < 200 && window == 0; ++i) {
      window = findWindow();
      if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(window, 0u);
    const fs::path dump = folder_ / "frames" / "frame_000001.bmp";
    struct Stage {
      const char* value;
      float aspect;
    };
    for (const Stage stage : {Stage{"aspect=16:9\n", 16.0f / 9.0f}, Stage{"aspect=auto\n", 0.0f}}) {
      SCOPED_TRACE(stage.value);
      // The value reaches the file at a frame that a loaded machine (or a sanitizer's build)
      // reaches late; the looks are counted from then.
      bool saved = false;
      for (int waited = 0; waited < 180000 && !saved; waited += 50) {
        saved = ReadText(folder_ / "pc_settings.ini").find(stage.value) != std::string::npos;
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(saved) << run.Output();
      double best = -1;
      for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (const unsigned long now = findWindow(); now != 0) window = now;
        int width = 0, height = 0;
        const std::vector<uint8_t> shot = CaptureWindowRgb(server_.Name(), window, &width, &height);
        const double difference =
            LetterboxDifference(shot, width, height, dump, stage.aspect, folder_);
        if (difference >= 0 && (best < 0 || difference < best)) best = difference;
        if (best >= 0 && best < 3.0) break;
      }
      EXPECT_GE(best, 0.0) << run.Output();
      EXPECT_LT(best, 3.0);
    }
  }
}

}  // namespace
}  // namespace ks2::settings
