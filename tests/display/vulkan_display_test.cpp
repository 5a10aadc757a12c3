// The Vulkan display on Mesa's lavapipe with the validation layer on, in an Xvfb of each test's
// own; pictures checked with xwd and ImageMagick, movie frames against ffmpeg and the conversion's
// own equations.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/vulkan_display.h"
#include "gpu/device_choice.h"
#include "gpu/gpu_status.h"
#include "platform/process.h"
#include "platform/vblank_wait.h"
#include "tests/display/vulkan_window_fixture.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/x_server.h"

namespace {

using ps2gpu::vk;
using ps2gpu::VulkanDisplay;

// A file that cannot be opened gives an empty vector and no error, so callers check the size
// before they index the result.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so a tool
// started next reads the whole file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::path(testing::TempDir()) / name).string();
}

// A picture whose every pixel differs from its neighbours, so a shift or scale shows.
std::vector<uint8_t> PatternBgra(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      // The sums are cut to 8 bits and wrap: blue is 245 at x 35 and 252 at x 36, then 3 at x 37.
      // It moves by 7 per column and 3 per row, so direct neighbours can never be equal.
      p[0] = static_cast<uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<uint8_t>(y * 5 + (x >> 2));
      p[2] = static_cast<uint8_t>((x ^ y) * 11);
      p[3] = 255;
    }
  }
  return pixels;
}

// Pure choices, as tables.

TEST(VulkanDisplayChoice, PresentModeFollowsVsyncAndVrr) {
  using Modes = std::vector<VkPresentModeKHR>;
  const Modes all = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR,
                     VK_PRESENT_MODE_IMMEDIATE_KHR};
  const Modes fifoMailbox = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
  // IMMEDIATE is listed before FIFO here, so a choice that simply took the first entry or the last
  // would fail in one of the rows.
  const Modes fifoImmediate = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR};
  const Modes fifo = {VK_PRESENT_MODE_FIFO_KHR};
  struct Case {
    bool vsync;
    bool vrr;
    Modes offered;
    VkPresentModeKHR expected;
  };
  // Vsync decides first and gives FIFO whatever VRR says. Without it MAILBOX comes before
  // IMMEDIATE, VRR turns these two round, and FIFO is left when neither is offered, even for an
  // empty list.
  const Case cases[] = {
      {true, false, all, VK_PRESENT_MODE_FIFO_KHR},
      {true, true, all, VK_PRESENT_MODE_FIFO_KHR},
      {false, false, all, VK_PRESENT_MODE_MAILBOX_KHR},
      {false, true, all, VK_PRESENT_MODE_IMMEDIATE_KHR},
      {false, true, fifoMailbox, VK_PRESENT_MODE_MAILBOX_KHR},
      {false, false, fifoImmediate, VK_PRESENT_MODE_IMMEDIATE_KHR},
      {false, true, fifo, VK_PRESENT_MODE_FIFO_KHR},
      {false, false, fifo, VK_PRESENT_MODE_FIFO_KHR},
      {false, false, {}, VK_PRESENT_MODE_FIFO_KHR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ps2gpu::ChoosePresentMode(c.vsync, c.vrr, c.offered), c.expected)
        << "vsync " << c.vsync << " vrr " << c.vrr << " offered " << c.offered.size();
  }
  EXPECT_STREQ(ps2gpu::PresentModeName(VK_PRESENT_MODE_FIFO_KHR), "FIFO");
  EXPECT_STREQ(ps2gpu::PresentModeName(VK_PRESENT_MODE_MAILBOX_KHR), "MAILBOX");
  // The name function knows FIFO and MAILBOX; FIFO_RELAXED stands here for the rest, which read as
  // IMMEDIATE.
  EXPECT_STREQ(ps2gpu::PresentModeName(VK_PRESENT_MODE_FIFO_RELAXED_KHR), "IMMEDIATE");
}

TEST(VulkanDisplayChoice, ImageCountIsOneAboveTheMinimumWithinTheMaximum) {
  struct Case {
    uint32_t minimum;
    uint32_t maximum;
    uint32_t expected;
  };
  // 4..5 gives 4 + 1 = 5, while 3..3 stays at 3 because the maximum wins. 1..8 gives 3, not 2:
  // where the maximum allows it, the count does not go below three.
  const Case cases[] = {{3, 3, 3}, {2, 0, 2}, {1, 0, 2}, {1, 8, 3},
                        {2, 8, 3}, {3, 0, 3}, {4, 5, 5}};
  for (const Case& c : cases) {
    VkSurfaceCapabilitiesKHR capabilities{};
    capabilities.minImageCount = c.minimum;
    capabilities.maxImageCount = c.maximum;
    EXPECT_EQ(ps2gpu::SwapchainImageCount(capabilities), c.expected)
        << c.minimum << ".." << c.maximum;
  }
}

TEST(VulkanDisplayChoice, HdrCandidatesInOrderAndTheSdrFallbacks) {
  const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR bgraOther{VK_FORMAT_B8G8R8A8_UNORM,
                                     VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};
  const VkSurfaceFormatKHR rgba{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR hdr10{VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                                 VK_COLOR_SPACE_HDR10_ST2084_EXT};
  const VkSurfaceFormatKHR scrgb{VK_FORMAT_R16G16B16A16_SFLOAT,
                                 VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
  const VkSurfaceFormatKHR halfPq{VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_HDR10_ST2084_EXT};
  const auto any = [](VkFormat) { return true; };
  // A surface may list a format that the device cannot use for drawing; this predicate plays that
  // device for the 10-bit format.
  const auto noTenBit = [](VkFormat f) { return f != VK_FORMAT_A2B10G10R10_UNORM_PACK32; };
  struct Case {
    const char* what;
    bool extension;
    bool wanted;
    std::vector<VkSurfaceFormatKHR> offered;
    std::function<bool(VkFormat)> usable;
    VkFormat format;
    VkColorSpaceKHR colorSpace;
    // Available and active are separate answers: with HDR not wanted a usable candidate still
    // counts as available, so a settings page could offer it while the swapchain stays in SDR.
    bool available;
    bool active;
    // The place in the fixed order of HDR candidates: 0 is 10-bit PQ, 1 is linear scRGB in half
    // floats, 2 is PQ in half floats. It is -1 whenever an SDR format was taken.
    int candidate;
  };
  // The first row lists HDR10 last and still gets it, so the candidates' order rules, not the
  // surface's. The SDR fallback takes B8G8R8A8 with sRGB, then B8G8R8A8 in another colour space
  // even over an sRGB R8G8B8A8, then the first format listed, and UNDEFINED for an empty list.
  const Case cases[] = {
      {"HDR10 first",
       true,
       true,
       {srgb, scrgb, hdr10},
       any,
       hdr10.format,
       hdr10.colorSpace,
       true,
       true,
       0},
      {"scRGB alone",
       true,
       true,
       {srgb, scrgb},
       any,
       scrgb.format,
       scrgb.colorSpace,
       true,
       true,
       1},
      {"16-bit PQ last",
       true,
       true,
       {halfPq, srgb},
       any,
       halfPq.format,
       halfPq.colorSpace,
       true,
       true,
       2},
      {"10-bit unusable",
       true,
       true,
       {hdr10, srgb},
       noTenBit,
       srgb.format,
       srgb.colorSpace,
       false,
       false,
       -1},
      {"not wanted",
       true,
       false,
       {hdr10, srgb},
       any,
       srgb.format,
       srgb.colorSpace,
       true,
       false,
       -1},
      {"no extension",
       false,
       true,
       {hdr10, srgb},
       any,
       srgb.format,
       srgb.colorSpace,
       false,
       false,
       -1},
      {"last B8G8R8A8",
       false,
       false,
       {rgba, bgraOther},
       any,
       bgraOther.format,
       bgraOther.colorSpace,
       false,
       false,
       -1},
      {"first listed", false, false, {rgba}, any, rgba.format, rgba.colorSpace, false, false, -1},
      {"none",
       false,
       false,
       {},
       any,
       VK_FORMAT_UNDEFINED,
       static_cast<VkColorSpaceKHR>(0),
       false,
       false,
       -1},
  };
  for (const Case& c : cases) {
    const ps2gpu::SurfaceFormatChoice choice =
        ps2gpu::ChooseSurfaceFormat(c.extension, c.wanted, c.offered, c.usable);
    EXPECT_EQ(choice.format, c.format) << c.what;
    EXPECT_EQ(choice.colorSpace, c.colorSpace) << c.what;
    EXPECT_EQ(choice.hdrAvailable, c.available) << c.what;
    EXPECT_EQ(choice.hdrActive, c.active) << c.what;
    EXPECT_EQ(choice.candidate, c.candidate) << c.what;
  }
  // These names go by candidate index, so a change in the candidates' order has to change the
  // names with it.
  EXPECT_STREQ(ps2gpu::HdrCandidateColorSpaceName(1), "scRGB linear");
  EXPECT_STREQ(ps2gpu::HdrCandidateFormatName(1), "RGBA16F");
  EXPECT_STREQ(ps2gpu::HdrCandidateColorSpaceName(2), "HDR10 PQ");
  EXPECT_STREQ(ps2gpu::HdrCandidateFormatName(0), "A2B10G10R10");
}

// Builds what the device scan would report for one GPU. A family of -1 means that no queue family
// can present, and an unusable device gets preference 0 without being rated.
ps2gpu::DisplayDeviceRecord Record(const char* name, VkPhysicalDeviceType type, bool usable = true,
                                   int family = 0, const char* reason = "") {
  VkPhysicalDeviceProperties properties{};
  // GpuPreference reads the name from the fixed-size Vulkan array, and snprintf cuts a name that
  // is too long and still ends it with a zero.
  std::snprintf(properties.deviceName, sizeof(properties.deviceName), "%s", name);
  properties.deviceType = type;
  ps2gpu::DisplayDeviceRecord record;
  record.name = name;
  record.usable = usable;
  record.reason = reason;
  record.family = family;
  record.preference = usable ? ps2gpu::GpuPreference(properties) : 0;
  return record;
}

TEST(VulkanDisplayChoice, DeviceChoiceOverRecords) {
  constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  struct Case {
    const char* what;
    const char* wanted;  // PS2HOST_GPU, null unset
    // A function and not a ready list, so Record, and GpuPreference in it, runs inside the loop
    // with this row's PS2HOST_GPU already in the environment.
    std::vector<ps2gpu::DisplayDeviceRecord> (*records)();
    int expected;
    const char* error;
  };
  // Only devices marked unusable are named in the error, each with its reason. One that is usable
  // but has no present family is left out, and if nothing else was found the message speaks of the
  // window instead.
  const Case cases[] = {
      {"a 1.0-only device", nullptr,
       [] {
         return std::vector{Record("Old GPU", kDiscrete, false, 0, "Vulkan 1.0.61, 1.1 needed")};
       },
       -1, "no Vulkan 1.1 GPU; passed over: Old GPU (Vulkan 1.0.61, 1.1 needed)"},
      {"discrete wins whatever the order", nullptr,
       [] {
         return std::vector{Record("Intel UHD", kIntegrated), Record("Radeon", kDiscrete)};
       },
       1, ""},
      {"a name match in any case wins", "uhd",
       [] {
         return std::vector{Record("Radeon", kDiscrete), Record("Intel UHD", kIntegrated)};
       },
       1, ""},
      {"ties keep the first", nullptr,
       [] {
         return std::vector{Record("GPU A", kDiscrete), Record("GPU B", kDiscrete)};
       },
       0, ""},
      {"no present family is neither chosen nor listed", nullptr,
       [] { return std::vector{Record("Headless", kDiscrete, true, -1)}; }, -1,
       "no Vulkan device can draw and present to the window"},
      {"two passed over", nullptr,
       [] {
         return std::vector{Record("A", kDiscrete, false, 0, "x"),
                            Record("B", kDiscrete, false, 0, "y"),
                            Record("C", kIntegrated, true, -1)};
       },
       -1, "no Vulkan 1.1 GPU; passed over: A (x), B (y)"},
  };
  for (const Case& c : cases) {
    // Has to stand before c.records() is called, and lasts until the end of the row, so one row's
    // wish does not reach the next.
    ScopedEnvironment wanted("PS2HOST_GPU", c.wanted);
    std::string error;
    EXPECT_EQ(ps2gpu::ChooseDisplayDevice(c.records(), &error), c.expected) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

// The display on lavapipe in a window of its own X server.
class VulkanDisplayTest : public VulkanWindowTest {
 protected:
  void TearDown() override {
    // The clock is static, shared by all displays of the process. Resetting it here also covers a
    // test that an ASSERT ended before its own reset.
    VulkanDisplay::SetClockForTesting(nullptr);
    VulkanWindowTest::TearDown();
  }

  // Shows a picture and returns the window's pixels as R, G, B, with the size in the two out
  // parameters. It uses EXPECT inside because gtest's ASSERT needs a function that returns void.
  std::vector<uint8_t> ShowAndCapture(VulkanDisplay& display, const std::vector<uint8_t>& bgra,
                                      uint32_t width, uint32_t height, int* outWidth,
                                      int* outHeight) {
    for (int i = 0; i < 3; ++i) {
      display.PumpEvents();
      EXPECT_TRUE(display.ShowPicture(bgra.data(), width, height));
    }
    display.ReadVideoImageForTesting();  // waits for the device
    return CaptureWindowRgb(server_.Name(), WindowId(display), outWidth, outHeight);
  }
};

TEST_F(VulkanDisplayTest, NameTiersPresentModesAndImageCountOnLavapipe) {
  struct Case {
    const char* legacy;
    const char* tier;
  };
  // The legacy switch steps down through the ways of drawing: unset takes the 1.3 road, 1 the
  // dynamic rendering extension and 2 classic render passes. All three are opened on the same
  // driver.
  const Case cases[] = {{nullptr, "Vulkan 1.3"},
                        {"1", "Vulkan 1.2 + dynamic rendering"},
                        {"2", "Vulkan 1.1+, render passes"}};
  for (const Case& c : cases) {
    ScopedEnvironment legacy("PS2HOST_VK_LEGACY", c.legacy);
    auto display = Open(320, 240);
    ASSERT_NE(display, nullptr);
    const std::string name = display->Name();
    // The version and driver number are lavapipe's own, so another Mesa release can fail this
    // comparison although the display works.
    const std::string ending = std::string("(Vulkan 1.3.230, driver 1; drawn with ") + c.tier + ")";
    // Must be an ASSERT: with a shorter name the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(name.size(), ending.size());
    EXPECT_EQ(name.substr(name.size() - ending.size()), ending) << name;
    EXPECT_EQ(name.rfind("llvmpipe", 0), 0u) << name;
    EXPECT_EQ(display->RequestedImageCount(), 3u);
    // What the choice table gives for a surface that offers MAILBOX when neither vsync nor VRR is
    // on.
    EXPECT_EQ(display->CurrentPresentMode(), VK_PRESENT_MODE_MAILBOX_KHR);
    ps2gpu::Gpu* gpu = display->Gpu();
    ASSERT_NE(gpu, nullptr);
    // Asking twice has to give the same object; the renderer and the display share one device
    // through it.
    EXPECT_EQ(display->Gpu(), gpu);
    EXPECT_EQ(gpu->Describe(), name);
  }
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  const std::vector<uint8_t> picture = PatternBgra(64, 48);
  // The setters only note the wish. The mode is read after a ShowPicture because that call is
  // where the swapchain is made again.
  display->SetVrr(true);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  EXPECT_EQ(display->CurrentPresentMode(), VK_PRESENT_MODE_IMMEDIATE_KHR);
  display->SetVsync(true);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  EXPECT_EQ(display->CurrentPresentMode(), VK_PRESENT_MODE_FIFO_KHR);
  // The count follows from the surface's limits and not from the present mode, so two changes of
  // mode leave it at three.
  EXPECT_EQ(display->RequestedImageCount(), 3u);
  EXPECT_EQ(display->SwapchainImageTotal(), 3u);
}

TEST(VulkanDisplayLoader, AMissingLoaderFailsWithoutAWindow) {
  // A server of the test's own, as this is a plain TEST: the window fixture's displays would need
  // the very loader that is taken away here.
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  // The function table belongs to the process. Once it is filled, the wrong library name would
  // prove nothing, so the test steps aside.
  if (vk.vkCreateInstance != nullptr) GTEST_SKIP() << "this process opened the loader before";
  ps2gpu::SetVulkanLoaderName("libvulkan-not-here.so.1");
  std::string error;
  auto display = ps2gpu::MakeVulkanDisplay("ks2 test", 320, 240, &error);
  // Put back before the first check, so that later tests in this process find the real loader
  // however the checks below turn out.
  ps2gpu::SetVulkanLoaderName("libvulkan.so.1");
  EXPECT_EQ(display, nullptr);
  // -3 is VK_ERROR_INITIALIZATION_FAILED, which volkInitialize returns when it cannot open the
  // library.
  EXPECT_EQ(error, "volkInitialize (is there a Vulkan driver?) failed (VkResult -3)");
  std::string windows;
  // The search goes by the title passed above. An empty list shows that the failure came before a
  // window was made or that the window was taken down again.
  RunTool({"xdotool", "search", "--name", "ks2 test"}, &windows);
  EXPECT_EQ(windows, "");
}

// At aspect 0 a picture as large as the window comes back pixel for pixel.
TEST_F(VulkanDisplayTest, PictureOfTheWindowsSizeComesBackExactly) {
  auto display = Open(640, 448);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  const std::vector<uint8_t> bgra = PatternBgra(640, 448);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> rgb = ShowAndCapture(*display, bgra, 640, 448, &width, &height);
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 448);
  ASSERT_EQ(rgb.size(), 640u * 448u * 3u);
  size_t differing = 0;
  for (size_t i = 0; i < 640u * 448u; ++i) {
    // The capture is R, G, B and the picture B, G, R, A, hence the crossed indices 0 and 2. Alpha
    // has no counterpart on the screen and is not compared.
    if (rgb[i * 3] != bgra[i * 4 + 2] || rgb[i * 3 + 1] != bgra[i * 4 + 1] ||
        rgb[i * 3 + 2] != bgra[i * 4]) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  const ps2gpu::PixelRect drawn = display->DrawnPicture();
  EXPECT_EQ(drawn.x, 0);
  EXPECT_EQ(drawn.width, 640);
  EXPECT_EQ(drawn.height, 448);
  // Nothing to show: true, nothing drawn.
  EXPECT_TRUE(display->ShowPicture(bgra.data(), 0, 0));
}

// Differences in code values, 0 to 255, over all three channels of the compared area.
struct Difference {
  double mean = 0;
  int largest = 0;
};
// Compares the width x height area of a that starts at (ax, ay) with the top left corner of b.
// Both are tightly packed three-byte pixels; the area must lie inside both and must not be empty,
// as nothing here checks the bounds and the mean divides by its size.
Difference Compare(const std::vector<uint8_t>& a, int aWidth, int ax, int ay,
                   const std::vector<uint8_t>& b, int bWidth, int width, int height) {
  Difference d;
  uint64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) {
        // The bytes are promoted to int before the subtraction, so 10 - 20 is -10 and not a
        // wrapped 246.
        const int delta =
            std::abs(a[((ay + y) * aWidth + ax + x) * 3 + k] - b[(y * bWidth + x) * 3 + k]);
        sum += static_cast<uint64_t>(delta);
        d.largest = std::max(d.largest, delta);
      }
    }
  }
  d.mean = static_cast<double>(sum) / (static_cast<double>(width) * height * 3);
  return d;
}

// At 4/3 in 1280 x 896 the picture is 1195 wide at x 42 between black bars, close to ImageMagick's
// Triangle resize and to what the SDL display shows.
TEST_F(VulkanDisplayTest, FourThirdsLetterboxMatchesImageMagickAndTheSdlDisplay) {
  // A smooth picture on purpose: where neighbours are close, small differences between two
  // bilinear filters stay small, while a shift or a wrong scale still adds up over the ramps.
  std::vector<uint8_t> bgra(640 * 448 * 4);
  std::vector<uint8_t> rgb(640 * 448 * 3);
  for (int y = 0; y < 448; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t r = static_cast<uint8_t>(x * 255 / 639);
      const uint8_t g = static_cast<uint8_t>(y * 255 / 447);
      // Stays between 28 and 228, so the cast to a byte cannot overflow.
      const uint8_t b = static_cast<uint8_t>(128 + 100 * std::sin(x / 40.0) * std::cos(y / 30.0));
      uint8_t* p = &bgra[(y * 640 + x) * 4];
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      uint8_t* q = &rgb[(y * 640 + x) * 3];
      q[0] = r, q[1] = g, q[2] = b;
    }
  }
  int width = 0;
  int height = 0;
  std::vector<uint8_t> shot;
  {
    // The block ends this display and its window before the SDL display opens one of the same size
    // in the same X server.
    auto display = Open(1280, 896);
    ASSERT_NE(display, nullptr);
    display->SetAspect(4.0f / 3.0f);
    shot = ShowAndCapture(*display, bgra, 640, 448, &width, &height);
    const ps2gpu::PixelRect drawn = display->DrawnPicture();
    // 896 * 4 / 3 is 1194.67, rounded to 1195. The bars share 1280 - 1195 = 85 pixels; half of
    // that is 42.5, of which the whole part is the left edge.
    EXPECT_EQ(drawn.x, 42);
    EXPECT_EQ(drawn.width, 1195);
    EXPECT_EQ(drawn.height, 896);
  }
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 896);
  for (int y = 0; y < 896; y += 7) {
    // 41 is the last column of the left bar and 1237 = 42 + 1195 the first of the right one, so a
    // picture one pixel too wide on either side is caught.
    for (int x : {0, 20, 41, 1237, 1260, 1279}) {
      const uint8_t* p = &shot[(y * 1280 + x) * 3];
      ASSERT_EQ(p[0] + p[1] + p[2], 0) << "bar pixel " << x << "," << y;
    }
  }
  const std::string source = TempPath("letterbox_source.rgb");
  const std::string resized = TempPath("letterbox_resized.rgb");
  WriteFile(source, rgb);
  // The exclamation mark makes convert take 1195x896 as it is; without it the tool would keep the
  // source's proportions and give another size.
  ASSERT_EQ(RunTool({"convert", "-size", "640x448", "-depth", "8", "rgb:" + source, "-filter",
                     "Triangle", "-resize", "1195x896!", "-depth", "8", "rgb:" + resized}),
            0);
  const std::vector<uint8_t> reference = ReadFile(resized);
  // Checked before the rows are copied below, which index into the file's bytes without a test of
  // their own.
  ASSERT_EQ(reference.size(), 1195u * 896u * 3u);
  // Two pixels are left out on every side, 1195 - 4 by 896 - 4, because filters may treat the
  // picture's border differently.
  std::vector<uint8_t> inner(1191 * 892 * 3);
  for (int y = 0; y < 892; ++y) {
    std::copy_n(&reference[((y + 2) * 1195 + 2) * 3], 1191 * 3, &inner[y * 1191 * 3]);
  }
  // 44 is the picture's left edge 42 plus the two pixels left out, and row 2 likewise. The mean
  // catches a general shift in tone or place, the largest value a single bad row or column.
  const Difference inside = Compare(shot, 1280, 44, 2, inner, 1191, 1191, 892);
  EXPECT_LT(inside.mean, 1.5);
  EXPECT_LE(inside.largest, 12);

  // The SDL display's software renderer, same picture, same window.
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  std::string error;
  auto sdl = ps2gpu::MakeSdlDisplay("ks2 sdl", 1280, 896, &error);
  ASSERT_NE(sdl, nullptr) << error;
  sdl->SetAspect(4.0f / 3.0f);
  for (int i = 0; i < 3; ++i) {
    sdl->PumpEvents();
    ASSERT_TRUE(sdl->ShowPicture(bgra.data(), 640, 448));
  }
  // MakeSdlDisplay returns the general interface; the cast is right only as long as what it makes
  // is an SdlWindowDisplay.
  auto* sdlWindow = static_cast<ps2gpu::SdlWindowDisplay*>(sdl.get());
  ps2host::platform::NativeWindow native;
  ASSERT_TRUE(ps2host::platform::NativeWindowOf(sdlWindow->Window(), &native));
  int sdlWidth = 0;
  int sdlHeight = 0;
  const std::vector<uint8_t> sdlShot = CaptureWindowRgb(
      server_.Name(), static_cast<unsigned long>(native.window), &sdlWidth, &sdlHeight);
  // Equal sizes mean that the fixed row length of 1280 used below fits this capture too.
  ASSERT_EQ(sdlShot.size(), shot.size());
  std::vector<uint8_t> sdlInner(1191 * 892 * 3);
  for (int y = 0; y < 892; ++y) {
    // Cut from a whole window capture, so the rows are 1280 pixels apart and the start includes
    // the left bar, unlike the ImageMagick picture, which has no bars.
    std::copy_n(&sdlShot[((y + 2) * 1280 + 44) * 3], 1191 * 3, &sdlInner[y * 1191 * 3]);
  }
  const Difference againstSdl = Compare(shot, 1280, 44, 2, sdlInner, 1191, 1191, 892);
  EXPECT_LT(againstSdl.mean, 1.5);
  EXPECT_LE(againstSdl.largest, 12);
}

// A movie frame: its three planes as ffmpeg wrote them.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
  // Rounded up, so an odd size keeps a chroma sample for its last column and row: 721 x 481 has
  // planes of 361 x 241.
  uint32_t ChromaWidth() const { return (width + 1) / 2; }
  uint32_t ChromaHeight() const { return (height + 1) / 2; }
  const uint8_t* Y() const { return bytes.data(); }
  // The planes follow one another without padding. A 5 x 3 frame has 15 luma bytes, then Cb from
  // byte 15 and Cr from byte 21, six bytes each, 27 in all.
  const uint8_t* Cb() const { return bytes.data() + static_cast<size_t>(width) * height; }
  const uint8_t* Cr() const { return Cb() + static_cast<size_t>(ChromaWidth()) * ChromaHeight(); }
};

// ffmpeg's moving test picture scaled to the size asked for. The size is part of the file name, so
// frames of different sizes do not overwrite each other. If the tool fails the checks here only
// record it, and the caller stops on an empty frame.
Frame TestFrame(uint32_t width, uint32_t height) {
  Frame frame{width, height, {}};
  const std::string path =
      TempPath("frame_" + std::to_string(width) + "x" + std::to_string(height) + ".yuv");
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  EXPECT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=720x480:rate=1", "-vf", "scale=" + size, "-frames:v", "1",
                     "-pix_fmt", "yuv420p", "-f", "rawvideo", path}),
            0);
  frame.bytes = ReadFile(path);
  EXPECT_EQ(frame.bytes.size(),
            static_cast<size_t>(width) * height + 2u * frame.ChromaWidth() * frame.ChromaHeight());
  return frame;
}

// Chroma 128 is the neutral value that the conversion subtracts, so the result is a grey that
// depends on luma alone.
Frame FlatFrame(uint32_t width, uint32_t height, uint8_t luma) {
  Frame frame{width, height, {}};
  frame.bytes.assign(static_cast<size_t>(width) * height, luma);
  // Resize keeps the luma bytes already there and fills only the added ones, both chroma planes at
  // once, with 128.
  frame.bytes.resize(frame.bytes.size() + 2u * frame.ChromaWidth() * frame.ChromaHeight(), 128);
  return frame;
}

// The conversion's equations in double precision, with the sampler's bilinear chroma (clamped at
// the edges) or the nearest texel.
std::vector<uint8_t> ReferenceRgba(const Frame& frame, bool nearest) {
  // Works out every pixel on the CPU as R, G, B, A, the byte order of the image that the display
  // reads back. It has to follow the shader step by step: a change of coefficient or sample
  // position there needs the same change here.
  const uint32_t w = frame.width;
  const uint32_t h = frame.height;
  const int cw = static_cast<int>(frame.ChromaWidth());
  const int ch = static_cast<int>(frame.ChromaHeight());
  auto chroma = [&](const uint8_t* plane, uint32_t x, uint32_t y) -> double {
    // Nearest takes the one sample shared by a 2 x 2 block: luma columns 6 and 7 both read chroma
    // column 3.
    if (nearest) return plane[(y / 2) * cw + x / 2];
    // The pixel's centre is carried over to the chroma plane by the ratio of the sizes. For width
    // 720, x 0 gives 0.5 / 720 * 360 - 0.5 = -0.25, between columns -1 and 0. For 721 the ratio is
    // 361 / 721, slightly more than a half, so dividing by two would drift along the row.
    const double u = (x + 0.5) / w * cw - 0.5;
    const double v = (y + 0.5) / h * ch - 0.5;
    // Floor and not a plain cast, which would round -0.25 up to 0 and leave a negative weight.
    const int u0 = static_cast<int>(std::floor(u));
    const int v0 = static_cast<int>(std::floor(v));
    const double fu = u - u0;
    const double fv = v - v0;
    auto at = [&](int i, int j) {
      // Column -1 reads column 0 and the one past the end reads the last, the same as a
      // clamp-to-edge sampler.
      return static_cast<double>(plane[std::clamp(j, 0, ch - 1) * cw + std::clamp(i, 0, cw - 1)]);
    };
    return (at(u0, v0) * (1 - fu) + at(u0 + 1, v0) * fu) * (1 - fv) +
           (at(u0, v0 + 1) * (1 - fu) + at(u0 + 1, v0 + 1) * fu) * fv;
  };
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Luma below 16 counts as black. 235 gives 219 * 1.1640625 = 254.93, which rounds to 255, so
      // the flat frames of 16 and 235 must come out as full black and full white.
      const double luma = std::max(0.0, frame.Y()[y * w + x] - 16.0) * 1.1640625;
      const double cb = chroma(frame.Cb(), x, y) - 128;
      const double cr = chroma(frame.Cr(), x, y) - 128;
      // Red takes Cr only, blue Cb only, and green loses a part of both.
      const double rgb[3] = {luma + 1.59375 * cr, luma - 0.8125 * cr - 0.390625 * cb,
                             luma + 2.015625 * cb};
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      for (int k = 0; k < 3; ++k) {
        // Clamped before the rounding because saturated colours leave the range: luma 255 alone
        // gives 278, which a byte would wrap to 22.
        p[k] = static_cast<uint8_t>(std::lround(std::clamp(rgb[k] / 255, 0.0, 1.0) * 255));
      }
      p[3] = 255;
    }
  }
  return rgba;
}

// The largest gap in the first three bytes of any pixel. The strides let a four-byte read-back be
// held against a three-byte capture, but both must start with red, and both must hold `pixels`
// pixels.
int LargestDifference(const std::vector<uint8_t>& a, size_t aStride, const std::vector<uint8_t>& b,
                      size_t bStride, size_t pixels) {
  int largest = 0;
  for (size_t i = 0; i < pixels; ++i) {
    for (size_t k = 0; k < 3; ++k) {
      largest = std::max(largest, std::abs(a[i * aStride + k] - b[i * bStride + k]));
    }
  }
  return largest;
}

// Each frame size in both chroma modes: the converted image equals the equations within one code
// value, read back and on the screen at 1:1; ffmpeg's own BT.601 conversion agrees within a few.
TEST_F(VulkanDisplayTest, MovieFramesFollowTheConversionsEquations) {
  struct Case {
    uint32_t width;
    uint32_t height;
    int flat;  // -1: ffmpeg's testsrc2, else a flat Y with neutral chroma
  };
  // The odd sizes test the rounded-up chroma planes, 5 x 3 with a plane of only 3 x 2 samples. The
  // two flat frames test the ends of the luma range.
  const Case cases[] = {
      {720, 480, -1}, {721, 481, -1}, {5, 3, -1}, {720, 480, 16}, {720, 480, 235}};
  for (const Case& c : cases) {
    const Frame frame = c.flat < 0 ? TestFrame(c.width, c.height)
                                   : FlatFrame(c.width, c.height, static_cast<uint8_t>(c.flat));
    ASSERT_FALSE(frame.bytes.empty());
    auto display = Open(static_cast<int>(c.width), static_cast<int>(c.height));
    ASSERT_NE(display, nullptr);
    display->SetAspect(0);
    // The capture can be compared pixel by pixel only if the window has the frame's size;
    // otherwise the frame is scaled and just the read-back counts.
    const bool screenMatches =
        display->ExtentWidth() == c.width && display->ExtentHeight() == c.height;
    // A window system may not make a window as small as 5 x 3; the larger ones are 1:1.
    if (c.width >= 16) {
      EXPECT_TRUE(screenMatches) << display->ExtentWidth();
    }
    // Both modes run on the same display, so the change from bilinear to nearest has to take
    // effect without new objects being asked for.
    for (const bool nearest : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " flat " +
                   std::to_string(c.flat) + (nearest ? " nearest" : " bilinear"));
      for (int i = 0; i < 2; ++i) {
        display->PumpEvents();
        ASSERT_TRUE(display->ShowVideoFrame(frame.Y(), static_cast<int>(c.width), frame.Cb(),
                                            frame.Cr(), static_cast<int>(frame.ChromaWidth()),
                                            c.width, c.height, nearest));
      }
      const std::vector<uint8_t> reference = ReferenceRgba(frame, nearest);
      const std::vector<uint8_t> back = display->ReadVideoImageForTesting();
      // Stops here if the image has another size, since the comparison below indexes both arrays
      // with the same pixel count.
      ASSERT_EQ(back.size(), reference.size());
      const size_t pixels = static_cast<size_t>(c.width) * c.height;
      // A sampler filters in its own fixed point: lavapipe's bilinear chroma is up to a code off,
      // which blue's 2.016 gain doubles.
      const int tolerance = nearest ? 1 : 3;
      EXPECT_LE(LargestDifference(back, 4, reference, 4, pixels), tolerance);
      if (c.flat == 16) {
        EXPECT_EQ(back[0] + back[1] + back[2], 0);
      }
      if (c.flat == 235) {
        EXPECT_EQ(back[0], 255);
      }
      // Only leaves this chroma mode; the checks for frames that cannot be drawn, after the loop,
      // still run.
      if (!screenMatches) continue;
      int width = 0;
      int height = 0;
      const std::vector<uint8_t> shot =
          CaptureWindowRgb(server_.Name(), WindowId(*display), &width, &height);
      ASSERT_EQ(shot.size(), pixels * 3);
      EXPECT_LE(LargestDifference(shot, 3, reference, 4, pixels), tolerance);
      // ffmpeg is asked for bilinear chroma, so only that mode can be compared with it. A flat
      // frame would add nothing to the exact checks above.
      if (c.flat >= 0 || nearest || c.width < 16) continue;
      // ffmpeg's BT.601 video-range conversion with bilinear chroma.
      const std::string in = TempPath("ffmpeg_in.yuv");
      const std::string out = TempPath("ffmpeg_out.rgb");
      WriteFile(in, frame.bytes);
      ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                         "-s", std::to_string(c.width) + "x" + std::to_string(c.height), "-i", in,
                         "-sws_flags", "bilinear+accurate_rnd+full_chroma_int", "-pix_fmt", "rgb24",
                         "-f", "rawvideo", out}),
                0);
      const std::vector<uint8_t> theirs = ReadFile(out);
      ASSERT_EQ(theirs.size(), pixels * 3);
      // The mean and not the largest gap: ffmpeg uses its own coefficients and rounding, so single
      // pixels at hard colour edges may differ by more.
      uint64_t sum = 0;
      for (size_t i = 0; i < pixels; ++i) {
        for (size_t k = 0; k < 3; ++k) sum += std::abs(back[i * 4 + k] - theirs[i * 3 + k]);
      }
      EXPECT_LT(static_cast<double>(sum) / static_cast<double>(pixels * 3), 3.0);
    }
    // Once is enough for the refusals, on the generated 720 x 480 frame whose sizes the literals
    // below repeat.
    if (c.width == 720 && c.flat < 0) {
      // Not drawable: the inverse of the closed flag, nothing drawn.
      EXPECT_TRUE(display->ShowVideoFrame(frame.Y(), 1, frame.Cb(), frame.Cr(), 1, 1, 480, false));
      EXPECT_TRUE(
          display->ShowVideoFrame(frame.Y(), 720, nullptr, frame.Cr(), 360, 720, 480, false));
      // Rows shorter than the frame would read the planes past their ends: dropped.
      for (const auto& [yPitch, chromaPitch] :
           {std::pair{719, 360}, std::pair{720, 359}, std::pair{-720, 360}}) {
        EXPECT_TRUE(display->ShowVideoFrame(frame.Y(), yPitch, frame.Cb(), frame.Cr(), chromaPitch,
                                            720, 480, false))
            << yPitch << " " << chromaPitch;
      }
    }
  }
}

// Results injected through the function table.
std::atomic<int> failAcquires{0};
// Filled in SetUp. While it is null nothing has been put in the table yet, which is how TearDown
// knows whether there is something to restore.
PFN_vkAcquireNextImageKHR realAcquire = nullptr;
VkResult VKAPI_CALL FailingAcquire(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout,
                                   VkSemaphore semaphore, VkFence fence, uint32_t* index) {
  // A countdown: each call that fails uses one up, and at zero the real function answers again.
  // Test and read are two steps, which is enough as long as one thread at a time acquires.
  if (failAcquires.load() > 0) {
    failAcquires.fetch_sub(1);
    // VK_TIMEOUT is the 2 in the messages' \"result 2\". It is a success code in Vulkan, so it
    // does not count as a broken device.
    return VK_TIMEOUT;
  }
  return realAcquire(device, swapchain, timeout, semaphore, fence, index);
}

std::atomic<int> failImages{0};
// Counts the attempts, failed ones too. Swapchain images are made by the driver and do not pass
// through vkCreateImage, so they are not in it.
std::atomic<int> imagesMade{0};
PFN_vkCreateImage realCreateImage = nullptr;
VkResult VKAPI_CALL FailingCreateImage(VkDevice device, const VkImageCreateInfo* info,
                                       const VkAllocationCallbacks* allocator, VkImage* image) {
  imagesMade.fetch_add(1);
  if (failImages.load() > 0) {
    failImages.fetch_sub(1);
    // The -2 that the tests look for in the reported line.
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return realCreateImage(device, info, allocator, image);
}

std::atomic<int> failMaps{0};
PFN_vkMapMemory realMapMemory = nullptr;
VkResult VKAPI_CALL FailingMapMemory(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset,
                                     VkDeviceSize size, VkMemoryMapFlags flags, void** data) {
  if (failMaps.load() > 0) {
    failMaps.fetch_sub(1);
    // The -5 in the reported line.
    return VK_ERROR_MEMORY_MAP_FAILED;
  }
  return realMapMemory(device, memory, offset, size, flags, data);
}

std::atomic<bool> boundedWaitsTimeOut{false};
PFN_vkWaitForFences realWaitForFences = nullptr;
VkResult VKAPI_CALL BoundableWaitForFences(VkDevice device, uint32_t count, const VkFence* fences,
                                           VkBool32 all, uint64_t timeout) {
  // Only waits of exactly 25 ms are made to fail; waits with another bound go to the driver. If
  // the display's limit changes, this number must change too, or the test no longer reaches the
  // road it is about.
  if (boundedWaitsTimeOut.load() && timeout == 25000000) return VK_TIMEOUT;
  return realWaitForFences(device, count, fences, all, timeout);
}

std::atomic<bool> zeroExtent{false};
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR realCapabilities = nullptr;
VkResult VKAPI_CALL ZeroableCapabilities(VkPhysicalDevice device, VkSurfaceKHR surface,
                                         VkSurfaceCapabilitiesKHR* capabilities) {
  const VkResult result = realCapabilities(device, surface, capabilities);
  // Overwrites the size after the real call, so the image counts, transforms and usage stay as the
  // driver gave them.
  if (zeroExtent.load()) capabilities->currentExtent = {0, 0};
  return result;
}

// Opens one display and puts the failing functions above in its way. Each passes calls through
// until its counter or flag is set, so a test that sets none runs on the plain driver.
class VulkanFrameRoadTest : public VulkanDisplayTest {
 protected:
  void SetUp() override {
    VulkanDisplayTest::SetUp();
    // Opened first: loading Vulkan fills the function table. Pointers saved earlier could be null,
    // and the load would write over the replacements.
    display_ = Open(320, 240);
    ASSERT_NE(display_, nullptr);
    realAcquire = vk.vkAcquireNextImageKHR;
    realCreateImage = vk.vkCreateImage;
    realCapabilities = vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    realMapMemory = vk.vkMapMemory;
    vk.vkMapMemory = FailingMapMemory;
    realWaitForFences = vk.vkWaitForFences;
    vk.vkWaitForFences = BoundableWaitForFences;
    vk.vkAcquireNextImageKHR = FailingAcquire;
    vk.vkCreateImage = FailingCreateImage;
    vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = ZeroableCapabilities;
  }
  void TearDown() override {
    // Skipped if SetUp stopped before it saved anything; writing null into the table would break
    // every later test of the process.
    if (realAcquire != nullptr) {
      vk.vkAcquireNextImageKHR = realAcquire;
      vk.vkCreateImage = realCreateImage;
      vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = realCapabilities;
      vk.vkMapMemory = realMapMemory;
      vk.vkWaitForFences = realWaitForFences;
    }
    // The counters and flags are cleared before the display goes, so its own waits and calls
    // during the teardown are not made to fail.
    boundedWaitsTimeOut.store(false);
    failMaps.store(0);
    failAcquires.store(0);
    failImages.store(0);
    zeroExtent.store(false);
    // Destroyed before the base class takes down what the window stands on.
    display_.reset();
    VulkanDisplayTest::TearDown();
  }
  // 64 x 48 differs from the window's 320 x 240 and from the 80 x 60 and movie sizes of the tests,
  // so a change of size between calls makes new objects.
  bool Show() { return display_->ShowPicture(picture_.data(), 64, 48); }

  std::unique_ptr<VulkanDisplay> display_;
  std::vector<uint8_t> picture_ = PatternBgra(64, 48);
};

TEST_F(VulkanFrameRoadTest, ThirtyFailedAcquiresAreReportedOnceAndTheirEndToo) {
  ASSERT_TRUE(Show());
  // One more than the 30 that bring the message, to show that the 31st miss does not repeat it.
  failAcquires.store(31);
  testing::internal::CaptureStderr();
  // A picture that could not be shown still returns true: to the caller that means carry on, not
  // that the pixels arrived.
  for (int i = 0; i < 31; ++i) EXPECT_TRUE(Show());
  const std::string missed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(display_->AcquireMisses(), 31u);
  const std::string line =
      "[display] 30 pictures not shown one after another: no image of the swapchain's (result 2, "
      "MAILBOX, 320x240)\n";
  EXPECT_EQ(missed, line);
  testing::internal::CaptureStderr();
  // The first picture that gets through reports the end with the full count of 31; the second must
  // stay silent, since the count starts again at zero.
  EXPECT_TRUE(Show());
  EXPECT_TRUE(Show());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[display] pictures shown again (31 not)\n");
}

// A movie frame whose objects cannot be made closes its frame: the next pictures go at once and
// the device is not counted as lost; later movie frames go to ShowPicture's road (false).
TEST_F(VulkanFrameRoadTest, FailedVideoObjectsLeaveNoSlotBehind) {
  const Frame frame = FlatFrame(64, 48, 128);
  // Makes the objects for 64 x 48 successfully. The larger frame after it then has to make new
  // ones, which is where the single failure strikes.
  ASSERT_TRUE(display_->ShowVideoFrame(frame.Y(), 64, frame.Cb(), frame.Cr(), 32, 64, 48, false));
  const Frame larger = FlatFrame(96, 64, 128);
  failImages.store(1);
  testing::internal::CaptureStderr();
  // False tells the caller that the movie road is closed, unlike a skipped picture, which returns
  // true.
  EXPECT_FALSE(
      display_->ShowVideoFrame(larger.Y(), 96, larger.Cb(), larger.Cr(), 48, 96, 64, false));
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("[display] vkCreateImage (video YUV) failed (VkResult -2)"),
            std::string::npos)
      << reported;
  const auto start = std::chrono::steady_clock::now();
  // Twice the three command slots of the display. If the failed frame had kept its slot open, one
  // of these calls would come round to it and wait for a fence that nobody signals, and the time
  // limit below would be passed.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Show());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(ps2gpu::DeviceLost());
  // The countdown is used up, so image creation would work again. False shows that the display
  // remembers the failure instead of trying at every frame.
  EXPECT_FALSE(
      display_->ShowVideoFrame(larger.Y(), 96, larger.Cb(), larger.Cr(), 48, 96, 64, false));
  EXPECT_TRUE(Show());
}

// The same for the picture's own objects, and for a window without a size (Xvfb cannot minimise):
// nothing is shown until the size comes back, and then a new swapchain is made.
TEST_F(VulkanFrameRoadTest, FailedPictureObjectsAndAZeroExtent) {
  ASSERT_TRUE(Show());
  failImages.store(1);
  const std::vector<uint8_t> other = PatternBgra(80, 60);
  testing::internal::CaptureStderr();
  // The change from 64 x 48 to 80 x 60 makes ShowPicture build its objects anew and so meet the
  // failure.
  EXPECT_FALSE(display_->ShowPicture(other.data(), 80, 60));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vkCreateImage failed (VkResult -2)"),
            std::string::npos);
  // Pictures have no other road to fall back on, so here, unlike for movie frames, the objects are
  // tried again at the next call and it succeeds.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(display_->ShowPicture(other.data(), 80, 60));
  EXPECT_FALSE(ps2gpu::DeviceLost());
  // A staging buffer that cannot be mapped: the same.
  failMaps.store(1);
  testing::internal::CaptureStderr();
  // Back to 64 x 48, so a new staging buffer is needed and its mapping fails.
  EXPECT_FALSE(Show());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vkMapMemory failed (VkResult -5)"),
            std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Show());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(ps2gpu::DeviceLost());

  const VkSwapchainKHR before = display_->Swapchain();
  zeroExtent.store(true);
  // Without this mark the display would go on with the swapchain it has and never ask for the
  // surface's size.
  display_->MarkResized();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Show());
  // The mark has to stay set while the size is zero, or the display would not make a swapchain
  // once the size returns.
  EXPECT_TRUE(display_->Resized());
  EXPECT_EQ(display_->Swapchain(), before);
  zeroExtent.store(false);
  EXPECT_TRUE(Show());
  EXPECT_FALSE(display_->Resized());
  // The old swapchain still exists while its successor is made from it, so the two handles cannot
  // be the same by reuse.
  EXPECT_NE(display_->Swapchain(), before);
  EXPECT_EQ(display_->ExtentWidth(), 320u);
}

// A resize hands the old swapchain to the new one; a vsync change destroys it first.
TEST_F(VulkanFrameRoadTest, AResizeHandsTheSwapchainOverAndVsyncRemakesIt) {
  ASSERT_TRUE(Show());
  const std::string id = std::to_string(WindowId(*display_));
  // With --sync xdotool waits for the new size, but the display learns of it only when it pumps
  // the event, hence the loop.
  ASSERT_EQ(RunTool({"xdotool", "windowsize", "--sync", id, "400", "300"}), 0);
  // At most 50 rounds of 20 ms, one second, then the ASSERT below reports that no resize arrived.
  for (int i = 0; i < 50 && !display_->Resized(); ++i) {
    display_->PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(display_->Resized());
  ASSERT_TRUE(Show());
  EXPECT_EQ(display_->ExtentWidth(), 400u);
  EXPECT_EQ(display_->ExtentHeight(), 300u);
  // Still zero after a resize: the old swapchain was passed to the new one and destroyed
  // afterwards.
  EXPECT_EQ(display_->SwapchainsDestroyedFirst(), 0u);
  display_->SetVsync(true);
  // A change of vsync uses the same mark as a resize, so the swapchain is remade at the next
  // picture and not inside the setter.
  EXPECT_TRUE(display_->Resized());
  ASSERT_TRUE(Show());
  EXPECT_EQ(display_->SwapchainsDestroyedFirst(), 1u);
  // The same value again must not mark anything, or a host that sets it at every frame would
  // remake the swapchain each time.
  display_->SetVsync(true);
  EXPECT_FALSE(display_->Resized());
  // VRR while vsync is on changes nothing.
  display_->SetVrr(true);
  EXPECT_FALSE(display_->Resized());
}

// Time stands still until a test adds to it, so the intervals measured are exact and do not depend
// on the machine.
std::atomic<uint64_t> fakeNow{0};
uint64_t FakeClock() { return fakeNow.load(); }

// PS2HOST_HITCH is read once per process, at its first present with one before it: the test
// expects to run in a process of its own, as ctest runs every test.
TEST_F(VulkanFrameRoadTest, StatisticsRateAndTheHitchLineOnAnInjectedClock) {
  // Set but empty, which is enough to switch the line on. It stands before the first Show, as the
  // value is kept once it has been read.
  ScopedEnvironment hitch("PS2HOST_HITCH", "");
  fakeNow.store(1000000000);
  VulkanDisplay::SetClockForTesting(FakeClock);
  std::vector<uint64_t> refreshes;
  display_->SetRefreshListener([&](uint64_t ns) { refreshes.push_back(ns); });
  ASSERT_TRUE(Show());
  // One present has no interval yet, so both the rate and the count of intervals are zero.
  EXPECT_EQ(display_->PresentsPerSecond(), 0.0);
  EXPECT_EQ(display_->TakePresentStats().presents, 0u);
  testing::internal::CaptureStderr();
  // Every 10 ms, then one 30 ms gap.
  for (int i = 0; i < 60; ++i) {
    fakeNow.fetch_add(10000000);
    ASSERT_TRUE(Show());
  }
  fakeNow.fetch_add(30000000);
  ASSERT_TRUE(Show());
  // Only the 30 ms gap is reported; the sixty gaps of 10 ms pass in silence.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[hitch] present: 30.0 ms since the last\n");
  // The listener hears every present, the first included: 1 + 60 + 1. Its last argument is the
  // clock's value at that present.
  EXPECT_EQ(refreshes.size(), 62u);
  EXPECT_EQ(refreshes.back(), fakeNow.load());
  // 61 intervals in 630 ms would be 96.8 a second, outside this tolerance, so the rate must not be
  // a plain mean that the one long gap pulls down.
  EXPECT_NEAR(display_->PresentsPerSecond(), 100.0, 1.0);
  const ps2gpu::PresentStats stats = display_->TakePresentStats();
  // The statistics count intervals and not pictures, one fewer than the 62 presents.
  EXPECT_EQ(stats.presents, 61u);
  EXPECT_NEAR(stats.meanIntervalMs, 630.0 / 61, 1e-6);
  EXPECT_NEAR(stats.longestIntervalMs, 30.0, 1e-9);
  // With 60 intervals of 10 ms and one of 30 the deviation is about 2.5 ms; 2.0 leaves room for
  // either way of dividing, by n or n - 1.
  EXPECT_GT(stats.standardDeviationMs, 2.0);
  // Taking the statistics empties them, so two readers would each see only a part.
  EXPECT_EQ(display_->TakePresentStats().presents, 0u);
}

TEST_F(VulkanFrameRoadTest, HdrOnLavapipeStaysInSdrAndSaysSoOnce) {
  testing::internal::CaptureStderr();
  // Values outside the allowed range on purpose, a peak too high and a paper white too low, to be
  // read back below.
  display_->SetHdr({true, 20000, 50});
  ASSERT_TRUE(Show());
  // Forces a second swapchain and with it a second choice of format, which could repeat the
  // message.
  display_->SetVsync(true);
  ASSERT_TRUE(Show());
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string line =
      "[display] HDR requested, but the display offers no HDR surface format; staying in SDR\n";
  ASSERT_NE(said.find(line), std::string::npos) << said;
  // The first and the last place of the line are the same, so it was printed once.
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;
  EXPECT_FALSE(display_->HdrActive());
  EXPECT_FALSE(display_->HdrAvailable());
  const ps2gpu::HdrSettings stored = display_->Hdr();
  // The wish stays on although HDR is not active. The peak comes back cut to 10000 and the paper
  // white raised to 80.
  EXPECT_TRUE(stored.on);
  EXPECT_EQ(stored.peakNits, 10000);
  EXPECT_EQ(stored.paperWhiteNits, 80);
  display_->SetHdr({true, std::nanf(""), 300});
  // A comparison with NaN is false, so a plain clamp would let it through; the default of 1000
  // takes its place.
  EXPECT_EQ(display_->Hdr().peakNits, 1000);
}

// A GPU image of the renderer's, on the display's own device, shown in place and handed back in
// its layout.
TEST_F(VulkanDisplayTest, PresentImageShowsTheRenderersImageInPlace) {
  auto display = Open(640, 448);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  // The cast gives access to the raw device. The display owns it, so what the test makes on it
  // must be destroyed before the display goes out of scope at the end.
  auto* gpu = static_cast<ps2gpu::VulkanGpu*>(display->Gpu());
  ASSERT_NE(gpu, nullptr);
  const VkDevice device = gpu->device;
  auto imageInfo = ps2gpu::VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  imageInfo.imageType = VK_IMAGE_TYPE_2D;
  imageInfo.format = VK_FORMAT_B8G8R8A8_UNORM;
  imageInfo.extent = {640, 448, 1};
  imageInfo.mipLevels = imageInfo.arrayLayers = 1;
  imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
  // Transfer usage only. PresentImage therefore has to read the image by a copy or blit; sampling
  // it would be an error under the validation layer.
  imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VkImage image = VK_NULL_HANDLE;
  ASSERT_EQ(vk.vkCreateImage(device, &imageInfo, nullptr, &image), VK_SUCCESS);
  VkMemoryRequirements requirements;
  vk.vkGetImageMemoryRequirements(device, image, &requirements);
  auto allocation = ps2gpu::VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocation.allocationSize = requirements.size;
  allocation.memoryTypeIndex = static_cast<uint32_t>(
      gpu->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
  VkDeviceMemory imageMemory = VK_NULL_HANDLE;
  ASSERT_EQ(vk.vkAllocateMemory(device, &allocation, nullptr, &imageMemory), VK_SUCCESS);
  vk.vkBindImageMemory(device, image, imageMemory, 0);
  const std::vector<uint8_t> bgra = PatternBgra(640, 448);
  auto bufferInfo = ps2gpu::VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  bufferInfo.size = bgra.size();
  bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer staging = VK_NULL_HANDLE;
  ASSERT_EQ(vk.vkCreateBuffer(device, &bufferInfo, nullptr, &staging), VK_SUCCESS);
  // The requirements and the allocation struct are used a second time here, so size and memory
  // type are both set anew for the buffer.
  vk.vkGetBufferMemoryRequirements(device, staging, &requirements);
  allocation.allocationSize = requirements.size;
  allocation.memoryTypeIndex = static_cast<uint32_t>(gpu->FindMemoryType(
      requirements.memoryTypeBits,
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
  VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
  ASSERT_EQ(vk.vkAllocateMemory(device, &allocation, nullptr, &stagingMemory), VK_SUCCESS);
  vk.vkBindBufferMemory(device, staging, stagingMemory, 0);
  void* map = nullptr;
  // The memory is coherent, so the bytes written need no flush before the copy is submitted. It
  // stays mapped until it is freed, which Vulkan allows.
  vk.vkMapMemory(device, stagingMemory, 0, VK_WHOLE_SIZE, 0, &map);
  std::memcpy(map, bgra.data(), bgra.size());
  VkCommandBuffer commands = gpu->OpenCommands();
  ASSERT_NE(commands, VK_NULL_HANDLE);
  auto barrier = ps2gpu::VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // UNDEFINED lets the driver drop the old contents. That is fine because the copy fills the whole
  // image.
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                          VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  // The row length and image height stay zero, which means tightly packed rows, just as
  // PatternBgra lays them out.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {640, 448, 1};
  vk.vkCmdCopyBufferToImage(commands, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                            &copy);
  // Makes the copy's result visible to later reads and leaves the image in GENERAL, the layout
  // that PresentImage is told below.
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                          &barrier);
  ASSERT_TRUE(gpu->Submit());

  const auto handle = reinterpret_cast<ps2gpu::GpuImageHandle>(image);
  for (int i = 0; i < 3; ++i) {
    display->PumpEvents();
    // The same layout is named all three times, so each call must put the image back into it;
    // otherwise the next one starts from a wrong layout and the layer objects.
    ASSERT_TRUE(display->PresentImage(handle, VK_IMAGE_LAYOUT_GENERAL, 640, 448));
  }
  // A zero handle is nothing to show: true, and the window keeps the last picture, as the
  // comparison below confirms.
  EXPECT_TRUE(display->PresentImage(0, VK_IMAGE_LAYOUT_GENERAL, 640, 448));
  display->ReadVideoImageForTesting();
  vk.vkDeviceWaitIdle(device);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> rgb =
      CaptureWindowRgb(server_.Name(), WindowId(*display), &width, &height);
  ASSERT_EQ(rgb.size(), 640u * 448u * 3u);
  size_t differing = 0;
  for (size_t i = 0; i < 640u * 448u; ++i) {
    if (rgb[i * 3] != bgra[i * 4 + 2] || rgb[i * 3 + 1] != bgra[i * 4 + 1] ||
        rgb[i * 3 + 2] != bgra[i * 4]) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  // The upload must have finished before its buffer and image go, and Finish also settles the
  // command buffers of the GPU object itself.
  ASSERT_TRUE(gpu->Finish("test"));
  vk.vkDestroyBuffer(device, staging, nullptr);
  vk.vkFreeMemory(device, stagingMemory, nullptr);
  vk.vkDestroyImage(device, image, nullptr);
  vk.vkFreeMemory(device, imageMemory, nullptr);
}

// A device that only counts as lost: pictures are not shown but the host goes on, and the display
// goes after its own submitted work has finished (the layer sees nothing destroyed in use).
TEST_F(VulkanDisplayTest, ADeviceCountedAsLostShowsNothingAndTearsDownAfterItsWork) {
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  const std::vector<uint8_t> picture = PatternBgra(64, 48);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  testing::internal::CaptureStderr();
  // Sets a flag for the whole process; the real device is still healthy and has work of the three
  // pictures under way.
  ps2gpu::MarkDeviceLost();
  EXPECT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  // Inside the capture, so that a complaint during the teardown would appear in the text compared
  // below, which must hold the one line and nothing else.
  display.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ps2gpu] the GPU's device taken as lost\n");
  // The flag outlives the display, so it is cleared here for later tests. The checks before it are
  // EXPECTs, which do not leave the function early.
  ps2gpu::ClearDeviceLost();
}

// A device that offers VK_NV_low_latency2 (served through the function table; lavapipe has none)
// gets it enabled unless PS2HOST_GPU_BOOST begins with 0.
ps2gpu::VulkanFunctions realTable;
// The names asked for in the latest device creation, including the one that never reaches the
// driver.
std::vector<std::string> enabledExtensions;
VkResult VKAPI_CALL ExtensionsWithLowLatency(VkPhysicalDevice device, const char* layer,
                                             uint32_t* count, VkExtensionProperties* out) {
  // Vulkan's two steps: the first call gives the number, the second fills the array. The made-up
  // extension is then added behind the real ones.
  uint32_t realCount = 0;
  realTable.vkEnumerateDeviceExtensionProperties(device, layer, &realCount, nullptr);
  std::vector<VkExtensionProperties> all(realCount);
  realTable.vkEnumerateDeviceExtensionProperties(device, layer, &realCount, all.data());
  all.resize(realCount);
  VkExtensionProperties lowLatency{};
  std::snprintf(lowLatency.extensionName, sizeof(lowLatency.extensionName), "VK_NV_low_latency2");
  all.push_back(lowLatency);
  // The caller's own first step. It must be told one more than the driver has, or its array would
  // have no room for the added name.
  if (out == nullptr) {
    *count = static_cast<uint32_t>(all.size());
    return VK_SUCCESS;
  }
  *count = std::min<uint32_t>(*count, static_cast<uint32_t>(all.size()));
  std::copy_n(all.begin(), *count, out);
  return VK_SUCCESS;
}
// Writes down all the extensions asked for, then passes on the list without the made-up one.
// lavapipe does not have it and would refuse to make the device.
VkResult VKAPI_CALL RecordingCreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                          const VkAllocationCallbacks* allocator,
                                          VkDevice* device) {
  enabledExtensions.clear();
  std::vector<const char*> kept;
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    enabledExtensions.push_back(info->ppEnabledExtensionNames[i]);
    if (enabledExtensions.back() != "VK_NV_low_latency2") {
      kept.push_back(info->ppEnabledExtensionNames[i]);
    }
  }
  // A shallow copy: queues, features and the pNext chain stay the caller's, and only the extension
  // list is replaced.
  VkDeviceCreateInfo copy = *info;
  copy.enabledExtensionCount = static_cast<uint32_t>(kept.size());
  copy.ppEnabledExtensionNames = kept.data();
  return realTable.vkCreateDevice(physical, &copy, allocator, device);
}
void ServeLowLatency(ps2gpu::VulkanFunctions* table) {
  // A table without device creation is not loaded yet. One that already holds the replacement must
  // not be saved again, or realTable would hold RecordingCreateDevice and that would call itself
  // without end.
  if (table->vkCreateDevice == nullptr || table->vkCreateDevice == RecordingCreateDevice) return;
  realTable = *table;
  table->vkEnumerateDeviceExtensionProperties = ExtensionsWithLowLatency;
  table->vkCreateDevice = RecordingCreateDevice;
}

TEST_F(VulkanDisplayTest, GpuBoostZeroLeavesTheLowLatencyExtensionOff) {
  // Set before the first display, so that the device is already made through the replaced
  // functions.
  ps2gpu::SetVulkanLoadHook(ServeLowLatency);
  struct Case {
    const char* boost;
    bool enabled;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"0", false}, Case{"1", true}}) {
    ScopedEnvironment boost("PS2HOST_GPU_BOOST", c.boost);
    auto display = Open(160, 120);
    ASSERT_NE(display, nullptr);
    // The list is cleared at each device creation, so it speaks of this row's display.
    const bool enabled = std::find(enabledExtensions.begin(), enabledExtensions.end(),
                                   "VK_NV_low_latency2") != enabledExtensions.end();
    EXPECT_EQ(enabled, c.enabled) << (c.boost ? c.boost : "unset");
    // Shows that the list really was recorded: an empty one would satisfy the row with the boost
    // off for the wrong reason.
    EXPECT_NE(std::find(enabledExtensions.begin(), enabledExtensions.end(), "VK_KHR_swapchain"),
              enabledExtensions.end());
    // The driver has no entry point for it, so the boost is never active.
    EXPECT_FALSE(display->GpuBoostActive());
  }
  ps2gpu::SetVulkanLoadHook(nullptr);
  // Still null if the hook never replaced anything; then the table has the real functions and
  // nothing is written back.
  if (realTable.vkCreateDevice != nullptr) {
    vk.vkCreateDevice = realTable.vkCreateDevice;
    vk.vkEnumerateDeviceExtensionProperties = realTable.vkEnumerateDeviceExtensionProperties;
  }
}

// Pictures on one thread while another changes settings and reads statistics, as the host's
// threads do; ThreadSanitizer's run of this suite watches it.
TEST_F(VulkanFrameRoadTest, SettersAndReadersOnAnotherThreadWhilePicturesGo) {
  std::atomic<bool> done{false};
  // Uses display_ by reference without a lock of its own, so what is tested is the display's own
  // locking.
  std::thread setter([&] {
    int turn = 0;
    while (!done.load()) {
      // Each setting follows another bit of the counter: boost changes every 2 turns, VRR every 4,
      // vsync every 8 and HDR every 16, so their combinations come up in turn and many ask for a
      // new swapchain.
      display_->SetVsync((turn & 8) != 0);
      display_->SetVrr((turn & 4) != 0);
      // The peak wanders from 1000 to 1006, so the HDR settings change even on turns when the
      // switch does not.
      display_->SetHdr({(turn & 16) != 0, 1000.0f + static_cast<float>(turn % 7), 200});
      display_->SetAntialiasing(turn % 4);
      display_->SetFrameTag(static_cast<uint64_t>(turn));
      (void)display_->TakePresentStats();
      (void)display_->PresentsPerSecond();
      (void)display_->Hdr();
      (void)display_->HdrActive();
      (void)display_->HdrAvailable();
      (void)display_->GpuBoostActive();
      display_->SetGpuBoost((turn & 2) != 0);
      ++turn;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 60; ++i) {
    display_->PumpEvents();
    // EXPECT and not ASSERT: leaving the function here would destroy a thread that has not been
    // joined, which ends the process.
    EXPECT_TRUE(Show());
  }
  done.store(true);
  setter.join();
  EXPECT_FALSE(ps2gpu::DeviceLost());
}

// The renderer's pictures wait at most 25 ms for their slot: past that the picture is not shown,
// the host goes on, and the count of pictures not shown grows.
TEST_F(VulkanFrameRoadTest, ARendererPictureGivesUpOnABusySlot) {
  // The first picture makes the swapchain, so the refusals below come from the slot's wait and not
  // from the start.
  ASSERT_TRUE(Show());
  boundedWaitsTimeOut.store(true);
  testing::internal::CaptureStderr();
  // Never used: the frame does not begin.
  const ps2gpu::GpuImageHandle image = 0x1234;
  // True each time, and the 30th miss brings the one message. An invented handle is enough because
  // the wait comes before the image is touched.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(display_->PresentImage(image, 0, 64, 48));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[display] 30 pictures not shown one after another: the slot's last present not done "
            "(result 2, MAILBOX, 320x240)\n");
  EXPECT_FALSE(ps2gpu::DeviceLost());
  boundedWaitsTimeOut.store(false);
  testing::internal::CaptureStderr();
  // An ordinary picture ends the row of misses, so both kinds of picture share one count.
  EXPECT_TRUE(Show());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[display] pictures shown again (30 not)\n");
}

// The picture objects are made once per size.
TEST_F(VulkanFrameRoadTest, PictureObjectsAreMadeOncePerSize) {
  // From zero, so that only the images made by the pictures below are counted.
  imagesMade.store(0);
  ASSERT_TRUE(Show());
  ASSERT_TRUE(Show());
  EXPECT_EQ(imagesMade.load(), 1);
  const std::vector<uint8_t> other = PatternBgra(80, 60);
  ASSERT_TRUE(display_->ShowPicture(other.data(), 80, 60));
  ASSERT_TRUE(display_->ShowPicture(other.data(), 80, 60));
  // One more for 80 x 60, and none for its second picture.
  EXPECT_EQ(imagesMade.load(), 2);
}

// With PS2HOST_PRESENT_WAIT_LOG (read once per process) each step of a frame's start that took
// over 100 ms says so; here every clock read is 150 ms after the one before.
std::atomic<uint64_t> slowNow{0};
// fetch_add returns the value before the addition, so the step is added again to return the new
// time. The first call gives 150 ms.
uint64_t SlowClock() { return slowNow.fetch_add(150000000) + 150000000; }

TEST_F(VulkanDisplayTest, SlowStepsOfAFramesStartAreLogged) {
  // Set before the display opens, as the variable is read only once.
  ScopedEnvironment log("PS2HOST_PRESENT_WAIT_LOG", "");
  auto display = Open(160, 120);
  ASSERT_NE(display, nullptr);
  const std::vector<uint8_t> picture = PatternBgra(32, 24);
  VulkanDisplay::SetClockForTesting(SlowClock);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(display->ShowPicture(picture.data(), 32, 24));
  VulkanDisplay::SetClockForTesting(nullptr);
  // 150 ms is one step of the clock, so each stage is measured between two reads that follow one
  // another. An extra clock read inside a stage would make it 300 ms.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[present] swapchain made: 150 ms\n"
            "[present] the slot's last submission: 150 ms\n"
            "[present] vkAcquireNextImageKHR: 150 ms\n"
            "[present] the acquired image's fence: 150 ms\n");
}

}  // namespace

namespace {

// A w x h image in overlay byte order (B, G, R, A) of one colour; alpha from alphaAt(i, j).
template <typename Alpha>
std::vector<uint8_t> FlatImage(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b,
                               Alpha alphaAt) {
  // The rows are tightly packed, and the colours are given as R, G, B but stored with blue first.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      uint8_t* p = &pixels[(static_cast<size_t>(j) * w + i) * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = alphaAt(i, j);
    }
  }
  return pixels;
}

}  // namespace

// At 1:1 the overlay's rectangle and the sprite's opaque pixels replace the picture; the sprite's
// transparent pixels and everything else show the picture as it came.
TEST_F(VulkanDisplayTest, OverlayAndSpriteReplaceThePicturesPixels) {
  auto display = Open(640, 448);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  // Alpha 128 in the overlay: it is copied, not blended.
  display->SetOverlay(FlatImage(100, 20, 250, 200, 10, [](uint32_t, uint32_t) { return 128; }), 100,
                      20);
  // Pixels with an even sum of coordinates are opaque. The pattern changes at every step, so a
  // sprite shifted by a single pixel would fail.
  const auto checker = [](uint32_t i, uint32_t j) -> uint8_t { return (i + j) % 2 ? 0 : 255; };
  display->SetPointerSprite(FlatImage(32, 32, 5, 240, 250, checker), 32, 32);
  const std::vector<uint8_t> bgra = PatternBgra(640, 448);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> rgb = ShowAndCapture(*display, bgra, 640, 448, &width, &height);
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 448);
  size_t overlayWrong = 0;
  size_t spriteWrong = 0;
  size_t pictureWrong = 0;
  for (int y = 0; y < 448; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t* got = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
      const uint8_t* picture = &bgra[(static_cast<size_t>(y) * 640 + x) * 4];
      // The overlay sits 16 pixels from the left and top edges, 100 wide and 20 high. The sprite
      // is centred: (640 - 32) / 2 = 304 and (448 - 32) / 2 = 208. The two rectangles do not
      // overlap, so the order of the tests does not matter.
      const bool inOverlay = x >= 16 && x < 116 && y >= 16 && y < 36;
      const bool inSprite = x >= 304 && x < 336 && y >= 208 && y < 240;
      if (inOverlay) {
        overlayWrong += got[0] != 250 || got[1] != 200 || got[2] != 10;
      } else if (inSprite && checker(x - 304, y - 208) != 0) {
        spriteWrong += got[0] != 5 || got[1] != 240 || got[2] != 250;
      } else {
        // Covers the sprite's transparent pixels too; each comparison adds 0 or 1, so the sum is
        // the number of wrong pixels.
        pictureWrong += got[0] != picture[2] || got[1] != picture[1] || got[2] != picture[0];
      }
    }
  }
  EXPECT_EQ(overlayWrong, 0u);
  EXPECT_EQ(spriteWrong, 0u);
  EXPECT_EQ(pictureWrong, 0u);
}

// Each command slot converts an image once per change: a new image, or a new encoding.
TEST_F(VulkanDisplayTest, EachSlotConvertsOncePerChange) {
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  const auto opaque = [](uint32_t, uint32_t) -> uint8_t { return 255; };
  display->SetOverlay(FlatImage(40, 10, 1, 2, 3, opaque), 40, 10);
  display->SetPointerSprite(FlatImage(8, 8, 4, 5, 6, opaque), 8, 8);
  const std::vector<uint8_t> picture = PatternBgra(64, 48);
  // An ASSERT in a lambda leaves only the lambda, so after a failed picture the counts below are
  // still checked.
  const auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  };
  frames(6);
  // Three slots times two images, the overlay and the sprite. The second round of the slots finds
  // everything converted.
  EXPECT_EQ(display->OverlayConversionsForTesting(), 6u);
  frames(6);
  EXPECT_EQ(display->OverlayConversionsForTesting(), 6u);
  display->SetOverlay(FlatImage(40, 10, 7, 8, 9, opaque), 40, 10);
  frames(6);
  // Only the overlay is new: three conversions more, one per slot, and none for the sprite.
  EXPECT_EQ(display->OverlayConversionsForTesting(), 9u);
  // HDR switched on (its encoding stood in for on lavapipe's SDR swapchain): both again.
  display->SetOverlayEncodingForTesting(true, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                                        VK_COLOR_SPACE_HDR10_ST2084_EXT);
  frames(6);
  // The encoding applies to both images, so 2 * 3 = 6 more.
  EXPECT_EQ(display->OverlayConversionsForTesting(), 15u);
  ps2gpu::HdrSettings hdr;
  // A new paper white also changes the encoded values, so it counts as a new encoding even with
  // the same format: six more again.
  hdr.paperWhiteNits = 200.1f;
  display->SetHdr(hdr);
  frames(6);
  EXPECT_EQ(display->OverlayConversionsForTesting(), 21u);
  display->SetOverlayEncodingForTesting(false, 0, 0);
  // Recovery releases the staging buffers; the next frames make and fill them again.
  ASSERT_TRUE(display->RecoverDevice());
  EXPECT_FALSE(display->OverlayStagingMadeForTesting());
  frames(3);
  EXPECT_TRUE(display->OverlayStagingMadeForTesting());
  // Six more. The return to SDR and the new buffers are served by the same conversion in each
  // slot, not by two.
  EXPECT_EQ(display->OverlayConversionsForTesting(), 27u);
}

namespace {

// RGBA in 0..1 with clamp-to-edge bilinear sampling, as the antialiasing sampler reads.
struct FloatPicture {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;  // three floats per pixel

  static FloatPicture FromBgra(const std::vector<uint8_t>& bgra, int width, int height) {
    FloatPicture picture{width, height, {}};
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
      // 2 - c turns the stored blue, green, red round into red, green, blue, scaled to 0..1.
      for (int c = 0; c < 3; ++c) picture.rgb[i * 3 + c] = bgra[i * 4 + 2 - c] / 255.0f;
    }
    return picture;
  }
  const float* Texel(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return &rgb[(static_cast<size_t>(y) * width + x) * 3];
  }
  // Texel centres lie at (i + 0.5) / width, so (px + 0.5) / width returns the texel itself, and a
  // point halfway between two centres returns their mean.
  void Sample(double u, double v, double out[3]) const {
    const double x = u * width - 0.5;
    const double y = v * height - 0.5;
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    for (int c = 0; c < 3; ++c) {
      const double top = Texel(x0, y0)[c] * (1 - fx) + Texel(x0 + 1, y0)[c] * fx;
      const double bottom = Texel(x0, y0 + 1)[c] * (1 - fx) + Texel(x0 + 1, y0 + 1)[c] * fx;
      out[c] = top * (1 - fy) + bottom * fy;
    }
  }
  double Luma(double u, double v) const {
    double c[3];
    Sample(u, v, c);
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  }
};

// The FXAA steps on the CPU, for one output pixel.
void FxaaPixel(const FloatPicture& in, int px, int py, double out[3]) {
  // The comparison with the shader holds only while both take the same steps in the same order,
  // down to which side wins a tie.
  const double tx = 1.0 / in.width;
  const double ty = 1.0 / in.height;
  double u = (px + 0.5) * tx;
  double v = (py + 0.5) * ty;
  const auto L = [&](double a, double b) { return in.Luma(a, b); };
  const double m = L(u, v);
  const double n = L(u, v - ty), s = L(u, v + ty), w = L(u - tx, v), e = L(u + tx, v);
  const double lo = std::min({m, n, s, w, e});
  const double hi = std::max({m, n, s, w, e});
  const double range = hi - lo;
  // Too little contrast: the pixel stays as it is. With a brightest luma of 1 the limit is 0.125,
  // and for dark surroundings, up to about 0.25, it stays at 0.0312. It also keeps `range` above
  // zero for the division further down.
  if (range < std::max(0.0312, 0.125 * hi)) {
    in.Sample(u, v, out);
    return;
  }
  const double nw = L(u - tx, v - ty), ne = L(u + tx, v - ty), sw = L(u - tx, v + ty),
               se = L(u + tx, v + ty);
  // Second differences over the three columns, the middle one counted twice. A straight change in
  // brightness cancels out, so only a bend across the rows adds to it.
  const double horizontal =
      std::fabs(nw + sw - 2 * w) + 2 * std::fabs(n + s - 2 * m) + std::fabs(ne + se - 2 * e);
  const double vertical =
      std::fabs(nw + ne - 2 * n) + 2 * std::fabs(w + e - 2 * m) + std::fabs(sw + se - 2 * s);
  // A horizontal edge is smoothed by moving in y and followed in x; for a vertical one the two are
  // swapped.
  const bool acrossY = horizontal >= vertical;
  const double before = acrossY ? n : w;
  const double after = acrossY ? s : e;
  double step = acrossY ? ty : tx;
  const double gb = std::fabs(before - m);
  const double ga = std::fabs(after - m);
  double edgeLuma;
  // The edge lies on the side with the steeper change, and an equal one goes to the upper or left
  // neighbour. The sign of step then points towards it.
  if (gb >= ga) {
    step = -step;
    edgeLuma = (before + m) / 2;
  } else {
    edgeLuma = (after + m) / 2;
  }
  const double gradient = 0.25 * std::max(gb, ga);
  // Starts half a texel towards the edge, on the border of two rows or columns, where the bilinear
  // sampler returns the mean of both sides.
  double eu = u, ev = v;
  (acrossY ? ev : eu) += step / 2;
  // One texel along the edge, in x for a horizontal edge and in y for a vertical one.
  const double au = acrossY ? tx : 0, av = acrossY ? 0 : ty;
  double nu = eu - au, nv = ev - av, pu = eu + au, pv = ev + av;
  double endN = L(nu, nv) - edgeLuma, endP = L(pu, pv) - edgeLuma;
  bool doneN = std::fabs(endN) >= gradient, doneP = std::fabs(endP) >= gradient;
  // The first texel was walked above, so the loop begins at index 1. The steps grow to reach far
  // with few reads: 1 + 22.5 = 23.5 texels at most in each direction.
  const double k[10] = {1, 1, 1, 1, 1.5, 2, 2, 2, 4, 8};
  for (int i = 1; i <= 9 && !(doneN && doneP); ++i) {
    // A side that has met its end stays where it is while the other walks on, so the two distances
    // can differ.
    if (!doneN) {
      nu -= au * k[i];
      nv -= av * k[i];
      endN = L(nu, nv) - edgeLuma;
      doneN = std::fabs(endN) >= gradient;
    }
    if (!doneP) {
      pu += au * k[i];
      pv += av * k[i];
      endP = L(pu, pv) - edgeLuma;
      doneP = std::fabs(endP) >= gradient;
    }
  }
  const double distN = acrossY ? u - nu : v - nv;
  const double distP = acrossY ? pu - u : pv - v;
  const bool darker = m - edgeLuma < 0;
  // The nearer end decides, since it tells how the edge bends close to this pixel.
  const double endNearer = distN < distP ? endN : endP;
  // The pixel moves only if the luma at that end departs to the other side of the edge's mean than
  // the pixel's own; otherwise its neighbour across the edge is the one to move.
  const bool rightSide = (endNearer < 0) != darker;
  // Zero in the middle of the edge and close to a half at its end: with ends 2 and 8 texels away
  // it is 0.5 - 2 / 10 = 0.3.
  double offset = rightSide ? 0.5 - std::min(distN, distP) / (distN + distP) : 0;
  // The four direct neighbours weigh double and the corners single, 4 * 2 + 4 = 12 in all.
  const double average = (2 * (n + s + w + e) + nw + ne + sw + se) / 12;
  const double sub = std::clamp(std::fabs(average - m) / range, 0.0, 1.0);
  const double smooth = (3 - 2 * sub) * sub * sub;
  // A second measure for single pixels and thin lines, which have no long edge. With sub 0.5,
  // smooth is 0.5 and the offset 0.75 * 0.25 = 0.1875. The larger of the two offsets wins.
  offset = std::max(offset, 0.75 * smooth * smooth);
  (acrossY ? v : u) += offset * step;
  in.Sample(u, v, out);
}

// Hard edges: a rectangle (horizontal and vertical edges) and a slanted half plane.
std::vector<uint8_t> HardEdges(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      // The box ends well above the slanted plane, which in a 320 x 240 picture begins below row
      // 180, so a pixel is in at most one of them and `box != slant` means either.
      const bool box = x >= 40 && x < 200 && y >= 30 && y < 120;
      const bool slant = x * 0.37 + y > 300;
      const uint8_t value = box != slant ? 230 : 20;
      p[0] = value;
      p[1] = value;
      // The box has less red than the plane, so its edges carry a change of colour as well as of
      // brightness.
      p[2] = box ? 40 : value;
      p[3] = 255;
    }
  }
  return pixels;
}

}  // namespace

TEST_F(VulkanDisplayTest, FxaaKeepsAFlatPictureAndFollowsItsStepsOnHardEdges) {
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  display->SetAntialiasing(1);
  // Three different channel values, so that an exchange of red and blue would show as well as a
  // change in brightness.
  const std::vector<uint8_t> flat =
      FlatImage(320, 240, 51, 102, 153, [](uint32_t, uint32_t) { return 255; });
  ASSERT_TRUE(display->ShowPicture(flat.data(), 320, 240));
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> out = display->ReadAaOutputForTesting(&width, &height);
  ASSERT_EQ(width, 320u);
  ASSERT_EQ(height, 240u);
  ASSERT_EQ(out.size(), 320u * 240u * 4u);
  size_t changed = 0;
  for (size_t i = 0; i < 320u * 240u; ++i) {
    changed += out[i * 4] != 51 || out[i * 4 + 1] != 102 || out[i * 4 + 2] != 153;
  }
  EXPECT_EQ(changed, 0u);

  const std::vector<uint8_t> edges = HardEdges(320, 240);
  ASSERT_TRUE(display->ShowPicture(edges.data(), 320, 240));
  out = display->ReadAaOutputForTesting(&width, &height);
  ASSERT_EQ(out.size(), 320u * 240u * 4u);
  const FloatPicture in = FloatPicture::FromBgra(edges, 320, 240);
  // A pixel counts as far when a channel is more than 3 codes off; 76800 / 500 = 153 such pixels
  // are allowed below.
  size_t far = 0;
  size_t smoothed = 0;
  int largest = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      double expected[3];
      FxaaPixel(in, x, y, expected);
      const size_t i = static_cast<size_t>(y) * 320 + x;
      int difference = 0;
      for (int c = 0; c < 3; ++c) {
        difference =
            std::max(difference,
                     std::abs(out[i * 4 + c] - static_cast<int>(std::lround(expected[c] * 255))));
      }
      largest = std::max(largest, difference);
      far += difference > 3;
      // Green has index 1 in both byte orders, so the output can be held against the source
      // without a swap.
      smoothed += out[i * 4 + 1] != edges[i * 4 + 1];
    }
  }
  // The GPU's bilinear weights are coarser than doubles: a rare end test may land the other way.
  EXPECT_LE(far, 320u * 240u / 500) << "largest difference " << largest;
  // Guards against a filter that passes the picture through: the agreement with the CPU steps
  // alone would not say that any edge was touched.
  EXPECT_GT(smoothed, 300u);
}

TEST_F(VulkanDisplayTest, SupersamplingAveragesDownWithTheEightSampleCap) {
  struct Case {
    int windowWidth, windowHeight;
    uint32_t width, height;
  };
  // The first case averages 2 x 2 samples. In the second the ratios are 12.8 and 8.53, which would
  // need 13 x 9 samples, so the cap of 8 takes effect in both directions.
  const Case cases[] = {{640, 448, 1280, 896}, {320, 240, 4096, 2048}};
  for (const Case& c : cases) {
    auto display = Open(c.windowWidth, c.windowHeight);
    ASSERT_NE(display, nullptr);
    display->SetAspect(0);
    display->SetAntialiasing(2);
    const std::vector<uint8_t> picture = PatternBgra(c.width, c.height);
    ASSERT_TRUE(display->ShowPicture(picture.data(), c.width, c.height));
    uint32_t width = 0;
    uint32_t height = 0;
    const std::vector<uint8_t> out = display->ReadAaOutputForTesting(&width, &height);
    ASSERT_EQ(width, static_cast<uint32_t>(c.windowWidth));
    ASSERT_EQ(height, static_cast<uint32_t>(c.windowHeight));
    const FloatPicture in = FloatPicture::FromBgra(picture, c.width, c.height);
    // The expected mean for one output pixel: nx * ny bilinear samples spread evenly over the area
    // of the source that the pixel covers.
    const auto mean = [&](int px, int py, int cap, double result[3]) {
      const double rx = static_cast<double>(c.width) / width;
      const double ry = static_cast<double>(c.height) / height;
      // The small subtraction keeps a ratio of exactly 2 from becoming 3 samples when the division
      // comes out a hair above 2.
      const int nx = std::clamp(static_cast<int>(std::ceil(rx - 0.001)), 1, cap);
      const int ny = std::clamp(static_cast<int>(std::ceil(ry - 0.001)), 1, cap);
      result[0] = result[1] = result[2] = 0;
      for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
          double sample[3];
          in.Sample((px + (i + 0.5) / nx) / width, (py + (j + 0.5) / ny) / height, sample);
          for (int k = 0; k < 3; ++k) result[k] += sample[k] / (nx * ny);
        }
      }
    };
    size_t far = 0;
    size_t farUncapped = 0;
    // Every third pixel in both directions, a ninth of them all, keeps the 117 samples per pixel
    // of the large case bearable on the CPU.
    for (uint32_t y = 0; y < height; y += 3) {
      for (uint32_t x = 0; x < width; x += 3) {
        double capped[3];
        double uncapped[3];
        mean(static_cast<int>(x), static_cast<int>(y), 8, capped);
        // A cap of 64 is never reached here, so this is the mean as it would be without the limit.
        mean(static_cast<int>(x), static_cast<int>(y), 64, uncapped);
        const uint8_t* got = &out[(static_cast<size_t>(y) * width + x) * 4];
        for (int k = 0; k < 3; ++k) {
          far += std::abs(got[k] - capped[k] * 255) > 1.5;
          farUncapped += std::abs(got[k] - uncapped[k] * 255) > 1.5;
        }
      }
    }
    EXPECT_EQ(far, 0u) << c.width;
    // Only the large picture goes beyond eight samples. More than 100 channel values away from the
    // uncapped mean show that the capped count was used, and that the match above was no accident.
    if (c.width == 4096) {
      EXPECT_GT(farUncapped, 100u);
    }
    // What the window shows is the averaged picture, placed 1:1.
    EXPECT_EQ(display->DrawnPicture().width, c.windowWidth);
  }
}

TEST_F(VulkanDisplayTest, AFailedAntialiasingMakeTurnsTheModesOffUntilRecovery) {
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  const std::vector<uint8_t> picture = HardEdges(320, 240);
  // Applies to the next make only, so it is set before the picture that first needs the
  // antialiasing objects.
  VulkanDisplay::FailNextAaMakeForTesting();
  display->SetAntialiasing(1);
  // The picture itself is still shown; only its antialiasing is left out.
  ASSERT_TRUE(display->ShowPicture(picture.data(), 320, 240));
  EXPECT_TRUE(display->AaBrokenForTesting());
  uint32_t width = 0;
  uint32_t height = 0;
  // The injected failure is spent, so a new attempt in any mode would succeed. An empty read-back
  // for all three shows that none is made.
  for (const int mode : {1, 2, 3}) {
    display->SetAntialiasing(mode);
    ASSERT_TRUE(display->ShowPicture(picture.data(), 320, 240));
    EXPECT_TRUE(display->ReadAaOutputForTesting(&width, &height).empty()) << mode;
  }
  // A recovery makes the device's objects anew and so clears the mark; the same mode that failed
  // then gives an output of the window's size.
  ASSERT_TRUE(display->RecoverDevice());
  EXPECT_FALSE(display->AaBrokenForTesting());
  display->SetAntialiasing(1);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 320, 240));
  EXPECT_EQ(display->ReadAaOutputForTesting(&width, &height).size(), 320u * 240u * 4u);
}
