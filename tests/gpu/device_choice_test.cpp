/*
 * Checks how a Vulkan device is chosen and created by replacing entries of the driver's function
 * table. A load hook swaps the physical-device queries for versions that present a list of made-up
 * devices, each identified by its address in that list, and borrow the remaining answers from one
 * real device. Device creation records the request in shared globals and by default then fails, so
 * a test can see which device, queue family and extensions were picked without needing a working
 * one. A test therefore fills the list first, then creates the GPU, then reads the record. The
 * later tests use the real driver to cover query pools, hidden features, a missing debug
 * extension, a missing loader and agreement with vulkaninfo.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/device_choice.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "platform/process.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace {

using ps2gpu::vk;

// A physical device that lavapipe cannot show, served through the function table: what it says
// about itself is the table's, the rest (limits, memory) is the real device's, and making a
// device on it makes one on the real device when it can.
struct FakeDevice {
  // Not owned, so it must outlive the fake; the tests pass string literals.
  const char* name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  uint32_t api = VK_API_VERSION_1_3;
  // With the defaults a fake is a Vulkan 1.3 device that lacks nothing the choice asks for, so a
  // test changes just the property it is about.
  std::vector<std::string> extensions = {VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME,
                                         VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME};
  bool extendedDynamicState = true;
  bool dynamicRendering = true;
  std::vector<VkQueueFlags> families = {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT |
                                        VK_QUEUE_TRANSFER_BIT};
  // Reported as timestampValidBits; in Vulkan, 0 means the queue family cannot write timestamps.
  uint32_t timestampBits = 64;
};

// The address of an element doubles as its VkPhysicalDevice handle. Assigning or growing the
// vector can invalidate handles already given out, including made.physical, so fill it before Make
// and leave it alone until Chosen has been read.
std::vector<FakeDevice> fakes;
// The table as it was before ServeFakes replaced its entries; the functions below forward to it.
ps2gpu::VulkanFunctions real;
// Set by EnumerateDevices, so devices must be enumerated before a query on a fake can borrow the
// real device's answers.
VkPhysicalDevice realDevice = VK_NULL_HANDLE;
// While false, CreateDevice records the request and then fails, which is enough for tests that
// look at the choice alone.
bool makeRealDevices = false;
struct MadeDevice {
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  uint32_t family = 0;
  std::vector<std::string> extensions;
};
// The latest request seen by CreateDevice. It is written before the outcome is known, so it can be
// read after a failed Make.
MadeDevice made;

// Compares addresses and never reads through the handle, so a real device's handle can be passed
// too and gives null.
const FakeDevice* Fake(VkPhysicalDevice device) {
  for (const FakeDevice& fake : fakes) {
    if (reinterpret_cast<VkPhysicalDevice>(const_cast<FakeDevice*>(&fake)) == device) return &fake;
  }
  return nullptr;
}
VkPhysicalDevice Real(VkPhysicalDevice device) { return Fake(device) ? realDevice : device; }

VkResult VKAPI_CALL EnumerateDevices(VkInstance instance, uint32_t* count,
                                     VkPhysicalDevice* devices) {
  // A capacity of 1 takes just the first real device, however many the driver has. This runs on
  // the counting call as well, so realDevice is set from the first call on.
  uint32_t realCount = 1;
  real.vkEnumeratePhysicalDevices(instance, &realCount, &realDevice);
  // Vulkan's two-call pattern: a null array asks for the count, and the second call fills at most
  // the number of entries the caller has room for.
  if (devices == nullptr) {
    *count = static_cast<uint32_t>(fakes.size());
    return VK_SUCCESS;
  }
  *count = std::min<uint32_t>(*count, static_cast<uint32_t>(fakes.size()));
  for (uint32_t i = 0; i < *count; ++i) devices[i] = reinterpret_cast<VkPhysicalDevice>(&fakes[i]);
  return VK_SUCCESS;
}

void VKAPI_CALL Properties(VkPhysicalDevice device, VkPhysicalDeviceProperties* properties) {
  real.vkGetPhysicalDeviceProperties(Real(device), properties);
  // The real device has filled the whole structure by now, so limits stay real and just the name,
  // type and version are replaced.
  if (const FakeDevice* fake = Fake(device)) {
    std::snprintf(properties->deviceName, sizeof(properties->deviceName), "%s", fake->name);
    properties->deviceType = fake->type;
    properties->apiVersion = fake->api;
  }
}

void VKAPI_CALL Features(VkPhysicalDevice device, VkPhysicalDeviceFeatures* features) {
  real.vkGetPhysicalDeviceFeatures(Real(device), features);
}

void VKAPI_CALL Features2(VkPhysicalDevice device, VkPhysicalDeviceFeatures2* features) {
  const FakeDevice* fake = Fake(device);
  real.vkGetPhysicalDeviceFeatures(Real(device), &features->features);
  // Extensible Vulkan structures all start with sType and pNext, so the chain can be walked
  // without knowing each type. The two feature structures a fake controls are filled in; others in
  // the chain keep what the caller put there.
  for (auto* next = static_cast<VkBaseOutStructure*>(features->pNext); next != nullptr;
       next = next->pNext) {
    if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES) {
      reinterpret_cast<VkPhysicalDeviceDynamicRenderingFeatures*>(next)->dynamicRendering =
          fake->dynamicRendering;
    } else if (next->sType ==
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT) {
      reinterpret_cast<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT*>(next)
          ->extendedDynamicState = fake->extendedDynamicState;
    }
  }
}

VkResult VKAPI_CALL Extensions(VkPhysicalDevice device, const char* layer, uint32_t* count,
                               VkExtensionProperties* properties) {
  const FakeDevice* fake = Fake(device);
  if (fake == nullptr)
    return real.vkEnumerateDeviceExtensionProperties(device, layer, count, properties);
  if (properties == nullptr) {
    *count = static_cast<uint32_t>(fake->extensions.size());
    return VK_SUCCESS;
  }
  *count = std::min<uint32_t>(*count, static_cast<uint32_t>(fake->extensions.size()));
  for (uint32_t i = 0; i < *count; ++i) {
    // Clears specVersion too, so a fake's extensions report version 0.
    properties[i] = {};
    std::snprintf(properties[i].extensionName, sizeof(properties[i].extensionName), "%s",
                  fake->extensions[i].c_str());
  }
  return VK_SUCCESS;
}

void VKAPI_CALL Families(VkPhysicalDevice device, uint32_t* count,
                         VkQueueFamilyProperties* families) {
  const FakeDevice* fake = Fake(device);
  if (fake == nullptr)
    return real.vkGetPhysicalDeviceQueueFamilyProperties(device, count, families);
  // Asks for the real device's first family alone. Each family of the fake starts as a copy of it,
  // keeping its queue count and transfer granularity, and then gets its own flags and timestamp
  // bits.
  uint32_t one = 1;
  VkQueueFamilyProperties base{};
  real.vkGetPhysicalDeviceQueueFamilyProperties(realDevice, &one, &base);
  if (families == nullptr) {
    *count = static_cast<uint32_t>(fake->families.size());
    return;
  }
  *count = std::min<uint32_t>(*count, static_cast<uint32_t>(fake->families.size()));
  for (uint32_t i = 0; i < *count; ++i) {
    families[i] = base;
    families[i].queueFlags = fake->families[i];
    families[i].timestampValidBits = fake->timestampBits;
  }
}

void VKAPI_CALL Memory(VkPhysicalDevice device, VkPhysicalDeviceMemoryProperties* memory) {
  real.vkGetPhysicalDeviceMemoryProperties(Real(device), memory);
}

VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice device, const VkDeviceCreateInfo* info,
                                 const VkAllocationCallbacks* allocator, VkDevice* out) {
  // Recorded ahead of the failure below, since most tests read it after creation was refused. The
  // family comes from the first queue request.
  made = MadeDevice{device, info->pQueueCreateInfos[0].queueFamilyIndex, {}};
  std::vector<const char*> kept;
  const std::vector<VkExtensionProperties> offered = [] {
    uint32_t count = 0;
    real.vkEnumerateDeviceExtensionProperties(realDevice, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> list(count);
    real.vkEnumerateDeviceExtensionProperties(realDevice, nullptr, &count, list.data());
    return list;
  }();
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    const char* name = info->ppEnabledExtensionNames[i];
    made.extensions.push_back(name);
    // A fake may offer an extension the real device lacks, and vkCreateDevice fails on an unknown
    // one. Such names are dropped from the real request, while made.extensions keeps the full list
    // as asked.
    for (const VkExtensionProperties& e : offered) {
      if (std::strcmp(e.extensionName, name) == 0) kept.push_back(name);
    }
  }
  // This code is -3, the number that shows up in the error text the first test expects.
  if (!makeRealDevices) return VK_ERROR_INITIALIZATION_FAILED;
  // A shallow copy: queues, features and the pNext chain remain the caller's, and just the
  // extension list is exchanged. The kept pointers refer to the caller's strings, which last
  // through the call.
  VkDeviceCreateInfo realInfo = *info;
  realInfo.enabledExtensionCount = static_cast<uint32_t>(kept.size());
  realInfo.ppEnabledExtensionNames = kept.data();
  return real.vkCreateDevice(Real(device), &realInfo, allocator, out);
}

void ServeFakes(ps2gpu::VulkanFunctions* table) {
  // Does nothing while the table has no enumeration function yet, or when it already holds the
  // fakes. Saving a table that was already replaced would make real point at these functions, and
  // they would then call themselves without end.
  if (table->vkEnumeratePhysicalDevices == nullptr ||
      table->vkEnumeratePhysicalDevices == EnumerateDevices) {
    return;
  }
  real = *table;
  table->vkEnumeratePhysicalDevices = EnumerateDevices;
  table->vkGetPhysicalDeviceProperties = Properties;
  table->vkGetPhysicalDeviceFeatures = Features;
  table->vkGetPhysicalDeviceFeatures2 = Features2;
  table->vkEnumerateDeviceExtensionProperties = Extensions;
  table->vkGetPhysicalDeviceQueueFamilyProperties = Families;
  table->vkGetPhysicalDeviceMemoryProperties = Memory;
  table->vkCreateDevice = CreateDevice;
}

// Fixture for tests that choose among fakes. The hook is set in SetUp, before Make is called,
// because it has to change the table before devices are enumerated.
class FakeDeviceTest : public LavapipeTest {
 protected:
  void SetUp() override {
    LavapipeTest::SetUp();
    ps2gpu::SetVulkanLoadHook(ServeFakes);
  }
  void TearDown() override {
    gpu_.Destroy();
    LavapipeTest::TearDown();
  }
  // Makes the device; false with the reason in error_.
  bool Make() { return gpu_.Create(&error_); }
  // Needs a Make that got as far as CreateDevice with the current fakes; otherwise the handle
  // matches no fake and there is nothing to refer to.
  const FakeDevice& Chosen() const { return *Fake(made.physical); }

  ps2gpu::VulkanGpu gpu_;
  std::string error_;
};

FakeDevice Discrete(const char* name) {
  FakeDevice fake{name};
  fake.type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  return fake;
}

TEST_F(FakeDeviceTest, OfTwoDiscreteGpusTheFirstWinsUnlessPs2hostGpuNamesTheOther) {
  fakes = {Discrete("Riva Alpha 1000"), Discrete("Tessel Beta 2000")};
  // Make fails because CreateDevice refuses, yet the choice and the description are already
  // settled by then.
  EXPECT_FALSE(Make());
  EXPECT_EQ(error_, "vkCreateDevice failed (VkResult -3)");
  EXPECT_STREQ(Chosen().name, "Riva Alpha 1000");
  EXPECT_EQ(gpu_.description, "Riva Alpha 1000 (Vulkan 1.3)");
  // The same object is created a second time below, so the first attempt is cleared away.
  gpu_.Destroy();
  // The odd case shows that letter case is ignored, and that part of a name, here the "Beta" in
  // "Tessel Beta 2000", is enough.
  ps2host::platform::SetEnvironment("PS2HOST_GPU", "bETA");
  EXPECT_FALSE(Make());
  EXPECT_STREQ(Chosen().name, "Tessel Beta 2000");
}

TEST(GpuPreference, DiscreteCountsTwoAndANameMatchTen) {
  // The score is 2 for a discrete and 1 for an integrated device, plus 10 when the wanted text
  // occurs in the name. "small" on the integrated "Small Chip" gives 1 + 10 = 11. The match goes
  // one way: wanting "Big Card" does not match a device called "Big". A null wanted means the
  // variable is unset.
  struct Case {
    const char* name;
    VkPhysicalDeviceType type;
    const char* wanted;
    int preference;
  } const cases[] = {
      {"Big Card", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, nullptr, 2},
      {"Small Chip", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, nullptr, 1},
      {"Small Chip", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "small", 11},
      {"Big Card", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "small", 2},
      {"Big Card", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "CARD", 12},
      {"Big", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "Big Card", 2},
      {"Big Card", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.wanted ? c.wanted : "(unset)"));
    ps2host::platform::SetEnvironment("PS2HOST_GPU", c.wanted);
    VkPhysicalDeviceProperties properties{};
    std::snprintf(properties.deviceName, sizeof(properties.deviceName), "%s", c.name);
    properties.deviceType = c.type;
    EXPECT_EQ(ps2gpu::GpuPreference(properties), c.preference);
  }
  // A plain TEST has no fixture to tidy up, and a leftover value would sway the device choice in
  // later tests.
  ps2host::platform::SetEnvironment("PS2HOST_GPU", nullptr);
}

// The named integrated device scores 1 + 10 = 11 against 2 for the discrete one, so it wins
// although it is listed second.
TEST_F(FakeDeviceTest, AMatchingIntegratedGpuBeatsADiscreteOne) {
  fakes = {Discrete("Big Card"), FakeDevice{"Small Chip"}};
  ps2host::platform::SetEnvironment("PS2HOST_GPU", "chip");
  EXPECT_FALSE(Make());
  EXPECT_STREQ(Chosen().name, "Small Chip");
}

// One device and environment with the expected rating. A null legacy or baked leaves that variable
// unset; tier and statesBaked are what VulkanTierName is given to build the expected description.
struct RatingCase {
  const char* what;
  uint32_t api;
  bool offersDynamicState;
  bool dynamicRendering;
  const char* legacy;
  const char* baked;
  int tier;
  bool statesBaked;
};

TEST_F(FakeDeviceTest, TiersFollowTheApiTheExtensionsAndTheVariables) {
  // Vulkan 1.3 gives tier 0 unless PS2HOST_VK_LEGACY asks for 1 or 2. On 1.2, losing the dynamic
  // state extension keeps tier 1 but bakes the states, while losing dynamic rendering drops to
  // tier 2. On 1.1 the result is tier 2 even with both present.
  const RatingCase cases[] = {
      {"1.3", VK_API_VERSION_1_3, true, true, nullptr, nullptr, 0, false},
      {"1.3 baked", VK_API_VERSION_1_3, true, true, nullptr, "1", 0, true},
      {"1.3 legacy 1", VK_API_VERSION_1_3, true, true, "1", nullptr, 1, false},
      {"1.3 legacy 2", VK_API_VERSION_1_3, true, true, "2", nullptr, 2, false},
      {"1.2 without dynamic state", VK_API_VERSION_1_2, false, true, nullptr, nullptr, 1, true},
      {"1.2 without dynamic rendering", VK_API_VERSION_1_2, true, false, nullptr, nullptr, 2,
       false},
      {"1.1 with the extension", VK_API_VERSION_1_1, true, true, nullptr, nullptr, 2, false},
  };
  for (const RatingCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevice fake{"Rated"};
    fake.api = c.api;
    fake.dynamicRendering = c.dynamicRendering;
    // The feature flag stays true, so the missing extension alone has to lead to baked states.
    if (!c.offersDynamicState) fake.extensions = {VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME};
    fakes = {fake};
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", c.legacy);
    ps2host::platform::SetEnvironment("PS2HOST_VK_BAKED", c.baked);
    EXPECT_FALSE(Make());
    EXPECT_EQ(gpu_.description,
              std::string("Rated (") + ps2gpu::VulkanTierName(c.tier, c.statesBaked) + ")");
    // Extended dynamic state is part of core Vulkan 1.3, so tier 0 needs no extension, and baked
    // states have no use for it. For example, "1.3 legacy 1" must request it, while "1.3 baked"
    // and "1.2 without dynamic state" must not.
    const bool wantsDynamicState = c.tier != 0 && !c.statesBaked;
    const bool asked =
        std::find(made.extensions.begin(), made.extensions.end(),
                  VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME) != made.extensions.end();
    EXPECT_EQ(asked, wantsDynamicState);
    gpu_.Destroy();
  }
}

TEST_F(FakeDeviceTest, RefusedDevicesAreListedAsPassedOver) {
  FakeDevice layered{"Layered GPU"};
  // This extension is what marks a device as layered over another API; in all else the fake is
  // acceptable.
  layered.extensions.push_back("VK_KHR_portability_subset");
  FakeDevice old{"Old GPU"};
  old.api = VK_MAKE_API_VERSION(0, 1, 0, 250);
  // The error lists refused devices in this order, each with its own reason.
  fakes = {layered, old};
  EXPECT_FALSE(Make());
  EXPECT_EQ(error_,
            "no Vulkan 1.1 device with a graphics queue; passed over: Layered GPU (a Vulkan "
            "layered over another API), Old GPU (Vulkan 1.0.250, 1.1 needed)");
}

// The renderer dispatches compute work on its one queue, so a graphics-only family is no use.
TEST_F(FakeDeviceTest, TheQueueFamilyHasGraphicsAndCompute) {
  FakeDevice split{"Split Queues"};
  // Indices 0 and 1 each lack graphics or compute, so index 2 is the first family that will do.
  split.families = {VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_TRANSFER_BIT,
                    VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT};
  FakeDevice noCompute{"No Compute"};
  noCompute.families = {VK_QUEUE_GRAPHICS_BIT};
  // Both fakes are integrated and score the same, so the first would win if its graphics-only
  // family were accepted.
  fakes = {noCompute, split};
  EXPECT_FALSE(Make());
  EXPECT_STREQ(Chosen().name, "Split Queues");
  EXPECT_EQ(made.family, 2u);
}

TEST_F(FakeDeviceTest, WithoutTimestampsThereAreNoQueryPoolsAndLoadOpNoneWhenOffered) {
  // Make has to succeed here, because pools and frames need a working device underneath.
  makeRealDevices = true;
  // Profiling is requested, so a missing profile pool must come from the missing timestamps and
  // not from the switch being off.
  ps2host::platform::SetEnvironment("PS2HOST_GPU_PROFILE", "1");
  FakeDevice fake{"No Clock"};
  fake.timestampBits = 0;
  fake.extensions.push_back("VK_EXT_load_store_op_none");
  fakes = {fake};
  ASSERT_TRUE(Make()) << error_;
  EXPECT_EQ(gpu_.timestamp_pool, VK_NULL_HANDLE);
  EXPECT_EQ(gpu_.profile_pool, VK_NULL_HANDLE);
  EXPECT_TRUE(ps2gpu::LoadOpNone);
  // Looks at what was asked for, which holds even if the real device lacks the extension and
  // CreateDevice left it out.
  EXPECT_NE(std::find(made.extensions.begin(), made.extensions.end(),
                      std::string("VK_EXT_load_store_op_none")),
            made.extensions.end());
  // Frames still go round, and the GPU's busy time stays unknown.
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(gpu_.OpenCommands(), VK_NULL_HANDLE);
    EXPECT_TRUE(gpu_.Submit());
  }
  EXPECT_TRUE(gpu_.Finish("other"));
  EXPECT_EQ(ps2gpu::GpuBusyNanoseconds(), 0u);
}

TEST_F(LavapipeTest, ProfilingMakesBothQueryPoolsOnARealDevice) {
  ps2host::platform::SetEnvironment("PS2HOST_GPU_PROFILE", "");
  std::string error;
  std::unique_ptr<ps2gpu::VulkanGpu> gpu = ps2gpu::CreateVulkanGpu(&error);
  ASSERT_NE(gpu, nullptr) << error;
  EXPECT_NE(gpu->timestamp_pool, VK_NULL_HANDLE);
  EXPECT_NE(gpu->profile_pool, VK_NULL_HANDLE);
  EXPECT_EQ(gpu->timestamp_period, 1.0);
}

// Hidden features read as missing, so fallbacks run for real on a driver that has them.
TEST_F(LavapipeTest, HiddenFeaturesAreOff) {
  // The pass with nothing hidden proves that the driver has all five features, so their absence in
  // the second pass can only come from hiding.
  for (const bool hide : {false, true}) {
    SCOPED_TRACE(hide);
    ps2gpu::HideDeviceFeatures(hide ? 31 : 0);
    std::string error;
    std::unique_ptr<ps2gpu::VulkanGpu> gpu = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu, nullptr) << error;
    EXPECT_EQ(gpu->dual_source_blend, !hide);
    EXPECT_EQ(gpu->logic_op, !hide);
    EXPECT_EQ(gpu->bc_textures, !hide);
    EXPECT_EQ(gpu->clip_distance, !hide);
    EXPECT_EQ(gpu->cull_distance, !hide);
  }
  // The setting outlives the GPU objects, so it is put back for the tests that follow.
  ps2gpu::HideDeviceFeatures(0);
}

// Gives a count of 0 on the counting and the filling call alike, so the array is never touched.
VkResult VKAPI_CALL NoInstanceExtensions(const char*, uint32_t* count, VkExtensionProperties*) {
  *count = 0;
  return VK_SUCCESS;
}
void HideInstanceExtensions(ps2gpu::VulkanFunctions* table) {
  table->vkEnumerateInstanceExtensionProperties = NoInstanceExtensions;
}

TEST_F(LavapipeTest, LabelsWithoutDebugUtilsWarnAndCreationGoesOn) {
  ps2gpu::SetVulkanLoadHook(HideInstanceExtensions);
  // The warning is printed during creation, so capturing must begin before it.
  testing::internal::CaptureStderr();
  std::string error;
  std::unique_ptr<ps2gpu::VulkanGpu> gpu = ps2gpu::CreateVulkanGpu(&error);
  // Ends the capture before the first assertion, so stderr is restored even if creation failed.
  const std::string text = testing::internal::GetCapturedStderr();
  ASSERT_NE(gpu, nullptr) << error;
  // The whole text is compared, so any further message on stderr during creation also fails the
  // test.
  EXPECT_EQ(text, "[vulkan] PS2HOST_VK_LABELS: no VK_EXT_debug_utils\n");
  EXPECT_FALSE(ps2gpu::DebugLabels);
}

TEST(VulkanLoader, AMissingLoaderIsReported) {
  ps2gpu::SetVulkanLoaderName("libvulkan-not-here.so.1");
  std::string error;
  EXPECT_EQ(ps2gpu::CreateVulkanGpu(&error), nullptr);
  // The -3 is VK_ERROR_INITIALIZATION_FAILED, which volkInitialize returns when it cannot load a
  // loader library.
  EXPECT_EQ(error, "volkInitialize (is there a Vulkan driver?) failed (VkResult -3)");
}

// vulkaninfo, an independent client of the same driver, names the device Describe names.
TEST_F(LavapipeTest, VulkaninfoAgreesWithDescribe) {
  const std::string program = ps2host::platform::FindProgram("vulkaninfo");
  ASSERT_FALSE(program.empty()) << "vulkaninfo (vulkan-tools) is not installed";
  // Keeps the validation layer out of the child's run; it is switched on again below for the GPU
  // made in this process.
  ps2host::platform::SetEnvironment("VK_INSTANCE_LAYERS", nullptr);
  // The summary needs no window; without a display it does not try to reach one.
  ps2host::platform::SetEnvironment("DISPLAY", nullptr);
  ps2host::platform::SetEnvironment("WAYLAND_DISPLAY", nullptr);
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  std::unique_ptr<ps2host::platform::ChildProcess> child =
      ps2host::platform::SpawnProcess({program, "--summary"}, options);
  ASSERT_NE(child, nullptr);
  std::string output;
  // Read before waiting: a child that fills its output pipe blocks until someone reads, so waiting
  // first could hang.
  ASSERT_TRUE(child->ReadOutput(&output));
  int code = -1;
  ASSERT_TRUE(child->Wait(-1, &code));
  ASSERT_EQ(code, 0) << output;
  // Takes the first device in the summary. The value begins two characters after the "=" and runs
  // to the end of the line.
  const size_t at = output.find("deviceName");
  ASSERT_NE(at, std::string::npos) << output;
  const size_t start = output.find("= ", at) + 2;
  const std::string name = output.substr(start, output.find('\n', start) - start);
  const size_t apiAt = output.find("apiVersion");
  // Three characters hold major and minor alone, so "1.3.250" is cut to "1.3" and the driver's
  // patch number does not matter.
  const std::string api = output.substr(output.find("= ", apiAt) + 2, 3);

  ps2host::platform::SetEnvironment("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
  std::string error;
  std::unique_ptr<ps2gpu::VulkanGpu> gpu = ps2gpu::CreateVulkanGpu(&error);
  ASSERT_NE(gpu, nullptr) << error;
  EXPECT_EQ(api, "1.3");
  EXPECT_EQ(gpu->Describe(), name + " (Vulkan 1.3)");
}

}  // namespace
