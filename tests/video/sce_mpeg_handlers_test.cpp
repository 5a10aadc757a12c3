/*
 * Plays the game's part against the native handlers for the sceMpeg routines. Installing the hooks
 * binds the routines' guest addresses to handlers, while further overrides stand in for the game's
 * own callbacks. Call loads the argument registers and enters a routine through the normal
 * dispatch; the handler may call back into NeedsData, Stamp or a stream callback, which note what
 * they saw in the global guest and can enter further routines on the same context. Tests then
 * compare guest memory, the registry and the published picture with fixtures. All this state is
 * process-wide, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guest/call_dispatch.h"
#include "guest/context.h"
#include "guest/ee_bus.h"
#include "guest/guest_call_stack.h"
#include "guest/override_map.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/video/pss_test_support.h"
#include "video/ipu.h"
#include "video/native_mpeg.h"
#include "video/native_video_hooks.h"
#include "video/native_video_picture.h"

namespace ps2host {
namespace {

using lifted::kA0;
using lifted::kA1;
using lifted::kA2;
using lifted::kA3;
using lifted::kS0;
using lifted::kSp;
using lifted::kT0;
using lifted::kV0;
using testing::PssFixture;
using testing::ReadNumbers;
using testing::ReadWholeFile;

// Guest addresses of the routines as a translated table would place them, of the game's
// callbacks (host overrides standing in for guest code) and of the game's data.
constexpr uint32_t kRoutineBase = 0x00400000;
constexpr uint32_t kInit = kRoutineBase + 0x000;
constexpr uint32_t kCreate = kRoutineBase + 0x100;
constexpr uint32_t kDelete = kRoutineBase + 0x200;
constexpr uint32_t kAddCallback = kRoutineBase + 0x300;
constexpr uint32_t kAddStrCallback = kRoutineBase + 0x400;
constexpr uint32_t kReset = kRoutineBase + 0x500;
constexpr uint32_t kIsEnd = kRoutineBase + 0x600;
constexpr uint32_t kDemuxPssRing = kRoutineBase + 0x700;
constexpr uint32_t kDemuxPss = kRoutineBase + 0x800;
constexpr uint32_t kGetPicture = kRoutineBase + 0x900;
constexpr uint32_t kGetPictureRaw8 = kRoutineBase + 0xA00;
// No row of kTable has this address, so a hook bound here has no translation to fall back on.
constexpr uint32_t kNotInTable = kRoutineBase + 0xF00;

constexpr uint32_t kNeedsDataCallback = 0x00410000;
constexpr uint32_t kBackgroundCallback = 0x00410100;
constexpr uint32_t kStampCallback = 0x00410200;
constexpr uint32_t kStreamCallback = 0x00410300;
constexpr uint32_t kStreamCallbackOne = 0x00410400;

// The areas must not overlap, since tests fill and compare whole blocks: the handle has 4096 bytes
// before the work area, and the movie has 2 MiB before the picture buffer.
constexpr uint32_t kHandle = 0x00500000;
constexpr uint32_t kWork = 0x00501000;
constexpr uint32_t kMovie = 0x00600000;
constexpr uint32_t kPictureBuffer = 0x00800000;
constexpr uint32_t kStack = 0x01F00000;

// What the stand-ins for the game's code saw.
struct GuestSide {
  uint32_t translationCalls = 0;
  lifted::Context translationSaw{};
  uint32_t needsDataCalls = 0;
  uint32_t backgroundCalls = 0;
  uint32_t stampCalls = 0;
  int64_t stampValue = -1;
  // Returned to the handler in v0; 0 tells it to stop waiting for data.
  int32_t needsDataAnswer = 1;
  uint32_t demuxStep = 2048;  // bytes the needs-data callback demuxes per call
  uint32_t movieAt = 0;
  uint32_t movieSize = 0;
  // Lets NeedsData delete or recreate the very handle whose sceMpegGetPicture call is waiting for
  // it.
  enum class Twist { kNone, kDelete, kRecreate } twist = Twist::kNone;
  // One stream callback call: the argument registers, then the 32-byte record that a1 points to,
  // then a copy of the payload the record names.
  struct Chunk {
    uint32_t callback;
    uint32_t a0, a1, a2;
    uint32_t type, zero, address, length;
    int64_t pts, minusOne;
    std::vector<uint8_t> bytes;
  };
  std::vector<Chunk> chunks;
  uint32_t lastRecordType = 0;
  uint32_t lastRecordA1 = 0;
};
// Global because an override is a plain function that receives the context and nothing else. Tests
// with several cases assign a fresh GuestSide so that counts start from zero.
GuestSide guest;

// Sets all five argument registers, so an argument left out is 0 and not a leftover. It returns
// the full low 64 bits of v0, which lets a test see sign extension. Callbacks use it on the
// running context, so their own arguments are gone afterwards.
uint64_t Call(lifted::Context& context, uint32_t address, uint32_t a0 = 0, uint32_t a1 = 0,
              uint32_t a2 = 0, uint32_t a3 = 0, uint32_t t0 = 0) {
  lifted::SetWord(context, kA0, a0);
  lifted::SetWord(context, kA1, a1);
  lifted::SetWord(context, kA2, a2);
  lifted::SetWord(context, kA3, a3);
  lifted::SetWord(context, kT0, t0);
  CallGuest(context, address);
  return context.gprLow[kV0];
}

void Translation(lifted::Context& context) {
  ++guest.translationCalls;
  // The copy is taken before v0 changes, so it can be compared with the context the caller had.
  // The result 0x7777 then shows that the translation, not the handler, answered.
  guest.translationSaw = context;
  lifted::SetWord(context, kV0, 0x7777);
}

// The handle and the record are read first, because the nested calls below overwrite a0 and a1.
// The optional twist comes before the demuxing: after a delete the data meets an unknown handle,
// and after a recreate it goes to the new one.
void NeedsData(lifted::Context& context) {
  ++guest.needsDataCalls;
  EeBus& bus = EeBus::Instance();
  const uint32_t record = lifted::Word(context, kA1);
  guest.lastRecordType = static_cast<uint32_t>(bus.Read(record, 4));
  guest.lastRecordA1 = record;
  const uint32_t handle = lifted::Word(context, kA0);
  // Registers a callback may clobber; the handler puts them back.
  lifted::SetWord(context, kS0, 0xDEAD);
  context.budget -= 5;
  switch (guest.twist) {
    case GuestSide::Twist::kDelete:
      Call(context, kDelete, handle);
      break;
    case GuestSide::Twist::kRecreate:
      Call(context, kCreate, handle, kWork, 4096);
      break;
    case GuestSide::Twist::kNone:
      break;
  }
  if (guest.movieAt < guest.movieSize) {
    // The last piece is what remains: 5000 bytes in steps of 2048 go as 2048, 2048 and 904. Once
    // the movie is used up, the callback adds nothing but still gives its usual answer.
    const uint32_t n = std::min(guest.demuxStep, guest.movieSize - guest.movieAt);
    Call(context, kDemuxPss, handle, kMovie + guest.movieAt, n);
    guest.movieAt += n;
  }
  // Must come last, as the nested calls leave their own results in v0.
  lifted::SetWord(context, kV0, static_cast<uint32_t>(guest.needsDataAnswer));
}

void Background(lifted::Context& context) {
  ++guest.backgroundCalls;
  lifted::SetWord(context, kV0, 1);
}

void Stamp(lifted::Context& context) {
  ++guest.stampCalls;
  // The time stamp field is the 64-bit word at offset 8 of the record; a negative value means the
  // callback has none to offer.
  EeBus::Instance().Write(lifted::Word(context, kA1) + 8, static_cast<uint64_t>(guest.stampValue),
                          8);
  lifted::SetWord(context, kV0, 1);
}

// Shared body of both stream callbacks; which tells them apart in the record.
void RecordChunk(lifted::Context& context, uint32_t which) {
  EeBus& bus = EeBus::Instance();
  const uint32_t w = lifted::Word(context, kA1);
  GuestSide::Chunk c;
  c.callback = which;
  c.a0 = lifted::Word(context, kA0);
  c.a1 = w;
  c.a2 = lifted::Word(context, kA2);
  c.type = static_cast<uint32_t>(bus.Read(w, 4));
  c.zero = static_cast<uint32_t>(bus.Read(w + 4, 4));
  c.address = static_cast<uint32_t>(bus.Read(w + 8, 4));
  c.length = static_cast<uint32_t>(bus.Read(w + 12, 4));
  c.pts = static_cast<int64_t>(bus.Read(w + 16, 8));
  c.minusOne = static_cast<int64_t>(bus.Read(w + 24, 8));
  const uint8_t* bytes = bus.Storage(c.address, c.length);
  // The payload has to be copied during the call, because later chunks arrive at the same work
  // area address. If the range has no storage, the bytes stay empty and the comparison in the test
  // fails.
  if (bytes != nullptr) c.bytes.assign(bytes, bytes + c.length);
  guest.chunks.push_back(std::move(c));
  // Overwrites a saved register on purpose; the demuxing test expects the handler to put s0 back.
  lifted::SetWord(context, kS0, 0xBEEF);
}
void StreamCallbackTwo(lifted::Context& context) { RecordChunk(context, 2); }
void StreamCallbackOne(lifted::Context& context) { RecordChunk(context, 1); }

// Each row has the same translation, so a single counter shows whether any of them ran. The last
// three rows must stay unbound: a name in the wrong case, a known name with a letter added, and no
// name.
const FunctionEntry kTable[] = {
    {kInit, 0, &Translation, "sceMpegInit", 8},
    {kCreate, 0, &Translation, "sceMpegCreate", 8},
    {kDelete, 0, &Translation, "sceMpegDelete", 8},
    {kAddCallback, 0, &Translation, "sceMpegAddCallback", 8},
    {kAddStrCallback, 0, &Translation, "sceMpegAddStrCallback", 8},
    {kReset, 0, &Translation, "sceMpegReset", 8},
    {kIsEnd, 0, &Translation, "sceMpegIsEnd", 8},
    {kDemuxPssRing, 0, &Translation, "sceMpegDemuxPssRing", 8},
    {kDemuxPss, 0, &Translation, "sceMpegDemuxPss", 8},
    {kGetPicture, 0, &Translation, "sceMpegGetPicture", 8},
    {kGetPictureRaw8, 0, &Translation, "sceMpegGetPictureRAW8", 8},
    {kRoutineBase + 0xB00, 0, &Translation, "scempeginit", 8},
    {kRoutineBase + 0xC00, 0, &Translation, "sceMpegInitX", 8},
    {kRoutineBase + 0xD00, 0, &Translation, nullptr, 8},
};
// The addresses of those last three rows; keep the two lists in step, as the binding test expects
// an override at each other row.
constexpr uint32_t kUnboundNames[] = {kRoutineBase + 0xB00, kRoutineBase + 0xC00,
                                      kRoutineBase + 0xD00};

// Owns the guest context and returns the shared state to its defaults: overrides, registry,
// environment, setting, IPU queue and published picture.
class SceMpegHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    guest = GuestSide{};
    // Null removes the variable. With the setting reset as well, the native handlers are switched
    // on by default.
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO", nullptr);
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO_FILL_VOBUF", nullptr);
    Settings::Reset("native_video");
    InstallNativeVideoHooks(kTable, std::size(kTable));
    InstallOverride(kNeedsDataCallback, &NeedsData, "needs data");
    InstallOverride(kBackgroundCallback, &Background, "background");
    InstallOverride(kStampCallback, &Stamp, "time stamp");
    InstallOverride(kStreamCallback, &StreamCallbackTwo, "stream callback");
    InstallOverride(kStreamCallbackOne, &StreamCallbackOne, "stream callback one");
    context_ = lifted::MakeContext();
    lifted::SetWord(context_, kSp, kStack);
    // Ample for the longest test: 4096 rounds of NeedsData take 5 each, 20480 in all.
    context_.budget = 1 << 30;
    IpuReset();
  }

  void TearDown() override {
    for (const FunctionEntry& e : kTable) RemoveOverride(e.address);
    for (uint32_t a : {kNeedsDataCallback, kBackgroundCallback, kStampCallback, kStreamCallback,
                       kStreamCallbackOne, kNotInTable}) {
      RemoveOverride(a);
    }
    NativeVideoRegistry& registry = GetNativeVideoRegistry();
    registry.handles.clear();
    registry.translations.clear();
    registry.table = nullptr;
    registry.tableCount = 0;
    registry.fillGuestBuffer = false;
    NativeMpegOpen = false;
    ClearNativeVideoPicture();
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO", nullptr);
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO_FILL_VOBUF", nullptr);
    Settings::Reset("native_video");
    IpuReset();
  }

  // Copies the fixture into guest memory and rewinds the feeding position. Call it after assigning
  // a fresh GuestSide, which would otherwise set the size back to 0. A failed assertion here
  // leaves only this helper, and the test goes on without a movie.
  void LoadMovie(const std::string& name = "movie.pss") {
    const std::vector<uint8_t> movie = ReadWholeFile(PssFixture(name));
    ASSERT_FALSE(movie.empty());
    EeBus::Instance().WriteBlock(kMovie, movie.data(), movie.size());
    guest.movieAt = 0;
    guest.movieSize = static_cast<uint32_t>(movie.size());
  }

  // Fills the 64 bytes at the handle with a marker, so that a later look at them shows which
  // fields a handler wrote.
  void FillRecord(uint8_t value) {
    std::vector<uint8_t> bytes(64, value);
    EeBus::Instance().WriteBlock(kHandle, bytes.data(), bytes.size());
  }
  std::vector<uint8_t> Record() {
    const uint8_t* p = EeBus::Instance().Storage(kHandle, 64);
    return {p, p + 64};
  }
  uint64_t RecordWord(uint32_t offset, uint32_t size) {
    return EeBus::Instance().Read(kHandle + offset, size);
  }

  // Create with a work area, the needs-data callback demuxing the movie, and a stream callback
  // for channel 0.
  void OpenMovie(uint32_t workSize = 4096) {
    Call(context_, kInit);
    EXPECT_EQ(Call(context_, kCreate, kHandle, kWork, workSize), kHandle);
    Call(context_, kAddCallback, kHandle, 1, kNeedsDataCallback, 0x11);
    // The last argument, 0x22, comes back to the stream callback in a2.
    Call(context_, kAddStrCallback, kHandle, 1, 0, kStreamCallbackOne, 0x22);
  }

  lifted::Context context_;
};

TEST_F(SceMpegHandlers, BindsExactNamesAndRefusesWhatItCannotBind) {
  const OverrideMap& map = OverrideMap::Instance();
  for (const FunctionEntry& e : kTable) {
    const GuestOverride* found = map.Find(e.address);
    const bool unbound = std::find(std::begin(kUnboundNames), std::end(kUnboundNames), e.address) !=
                         std::end(kUnboundNames);
    EXPECT_EQ(found == nullptr, unbound) << std::hex << e.address;
  }
  // Both picture routines share one handler, while each binding keeps the name it was registered
  // under.
  EXPECT_EQ(map.Find(kGetPicture)->handler, &HleSceMpegGetPicture);
  EXPECT_EQ(map.Find(kGetPictureRaw8)->handler, &HleSceMpegGetPicture);
  EXPECT_STREQ(map.Find(kGetPictureRaw8)->name, "sceMpegGetPictureRAW8");

  // Refused in turn: no name, address 0, an unknown routine and a name in the wrong case. None of
  // them may leave an override behind.
  EXPECT_FALSE(RegisterNativeVideoHook(nullptr, kNotInTable));
  EXPECT_FALSE(RegisterNativeVideoHook("sceMpegIsEnd", 0));
  EXPECT_FALSE(RegisterNativeVideoHook("sceMpegPlay", kNotInTable));
  EXPECT_FALSE(RegisterNativeVideoHook("sceMpegisend", kNotInTable));
  EXPECT_EQ(map.Find(kNotInTable), nullptr);
  EXPECT_TRUE(RegisterNativeVideoHook("sceMpegIsEnd", kNotInTable));
  ASSERT_NE(map.Find(kNotInTable), nullptr);
  EXPECT_EQ(map.Find(kNotInTable)->handler, &HleSceMpegIsEnd);
  // Binding by name and address records no translation, because the address is not in the
  // installed table.
  EXPECT_EQ(GetNativeVideoRegistry().translations.count(kNotInTable), 0u);
}

TEST_F(SceMpegHandlers, TheSwitchReadsTheVariableThenTheSetting) {
  struct Case {
    const char* value;  // null: unset
    const char* setting;
    bool on;
  };
  // Among these values "0", "off" and "false" switch off, in exactly this spelling; "OFF", "no"
  // and an empty string leave the handlers on. A variable that is set wins over the setting, as
  // "on" does over "off", and with neither the answer is on.
  const Case cases[] = {
      {"0", nullptr, false},   {"off", nullptr, false}, {"false", nullptr, false},
      {"", nullptr, true},     {"1", nullptr, true},    {"OFF", nullptr, true},
      {"no", nullptr, true},   {"on", "off", true},     {nullptr, nullptr, true},
      {nullptr, "off", false}, {nullptr, "on", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " / " +
                 (c.setting ? c.setting : "(none)"));
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO", c.value);
    if (c.setting != nullptr) {
      Settings::SetForRun("native_video", c.setting);
    } else {
      // Without the reset, a setting from an earlier row would decide a row that has none.
      Settings::Reset("native_video");
    }
    EXPECT_EQ(NativeVideoEnabled(), c.on);
  }
}

TEST_F(SceMpegHandlers, SwitchedOffTheTranslationRunsOnTheUnchangedContext) {
  platform::SetEnvironment("PS2HOST_NATIVE_VIDEO", "off");
  lifted::SetWord(context_, kS0, 0x5151);
  lifted::SetWord(context_, kA0, kHandle);
  lifted::SetWord(context_, kA1, kWork);
  lifted::SetWord(context_, kA2, 4096);
  // The registers are set by hand and CallGuest is used directly, because Call would write the
  // argument registers again after this snapshot.
  const lifted::Context before = context_;
  CallGuest(context_, kCreate);
  EXPECT_EQ(guest.translationCalls, 1u);
  EXPECT_EQ(std::memcmp(&guest.translationSaw, &before, sizeof before), 0);
  EXPECT_EQ(context_.gprLow[kV0], 0x7777u);
  EXPECT_TRUE(GetNativeVideoRegistry().handles.empty());
  EXPECT_FALSE(NativeMpegOpen);

  // Bound by address alone, with no translation known: the handler runs all the same.
  ASSERT_TRUE(RegisterNativeVideoHook("sceMpegCreate", kNotInTable));
  EXPECT_EQ(Call(context_, kNotInTable, kHandle, kWork, 4096), kHandle);
  EXPECT_EQ(guest.translationCalls, 1u);
  EXPECT_EQ(GetNativeVideoRegistry().handles.count(kHandle), 1u);
  EXPECT_TRUE(NativeMpegOpen);
}

TEST_F(SceMpegHandlers, CreateRunsTheGamesOwnSetUpFirstWhenSwitchedOn) {
  // The marker shows how little Create writes: bytes 0 to 11 and 32 to 39 become zero, while the
  // words at 12 and 40 keep 0xAA.
  FillRecord(0xAA);
  EXPECT_EQ(Call(context_, kCreate, kHandle, kWork, 4096), kHandle);
  EXPECT_EQ(guest.translationCalls, 1u);
  EXPECT_EQ(Word(guest.translationSaw, kA0), kHandle);
  EXPECT_EQ(RecordWord(0, 8), 0u);
  EXPECT_EQ(RecordWord(8, 4), 0u);
  EXPECT_EQ(RecordWord(12, 4), 0xAAAAAAAAu);
  EXPECT_EQ(RecordWord(32, 8), 0u);
  EXPECT_EQ(RecordWord(40, 8), 0xAAAAAAAAAAAAAAAAu);
  EXPECT_TRUE(NativeMpegOpen);
  // Negative addresses come back sign-extended.
  EXPECT_EQ(Call(context_, kCreate, 0x80500000, kWork, 4096), 0xFFFFFFFF80500000u);
}

TEST_F(SceMpegHandlers, SwitchingOffClearsThePictureAtOnce) {
  Settings::Load(::testing::TempDir() + "sce_mpeg_settings.ini");
  NativeVideoPicture picture;
  picture.width = picture.height = 16;
  picture.lumaStride = 16;
  picture.chromaStride = 8;
  picture.y.assign(256, 100);
  picture.u.assign(64, 128);
  picture.v.assign(64, 128);
  PublishNativeVideoPicture(picture);
  ASSERT_TRUE(NativeVideoShowing());
  // Switching on leaves a showing picture alone; the switch to off is what clears it.
  SetNativeVideo(true);
  EXPECT_TRUE(NativeVideoShowing());
  SetNativeVideo(false);
  EXPECT_FALSE(NativeVideoShowing());
  EXPECT_FALSE(NativeVideoEnabled());
  SetNativeVideo(true);
  EXPECT_TRUE(NativeVideoEnabled());
}

TEST_F(SceMpegHandlers, UnknownHandlesGetAllOnesAndNothingWritten) {
  FillRecord(0x5A);
  // No handle was created here. The picture routines answer with 64 one bits, while the other
  // routines answer 0, and none of them may touch the record.
  EXPECT_EQ(Call(context_, kGetPicture, kHandle, kPictureBuffer, 10), ~uint64_t{0});
  EXPECT_EQ(Call(context_, kGetPictureRaw8, kHandle, kPictureBuffer, 10), ~uint64_t{0});
  EXPECT_EQ(Call(context_, kIsEnd, kHandle), 0u);
  EXPECT_EQ(Call(context_, kDemuxPss, kHandle, kMovie, 100), 0u);
  EXPECT_EQ(Call(context_, kAddCallback, kHandle, 1, kNeedsDataCallback, 0), 0u);
  EXPECT_EQ(Record(), std::vector<uint8_t>(64, 0x5A));
}

// A whole movie: the needs-data callback demuxes 2048 bytes at a time through the replaced
// sceMpegDemuxPss; the pictures are the decoder's own on the elementary stream, the handle record
// follows them, and the stream callback gets channel 0's private data.
TEST_F(SceMpegHandlers, PlaysAMovieThroughTheCallbacks) {
  LoadMovie();
  OpenMovie();
  Call(context_, kAddCallback, kHandle, 4, kBackgroundCallback, 0);
  // The reference comes from decoding the elementary stream directly, without the demuxer, the
  // callbacks or guest memory.
  const std::vector<NativeVideoPicture> expected =
      testing::DecodeAll(ReadWholeFile(PssFixture("movie.m2v")));
  ASSERT_EQ(expected.size(), 12u);
  std::vector<int64_t> stamps = ReadNumbers(PssFixture("movie.pts"));
  uint32_t pictures = 0;
  // The end mark comes with the program end code, before the decoder has given out every
  // picture: the game plays on until a call gives nothing and the mark is set.
  for (int call = 0; call < 100; ++call) {
    // A known value in s0, which NeedsData and the stream callbacks overwrite; it must be back
    // when the call returns.
    lifted::SetWord(context_, kS0, 0x1234);
    const int64_t budget = context_.budget;
    // The routine returns 0 with or without a picture, so the publication counter is what tells
    // the two apart.
    const uint64_t published = NativeVideoPicturesPublished();
    FillRecord(0xEE);
    ASSERT_EQ(Call(context_, kGetPicture, kHandle, kPictureBuffer, 40), 0u);
    EXPECT_EQ(lifted::Word(context_, kS0), 0x1234u);
    EXPECT_EQ(lifted::Word(context_, kSp), kStack);
    EXPECT_LE(context_.budget, budget);
    if (NativeVideoPicturesPublished() == published) {
      // A call that gives no picture must leave the record untouched. Only then is the end mark
      // asked for, so pictures still held by the decoder are not lost.
      EXPECT_EQ(Record(), std::vector<uint8_t>(64, 0xEE));
      if (Call(context_, kIsEnd, kHandle) == 1) break;
      continue;
    }
    ASSERT_LT(pictures, expected.size());
    const NativeVideoPicture& want = expected[pictures];
    ++pictures;
    // The record has the width at 0, the height at 4 and the number of pictures so far at 8,
    // counted from 1. The time stamp is stored twice, at 16 and 24, and so is its flag, at 40 and
    // 48.
    EXPECT_EQ(RecordWord(0, 4), want.width);
    EXPECT_EQ(RecordWord(4, 4), want.height);
    EXPECT_EQ(RecordWord(8, 4), pictures);
    EXPECT_EQ(RecordWord(16, 8), RecordWord(24, 8));
    EXPECT_EQ(RecordWord(40, 8), RecordWord(48, 8));
    // The stamp counts only when the flag is 1; it must then be one that the stream's packets
    // carried.
    if (RecordWord(40, 8) == 1) {
      EXPECT_NE(std::find(stamps.begin(), stamps.end(), RecordWord(16, 8)), stamps.end());
    }
    std::vector<uint32_t> shown;
    int w = 0, h = 0;
    ASSERT_TRUE(NativeVideoPictureRgba(&shown, &w, &h));
    std::vector<uint32_t> wanted;
    YuvToRgba(want, wanted, true, 255, false);
    EXPECT_EQ(shown, wanted) << "picture " << pictures;
  }
  // Catches a loop that ended early, which the checks inside it would not notice.
  EXPECT_EQ(pictures, expected.size());
  EXPECT_EQ(Call(context_, kIsEnd, kHandle), 1u);
  EXPECT_EQ(guest.lastRecordType, 1u);
  EXPECT_GT(guest.backgroundCalls, 0u);
  // After the end: nothing more, nothing written.
  FillRecord(0xEE);
  EXPECT_EQ(Call(context_, kGetPicture, kHandle, kPictureBuffer, 40), 0u);
  EXPECT_EQ(Record(), std::vector<uint8_t>(64, 0xEE));
  EXPECT_EQ(Call(context_, kIsEnd, kHandle), 1u);

  // Channel 0's private data reached the type-1 stream callback whole, with its records.
  const std::vector<int64_t> lines = ReadNumbers(PssFixture("movie.private"));
  const std::vector<uint8_t> all = ReadWholeFile(PssFixture("movie.privbin"));
  std::vector<uint8_t> channel0;
  size_t at = 0;
  // The list has three numbers for each packet: id, time stamp and length. The byte file joins the
  // payloads of all channels, so the offset must move on for the skipped packets too.
  for (size_t n = 0; n + 2 < lines.size(); n += 3) {
    if (lines[n] == 0x80)
      channel0.insert(channel0.end(), all.begin() + at, all.begin() + at + lines[n + 2]);
    at += static_cast<size_t>(lines[n + 2]);
  }
  std::vector<uint8_t> received;
  for (const GuestSide::Chunk& c : guest.chunks) {
    EXPECT_EQ(c.callback, 1u);
    EXPECT_EQ(c.a0, kHandle);
    EXPECT_EQ(c.a1, kWork);
    EXPECT_EQ(c.a2, 0x22u);
    EXPECT_EQ(c.type, 5u);
    EXPECT_EQ(c.zero, 0u);
    // The record sits at the start of the work area and the payload 64 bytes after it, the same
    // place for each chunk.
    EXPECT_EQ(c.address, kWork + 64);
    EXPECT_EQ(c.minusOne, -1);
    received.insert(received.end(), c.bytes.begin(), c.bytes.end());
  }
  EXPECT_EQ(received, channel0);
  ASSERT_FALSE(guest.chunks.empty());
  EXPECT_EQ(guest.chunks.front().pts, 91000);

  // Delete of the last handle: the display's picture goes too.
  EXPECT_TRUE(NativeVideoShowing());
  EXPECT_EQ(Call(context_, kDelete, kHandle), 0u);
  EXPECT_FALSE(NativeVideoShowing());
  EXPECT_FALSE(NativeMpegOpen);
}

// The first picture the handlers publish (an I picture), against ffmpeg's decode of the movie's
// elementary stream: each plane within 40 dB PSNR and one level.
TEST_F(SceMpegHandlers, TheFirstPictureMatchesFfmpegsDecode) {
  LoadMovie();
  OpenMovie();
  // Buffer address 0 and count 0 are enough here: decoding and publishing do not depend on the
  // game's picture buffer.
  Call(context_, kGetPicture, kHandle, 0, 0);
  // A reference into the registry, good only while the handle exists.
  const auto& mpeg = *GetNativeVideoRegistry().handles.at(kHandle);
  ASSERT_TRUE(mpeg.hasPicture);
  const NativeVideoPicture& p = mpeg.lastPicture;
  ASSERT_EQ(p.width, 160u);
  ASSERT_EQ(p.height, 112u);
  const std::vector<uint8_t> theirs = ReadWholeFile(PssFixture("movie.yuv"));
  const uint32_t luma = 160 * 112;
  const uint32_t chroma = 80 * 56;
  // Only the first frame is compared: 17920 bytes of luma and two chroma planes of 4480, 26880 in
  // all. The file may hold more.
  ASSERT_GE(theirs.size(), luma + 2 * chroma);
  // The decoder's planes are read with their own strides and the file's as packed rows; U starts
  // at byte 17920 and V at 22400.
  const testing::PlaneDifference planes[] = {
      testing::ComparePlane(p.y.data(), p.lumaStride, theirs.data(), 160, 112),
      testing::ComparePlane(p.u.data(), p.chromaStride, theirs.data() + luma, 80, 56),
      testing::ComparePlane(p.v.data(), p.chromaStride, theirs.data() + luma + chroma, 80, 56)};
  for (const testing::PlaneDifference& d : planes) {
    EXPECT_GE(d.psnr, 40.0);
    EXPECT_LE(d.maxDelta, 1);
  }
  // The display shows that picture's conversion.
  std::vector<uint32_t> shown;
  std::vector<uint32_t> converted;
  int w = 0, h = 0;
  ASSERT_TRUE(NativeVideoPictureRgba(&shown, &w, &h));
  YuvToRgba(p, converted, true, 255, false);
  EXPECT_EQ(shown, converted);
}

TEST_F(SceMpegHandlers, ResetStartsTheStreamAgain) {
  LoadMovie();
  OpenMovie();
  while (Call(context_, kIsEnd, kHandle) == 0) Call(context_, kGetPicture, kHandle, 0, 0);
  EXPECT_EQ(Call(context_, kReset, kHandle), 0u);
  EXPECT_EQ(Call(context_, kIsEnd, kHandle), 0u);
  // Reset acts on the handle, not on the game's feeding position, so the test rewinds the movie
  // itself.
  guest.movieAt = 0;
  const uint64_t published = NativeVideoPicturesPublished();
  Call(context_, kGetPicture, kHandle, 0, 0);
  EXPECT_EQ(NativeVideoPicturesPublished(), published + 1);
  // The picture count in the record starts again at 1.
  EXPECT_EQ(RecordWord(8, 4), 1u);
}

// Pictures the game queued for the IPU reach the decoder without any callback.
TEST_F(SceMpegHandlers, TakesWhatTheGameQueuedForTheIpu) {
  // No callback is registered, so the IPU queue is the sole source of data.
  Call(context_, kCreate, kHandle, kWork, 4096);
  std::vector<uint8_t> stream = ReadWholeFile(PssFixture("movie.m2v"));
  // The queue takes 16-byte quadwords, so the length is rounded up and the tail filled with zeros:
  // 100 bytes would become 112.
  stream.resize((stream.size() + 15) / 16 * 16, 0);
  IpuState& ipu = GetIpuState();
  for (size_t at = 0; at < stream.size(); at += 16) {
    IpuQuadword q;
    std::memcpy(q.data(), stream.data() + at, 16);
    ipu.input.push_back(q);
  }
  const uint64_t published = NativeVideoPicturesPublished();
  EXPECT_EQ(Call(context_, kGetPicture, kHandle, 0, 0), 0u);
  // The whole stream is queued, yet one call publishes a single picture.
  EXPECT_EQ(NativeVideoPicturesPublished(), published + 1);
  EXPECT_EQ(RecordWord(0, 4), 160u);
  EXPECT_EQ(RecordWord(4, 4), 112u);
}

TEST_F(SceMpegHandlers, ANeedsDataAnswerOfZeroEndsTheWaitWithoutTheEnd) {
  OpenMovie();
  // No movie was loaded, so the callback supplies no data and its answer alone decides what
  // happens.
  guest.needsDataAnswer = 0;
  FillRecord(0x33);
  EXPECT_EQ(Call(context_, kGetPicture, kHandle, 0, 0), 0u);
  EXPECT_EQ(guest.needsDataCalls, 1u);
  EXPECT_EQ(Call(context_, kIsEnd, kHandle), 0u);
  EXPECT_EQ(Record(), std::vector<uint8_t>(64, 0x33));
  // The record it got sat below the stack pointer.
  EXPECT_EQ(guest.lastRecordA1, kStack - 64);
  EXPECT_EQ(guest.lastRecordType, 1u);
}

TEST_F(SceMpegHandlers, AStreamWithoutPicturesCostsAtMost4096Rounds) {
  OpenMovie();
  Call(context_, kAddCallback, kHandle, 4, kBackgroundCallback, 0);
  EXPECT_EQ(Call(context_, kGetPicture, kHandle, 0, 0), 0u);
  // The callback keeps answering 1 without supplying data, so the round limit is what ends the
  // call.
  EXPECT_EQ(guest.needsDataCalls, 4096u);
  // One call and a further one for each 16 rounds: 1 + 256 = 257.
  EXPECT_EQ(guest.backgroundCalls, 1u + 4096 / 16);
  EXPECT_EQ(Call(context_, kIsEnd, kHandle), 0u);
  // A second registration of a type replaces the first.
  Call(context_, kAddCallback, kHandle, 1, kBackgroundCallback, 0);
  guest.needsDataCalls = 0;
  Call(context_, kGetPicture, kHandle, 0, 0);
  EXPECT_EQ(guest.needsDataCalls, 0u);
}

TEST_F(SceMpegHandlers, TheTimeStampCallbackFillsInOnlyMissingStampsThatAreNotNegative) {
  // The muxer's movie has stamps on its first packet; its MPEG-1 twin is the same stream. Strip
  // them by feeding the elementary stream through the IPU instead.
  struct Case {
    bool streamStamp;
    int64_t callbackValue;
    uint64_t stamp;
    uint64_t flag;
  };
  // Without a stamp in the stream, 777 is taken, -1 leaves stamp and flag at 0, and 0 is a valid
  // stamp with flag 1. The last row's stream has its own stamp, 90000, which wins over the
  // callback's 777.
  const Case cases[] = {
      {false, 777, 777, 1}, {false, -1, 0, 0}, {false, 0, 0, 1}, {true, 777, 90000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callbackValue);
    guest = GuestSide{};
    guest.stampValue = c.callbackValue;
    Call(context_, kCreate, kHandle, kWork, 4096);
    Call(context_, kAddCallback, kHandle, 5, kStampCallback, 0);
    if (c.streamStamp) {
      LoadMovie();
      Call(context_, kAddCallback, kHandle, 1, kNeedsDataCallback, 0);
    } else {
      std::vector<uint8_t> stream = ReadWholeFile(PssFixture("movie.m2v"));
      // Rounded down here, which drops at most 15 bytes at the end of the stream; the case needs
      // just the first picture.
      stream.resize(stream.size() / 16 * 16);
      for (size_t at = 0; at < stream.size(); at += 16) {
        IpuQuadword q;
        std::memcpy(q.data(), stream.data() + at, 16);
        GetIpuState().input.push_back(q);
      }
    }
    FillRecord(0xEE);
    Call(context_, kGetPicture, kHandle, 0, 0);
    // The callback runs in each case, also when the stream has a stamp; in that case its value is
    // ignored.
    EXPECT_EQ(guest.stampCalls, 1u);
    EXPECT_EQ(RecordWord(16, 8), c.stamp);
    EXPECT_EQ(RecordWord(40, 8), c.flag);
    // One picture does not use up the queue, and leftover quadwords would feed the next case.
    IpuReset();
  }
}

// What the game's picture buffer gets: nothing unless asked, then the converted macroblocks; a
// count whose byte size wraps in 32 bits is held to the picture's own macroblocks.
TEST_F(SceMpegHandlers, ThePictureBufferIsWrittenOnlyWhenAsked) {
  struct Case {
    const char* fill;  // null: unset
    uint32_t count;
    uint32_t written;  // macroblocks
  };
  const uint32_t macroblocks = 10 * 7;  // 160x112
  // Setting the variable at all asks for the copy, even to an empty string or "0". The count
  // 0x00400001 times 1024 bytes is 0x100000400, which wraps to 1024 in 32 bits; the 70 macroblocks
  // expected show that the count is limited before it is turned into bytes.
  const Case cases[] = {{nullptr, 40, 0},
                        {"", 40, 40},
                        {"0", 5, 5},
                        {"1", 0x00400001, macroblocks},
                        {"1", 1000, macroblocks}};
  // 80 KiB covers the picture's 70 macroblocks of 1024 bytes and leaves 10 KiB behind them to show
  // an overrun.
  constexpr uint32_t kSpan = 80 * 1024;
  std::vector<uint8_t> sentinel(kSpan);
  // A changing pattern also exposes writes that a constant fill could hide by chance.
  for (size_t i = 0; i < sentinel.size(); ++i) sentinel[i] = static_cast<uint8_t>(i * 31 + 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO_FILL_VOBUF", c.fill);
    // A handle kept from the case before would already have its decoder part way through the
    // movie.
    GetNativeVideoRegistry().handles.clear();
    guest = GuestSide{};
    LoadMovie();
    OpenMovie();
    EeBus::Instance().WriteBlock(kPictureBuffer, sentinel.data(), sentinel.size());
    Call(context_, kGetPicture, kHandle, kPictureBuffer, c.count);
    const uint8_t* const buffer = EeBus::Instance().Storage(kPictureBuffer, kSpan);
    const auto& mpeg = *GetNativeVideoRegistry().handles.at(kHandle);
    ASSERT_TRUE(mpeg.hasPicture);
    // The expected bytes come from converting the handle's last picture directly, with 256 pixels
    // to a macroblock.
    std::vector<uint32_t> blocks(256 * c.written);
    WriteRgbaMacroblocks(mpeg.lastPicture, blocks.data(), c.written, false);
    const std::vector<uint8_t> written(buffer, buffer + 1024 * c.written);
    EXPECT_EQ(written, std::vector<uint8_t>(
                           reinterpret_cast<const uint8_t*>(blocks.data()),
                           reinterpret_cast<const uint8_t*>(blocks.data()) + 1024 * c.written));
    // Everything after the last expected macroblock must still hold the pattern; with nothing
    // written, that is the whole span.
    EXPECT_EQ(std::memcmp(buffer + 1024 * c.written, sentinel.data() + 1024 * c.written,
                          kSpan - 1024 * c.written),
              0);
  }
}

TEST_F(SceMpegHandlers, ACallbackThatDeletesOrRecreatesItsHandleStopsTheCall) {
  for (const auto twist : {GuestSide::Twist::kDelete, GuestSide::Twist::kRecreate}) {
    guest = GuestSide{};
    guest.twist = twist;
    LoadMovie();
    OpenMovie();
    // Filled after the movie is opened, because Create itself clears parts of the record.
    FillRecord(0x44);
    const uint64_t published = NativeVideoPicturesPublished();
    // NeedsData removes or replaces the handle while this call waits for it. The call must notice
    // on return and give up: one callback round, no picture and a result of 0.
    EXPECT_EQ(Call(context_, kGetPicture, kHandle, kPictureBuffer, 4), 0u);
    EXPECT_EQ(guest.needsDataCalls, 1u);
    EXPECT_EQ(NativeVideoPicturesPublished(), published);
    if (twist == GuestSide::Twist::kDelete) {
      // The record is compared for the delete alone, since the nested Create writes to it.
      EXPECT_EQ(Record(), std::vector<uint8_t>(64, 0x44));
      EXPECT_TRUE(GetNativeVideoRegistry().handles.empty());
    } else {
      EXPECT_EQ(GetNativeVideoRegistry().handles.count(kHandle), 1u);
      // The new handle must not inherit progress from the interrupted call, although it was given
      // the callback's data.
      EXPECT_EQ(GetNativeVideoRegistry().handles.at(kHandle)->frames, 0u);
    }
  }
}

// A private stream 1 packet (MPEG-2 header, no PTS) of the sub-stream id, with length bytes after
// the 4-byte sub-header; they start at byte 13.
std::vector<uint8_t> PrivatePacket(size_t length, uint8_t id) {
  // The packet length counts 3 header bytes, the 4-byte sub-header and the payload: 1000 bytes
  // give 1007, stored as 0x03 0xEF. The field has 16 bits, so the payload can be at most 65528
  // bytes.
  const size_t body = 7 + length;
  std::vector<uint8_t> packet = {
      0,  0, 1, 0xBD, static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body), 0x81, 0x00, 0x00,
      id, 1, 0, 1};
  for (size_t i = 0; i < length; ++i) packet.push_back(static_cast<uint8_t>(i * 7 + 1));
  return packet;
}

TEST_F(SceMpegHandlers, StreamCallbacksGetChunksThatFitTheWorkArea) {
  struct Case {
    uint32_t workSize;
    bool typeOne;
    bool typeTwo;
    std::vector<uint32_t> chunks;
    uint32_t callback;
  };
  // The first 64 bytes of the work area are kept for the record. A size of 320 leaves 256, so 1000
  // bytes arrive as three chunks of 256 and one of 232; 319 leaves less than 256 and delivers
  // nothing. With both callback types registered, type 2 gets the data and type 1 does not.
  const Case cases[] = {
      {320, true, true, {256, 256, 256, 232}, 2},
      {319, true, true, {}, 0},
      {4096, true, false, {1000}, 1},
      {4096, false, true, {1000}, 2},
      {0, true, true, {}, 0},
  };
  // Sub-stream id 0xA3 belongs to channel 3, the channel the callbacks below register for.
  const std::vector<uint8_t> packet = PrivatePacket(1000, 0xA3);
  EeBus::Instance().WriteBlock(kMovie, packet.data(), packet.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workSize);
    guest = GuestSide{};
    // A case size of 0 stands for no work area: the address is 0 while the size passed is still
    // 4096.
    Call(context_, kCreate, kHandle, c.workSize == 0 ? 0 : kWork,
         c.workSize == 0 ? 4096 : c.workSize);
    if (c.typeOne) Call(context_, kAddStrCallback, kHandle, 1, 3, kStreamCallbackOne, 0x31);
    if (c.typeTwo) Call(context_, kAddStrCallback, kHandle, 2, 3, kStreamCallback, 0x32);
    // This callback must stay silent; if it ran, its 0x99 would turn up in a2.
    Call(context_, kAddStrCallback, kHandle, 2, 4, kStreamCallbackOne, 0x99);  // another channel
    lifted::SetWord(context_, kS0, 0x77);
    // The routine reports all bytes as taken even in the cases where no callback receives them.
    EXPECT_EQ(Call(context_, kDemuxPss, kHandle, kMovie, static_cast<uint32_t>(packet.size())),
              packet.size());
    EXPECT_EQ(lifted::Word(context_, kS0), 0x77u);
    ASSERT_EQ(guest.chunks.size(), c.chunks.size());
    std::vector<uint8_t> joined;
    for (size_t n = 0; n < c.chunks.size(); ++n) {
      const GuestSide::Chunk& chunk = guest.chunks[n];
      EXPECT_EQ(chunk.length, c.chunks[n]);
      EXPECT_EQ(chunk.callback, c.callback);
      EXPECT_EQ(chunk.a2, c.callback == 1 ? 0x31u : 0x32u);
      // The packet has no time stamp, which the record shows as -1.
      EXPECT_EQ(chunk.pts, -1);
      joined.insert(joined.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    if (!c.chunks.empty()) {
      EXPECT_EQ(joined, std::vector<uint8_t>(packet.begin() + 13, packet.end()));
    }
  }
}

TEST_F(SceMpegHandlers, RingReadsWrapAndHugeSizesAreNoData) {
  const std::vector<uint8_t> packet = PrivatePacket(300, 0x80);
  constexpr uint32_t kRing = 0x00700000;
  constexpr uint32_t kRingSize = 0x1000;
  EeBus& bus = EeBus::Instance();
  // The packet's first 10 bytes go at the very end of the ring, at 0x00700FF6, and the rest at its
  // start. The cut falls inside the 4-byte sub-header, so the packet can be parsed only if the two
  // parts are joined in order.
  bus.WriteBlock(kRing + kRingSize - 10, packet.data(), 10);
  bus.WriteBlock(kRing, packet.data() + 10, packet.size() - 10);
  Call(context_, kCreate, kHandle, kWork, 4096);
  Call(context_, kAddStrCallback, kHandle, 1, 0, kStreamCallbackOne, 0);
  const uint32_t size = static_cast<uint32_t>(packet.size());
  EXPECT_EQ(Call(context_, kDemuxPssRing, kHandle, kRing + kRingSize - 10, size, kRing, kRingSize),
            size);
  ASSERT_EQ(guest.chunks.size(), 1u);
  EXPECT_EQ(guest.chunks[0].bytes, std::vector<uint8_t>(packet.begin() + 13, packet.end()));

  // Sizes beyond any guest memory, and 0, take nothing.
  EXPECT_EQ(Call(context_, kDemuxPss, kHandle, kMovie, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(Call(context_, kDemuxPss, kHandle, kMovie, (32u << 20) + 1), 0u);
  EXPECT_EQ(Call(context_, kDemuxPss, kHandle, kMovie, 0), 0u);
  // Nothing may remain buffered: the ring packet was consumed whole and the refused sizes added no
  // bytes.
  EXPECT_EQ(GetNativeVideoRegistry().handles.at(kHandle)->demuxer.buffer.size(), 0u);
}

}  // namespace
}  // namespace ps2host
