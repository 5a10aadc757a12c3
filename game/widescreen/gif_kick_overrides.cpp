/*
 * Wraps the game's 2D sprite builders and kick routines to correct and re-lay their GIF packets
 * around the guest's own code. The builders adjust texture coordinates or CLAMP data, and two
 * depth counters tell the kicks which fixes the packets built beneath them need. A kick finds its
 * packet, saves it, rewrites it in place, runs the translated routine and restores the words. When
 * there is nothing to change, or the packet can't be reached, the routine runs on what the game
 * built.
 */
#include "game/widescreen/gif_kick_overrides.h"

#include <cstring>
#include <optional>
#include <vector>

#include "game/override_registration.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/frame_ratio_projection.h"
#include "game/widescreen/gif_relayout.h"
#include "game/widescreen/hud_placement.h"
#include "guest/ee_bus.h"

namespace ks2 {
namespace {

// In sixteenths of a pixel: 5120 / 16 = 320, half of a 640 pixel field.
constexpr int32_t kFieldHalfWidth = 5120;
constexpr float kTexelSlack = 1.01f;
constexpr float kSheetTexel = 255.0f / 256.0f;
constexpr uint64_t kClampRegister = 0x08;  // CLAMP_1 in an A+D pair
constexpr uint64_t kClampBoth = 5;         // CLAMP in both directions
constexpr uint64_t kScissor1 = 0x40;
constexpr uint64_t kScissor2 = 0x41;
// Game globals, gp-relative.
constexpr int32_t kSpritePacket = -0x4124;
constexpr int32_t kMenuPacketIndex = -0x3E74;
constexpr int32_t kMenuPackets = -0x46C0;

int32_t& StDepth() {
  static int32_t depth = 0;
  return depth;
}
int32_t& HeaderDepth() {
  static int32_t depth = 0;
  return depth;
}

// Raises a depth counter for its lifetime, exceptions from the guest run included.
class DepthGuard final {
 public:
  explicit DepthGuard(int32_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int32_t& depth_;
};

uint32_t TextureWidthLog(uint64_t tex0) { return static_cast<uint32_t>(tex0 >> 26) & 0xF; }
// The height field spans bits 30 to 33, across the middle of the register, so the shift has to
// happen before the value is cut to 32 bits.
uint32_t TextureHeightLog(uint64_t tex0) { return static_cast<uint32_t>(tex0 >> 30) & 0xF; }
// Sizes from 16 to 1024 texels. The limit also keeps the 1u << log shifts in range.
bool SizeLogInRange(uint32_t log) { return log >= 4 && log <= 10; }
// A NaN fails both comparisons and so counts as no texel coordinate. The slack lets through values
// just above 1.
bool TexelCoordinate(float value) { return value >= 0.0f && value <= kTexelSlack; }

std::optional<uint32_t> GuestWord(uint32_t address) {
  const uint8_t* bytes = ps2host::EeBus::Instance().Storage(address, 4);
  if (bytes == nullptr) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

uint32_t GpRelative(const lifted::Context& context, int32_t offset) {
  return lifted::Word(context, lifted::kGp) + static_cast<uint32_t>(offset);
}

// Keeps the offset within the 16 KB scratchpad and drops the rest of the address: 0x2B4010 becomes
// 0x70000010.
uint32_t ScratchpadAddress(uint32_t address) { return (address & 0x3FFF) | 0x70000000u; }

float FloatAt(const uint8_t* bytes) {
  float value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}
void StoreFloat(uint8_t* bytes, float value) { std::memcpy(bytes, &value, 4); }

// The thread's copies of the packets being sent, innermost last: a kick reached again while the
// game sends keeps its own stretch.
std::vector<uint32_t>& BackupBuffer() {
  thread_local std::vector<uint32_t> buffer;
  return buffer;
}

// Keeps a copy of the packet and writes it back over the guest's words on every exit.
class PacketBackup final {
 public:
  // Keeps an index into the buffer, not a pointer, because a nested backup may grow the vector and
  // move its storage. Backups on a thread must end in reverse order, as each destructor cuts the
  // buffer back to its own start.
  PacketBackup(uint32_t* words, uint32_t count) : words_(words), count_(count) {
    std::vector<uint32_t>& buffer = BackupBuffer();
    base_ = buffer.size();
    buffer.insert(buffer.end(), words, words + count);
  }
  ~PacketBackup() {
    std::vector<uint32_t>& buffer = BackupBuffer();
    std::memcpy(words_, buffer.data() + base_, count_ * sizeof(uint32_t));
    buffer.resize(base_);
  }
  PacketBackup(const PacketBackup&) = delete;
  PacketBackup& operator=(const PacketBackup&) = delete;

 private:
  uint32_t* words_;
  uint32_t count_;
  size_t base_ = 0;
};

// Puts four floats back on every exit.
class FloatsRestore final {
 public:
  FloatsRestore(uint8_t* bytes, const float (&values)[4]) : bytes_(bytes) {
    std::memcpy(values_, values, sizeof values_);
  }
  ~FloatsRestore() { std::memcpy(bytes_, values_, sizeof values_); }
  FloatsRestore(const FloatsRestore&) = delete;
  FloatsRestore& operator=(const FloatsRestore&) = delete;

 private:
  uint8_t* bytes_;
  float values_[4];
};

// The packet's words in guest memory when a kick may rewrite all of them; null leaves it as built.
// A packet not on a word boundary is no GIF packet the game builds: it goes out as it is.
uint32_t* KickPacket(uint32_t address, uint32_t quadwords) {
  // The upper limit also bounds the byte count passed on: 4096 * 16 = 65536.
  if (quadwords < 1 || quadwords > kMaxKickQuadwords || (address & 3) != 0) return nullptr;
  uint8_t* bytes = ps2host::EeBus::Instance().Storage(ScratchpadAddress(address), quadwords * 16);
  return reinterpret_cast<uint32_t*>(bytes);
}

// Rewrites the packet, runs the kick (which sends it) and puts the game's copy back.
void SendRewritten(lifted::Context& context, uint32_t kick, uint32_t* words, uint32_t quadwords,
                   const AspectScale& scale, const HudPlacement& placement, bool place,
                   bool clampFix, bool uvFix) {
  // Must come before the rewrite, so that it copies the game's words. Its destructor runs once the
  // kick has returned or thrown, so the kick still sees the rewritten packet.
  const PacketBackup backup(words, quadwords * 4);
  RewriteGifPacket(words, quadwords * 4, scale, placement, place, clampFix, uvFix);
  RunTranslated(context, kick);
}

HudPlacement MenuPlacement(const lifted::Context& context) {
  HudPlacement placement;
  placement.mode = 1;
  placement.key.owner = kOwnerMenuKick;
  // The return address serves as the slot, so kicks from different call sites in the game get
  // different element keys.
  placement.key.slot = lifted::Word(context, lifted::kRa);
  placement.halfWidth = kFieldHalfWidth;
  return placement;
}

// The glyph and scaled-sprite builders: a 256 x 256 sheet's S and T pulled in by one texel.
void SheetStFix(lifted::Context& context, uint32_t routine) {
  // The TEX0 argument and the packet pointer are read first, because the builder may overwrite the
  // register and move the pointer on. The floats are patched after it, once they have been
  // written.
  const uint64_t tex0 = context.gprLow[lifted::kT0];
  const std::optional<uint32_t> packet = GuestWord(GpRelative(context, kSpritePacket));
  RunTranslated(context, routine);
  // Bits 26 to 33 hold both size logs, four bits each. 0x88 means 8 and 8, a 256 x 256 sheet.
  if (!packet || ((tex0 >> 26) & 0xFF) != 0x88) return;
  for (const uint32_t offset : {0x10u, 0x14u, 0x40u, 0x44u}) {
    uint8_t* bytes = ps2host::EeBus::Instance().Storage(*packet + offset, 4);
    if (bytes == nullptr) continue;
    const float value = FloatAt(bytes);
    // Each coordinate is judged alone: 1.0 becomes 255/256, 0 stays 0, and one outside the range
    // is left as built.
    if (TexelCoordinate(value)) StoreFloat(bytes, value * kSheetTexel);
  }
}

}  // namespace

int32_t StFixDepth() { return StDepth(); }
int32_t HeaderTextDepth() { return HeaderDepth(); }

void HudStFixOverride(lifted::Context& context) {
  const uint64_t tex0 = context.gprLow[lifted::kA2];
  const uint32_t floats = lifted::Word(context, lifted::kA3);
  const uint32_t widthLog = TextureWidthLog(tex0);
  const uint32_t heightLog = TextureHeightLog(tex0);
  // Leaves before the depth is raised, so a kick beneath this call does not get the CLAMP fix on
  // its account.
  if (!SizeLogInRange(widthLog) || !SizeLogInRange(heightLog) || floats == 0) {
    RunTranslated(context, kHudStFix);
    return;
  }
  uint8_t* bytes = ps2host::EeBus::Instance().Storage(floats, 16);
  float st[4] = {};
  bool fix = bytes != nullptr;
  for (int i = 0; fix && i < 4; ++i) {
    st[i] = FloatAt(bytes + 4 * i);
    fix = TexelCoordinate(st[i]);
  }
  // Raised even if the coordinates turn out unsuitable: the HUD kick still fixes CLAMP while the
  // builder runs, only the scaling of the floats is skipped.
  const DepthGuard depth(StDepth());
  if (!fix) {
    RunTranslated(context, kHudStFix);
    return;
  }
  const float sizeS = static_cast<float>(1u << widthLog);
  const float sizeT = static_cast<float>(1u << heightLog);
  // Pulls the far edge in by one texel: for a 64 texel side the ratio is 63/64, so a coordinate of
  // 1.0 ends at 63/64.
  const float rs = (sizeS - 1.0f) / sizeS;
  const float rt = (sizeT - 1.0f) / sizeT;
  const float scaled[4] = {st[0] * rs, st[1] * rt, st[2] * rs, st[3] * rt};
  // The originals stay in st. The restore object is built from that array, so it can be created
  // after memory already holds the scaled values.
  for (int i = 0; i < 4; ++i) StoreFloat(bytes + 4 * i, scaled[i]);
  // The caller's floats are its own: they read as given once the sprite is built.
  const FloatsRestore restore(bytes, st);
  RunTranslated(context, kHudStFix);
}

void HudSheetClampOverride(lifted::Context& context) {
  const uint64_t tex0 = context.gprLow[lifted::kA0];
  const std::optional<uint32_t> packet = GuestWord(GpRelative(context, kSpritePacket));
  RunTranslated(context, kHudSheetClamp);
  if (!packet || !SizeLogInRange(TextureWidthLog(tex0)) ||
      !SizeLogInRange(TextureHeightLog(tex0))) {
    return;
  }
  // Patched after the routine has filled the packet, but found through the pointer read before it.
  uint8_t* pair = ps2host::EeBus::Instance().Storage(*packet + 0x30, 16);
  if (pair == nullptr) return;
  uint64_t value = 0, reg = 0;
  std::memcpy(&value, pair, 8);
  std::memcpy(&reg, pair + 8, 8);
  // Acts only on a CLAMP_1 pair whose value is 0, which is repeat in both directions. The new
  // value 5 sets the two-bit modes for S and T to 1 each: 1 + (1 << 2).
  if (reg == kClampRegister && value == 0) std::memcpy(pair, &kClampBoth, 8);
}

void GlyphStFixOverride(lifted::Context& context) { SheetStFix(context, kGlyphStFix); }

void ScaledSpriteStFixOverride(lifted::Context& context) {
  SheetStFix(context, kScaledSpriteStFix);
}

void HeaderTextOverride(lifted::Context& context) {
  const DepthGuard depth(HeaderDepth());
  RunTranslated(context, kHeaderText);
}

void HudKickOverride(lifted::Context& context) {
  const HudPlacement placement = CurrentPlacement();
  const bool clampFix = StDepth() > 0;
  if (!clampFix && placement.mode == 0) {
    RunTranslated(context, kHudKick);
    return;
  }
  // The aspect is read once, so the decision to place and the scale come from the same picture
  // even if the window changes meanwhile.
  const float aspect = PictureAspect();
  const bool place = placement.mode != 0 && PictureIsNot43(aspect);
  const uint32_t quadwords = lifted::Word(context, lifted::kA1);
  uint32_t* words =
      clampFix || place ? KickPacket(lifted::Word(context, lifted::kA0), quadwords) : nullptr;
  // Covers both having no work to do and a packet KickPacket turns down.
  if (words == nullptr) {
    RunTranslated(context, kHudKick);
    return;
  }
  SendRewritten(context, kHudKick, words, quadwords, AspectScaleOf(aspect), placement, place,
                clampFix, false);
}

void MenuKickOverride(lifted::Context& context) {
  const float aspect = PictureAspect();
  const bool place = PictureIsNot43(aspect);
  const bool uvFix = HeaderDepth() > 0;
  if (!place && !uvFix) {
    RunTranslated(context, kMenuKick);
    return;
  }
  const HudPlacement placement = MenuPlacement(context);
  const uint32_t quadwords = lifted::Word(context, lifted::kA0);
  // This routine gets no packet address, only the length in A0. The address comes from a table of
  // words in guest memory: index 1 picks the word 4 bytes into it. If either word can't be read,
  // the kick runs unchanged.
  const std::optional<uint32_t> index = GuestWord(GpRelative(context, kMenuPacketIndex));
  const std::optional<uint32_t> address =
      index ? GuestWord(GpRelative(context, kMenuPackets) + 4 * *index) : std::nullopt;
  uint32_t* words = address ? KickPacket(*address, quadwords) : nullptr;
  if (words == nullptr) {
    RunTranslated(context, kMenuKick);
    return;
  }
  SendRewritten(context, kMenuKick, words, quadwords, AspectScaleOf(aspect), placement, place,
                false, uvFix);
}

void MenuScissorOverride(lifted::Context& context) {
  const float aspect = PictureAspect();
  const uint32_t reg = lifted::Word(context, lifted::kA0);
  if (PictureIsNot43(aspect) && (reg == kScissor1 || reg == kScissor2)) {
    // The value is changed in the argument register, so unlike the kicks there is no guest memory
    // to put back.
    context.gprLow[lifted::kA1] =
        RescaleScissor(context.gprLow[lifted::kA1], AspectScaleOf(aspect), kAnchorCentre);
  }
  RunTranslated(context, kMenuScissor);
}

void SubmenuKickOverride(lifted::Context& context) {
  // A placement already in force wins, and submenu model drawing is left alone. Otherwise the menu
  // placement is in force for the run, where HudKickOverride picks it up through CurrentPlacement.
  if (SubmenuDepth() > 0 || CurrentPlacement().mode != 0) {
    RunTranslated(context, kSubmenuKick);
    return;
  }
  const ScopedPlacement placement(MenuPlacement(context));
  RunTranslated(context, kSubmenuKick);
}

}  // namespace ks2
