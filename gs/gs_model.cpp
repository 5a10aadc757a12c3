/*
 * Creates the process's one GS model on first use and reads the knobs that adjust it. The model's
 * methods here derive values from registers already stored, so their answers depend on what has
 * been decoded or applied so far.
 */
#include "gs/gs_model.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gs/gs_knobs.h"
#include "platform/process.h"

namespace ps2host::gs {
namespace {

std::atomic<Gs*> theGs{nullptr};

}  // namespace

GsModelKnobs ReadGsModelKnobs() {
  GsModelKnobs knobs;
  std::string value;
  knobs.halfOffset = platform::GetEnvironment("PS2HOST_HALF_OFFSET", &value);
  // Only a value of exactly "0" turns this off; unset, empty or "00" leaves it on.
  knobs.fastRun = !(platform::GetEnvironment("PS2HOST_GS_FAST_RUN", &value) && value == "0");
  knobs.noMipmaps = platform::GetEnvironment("PS2HOST_NO_MIPMAPS", &value);
  if (platform::GetEnvironment("PS2HOST_GS_DUMP_BEFORE", &value)) {
    unsigned texture = 0;
    unsigned psm = 0;
    // Both hexadecimal numbers must parse, or the dump stays off.
    if (std::sscanf(value.c_str(), "%x,%x", &texture, &psm) == 2) {
      knobs.dumpBefore = true;
      knobs.dumpTexture = texture;
      knobs.dumpPsm = psm;
    }
  }
  return knobs;
}

GsModelKnobs& TheGsModelKnobs() {
  static GsModelKnobs knobs = ReadGsModelKnobs();
  return knobs;
}

Gs::Gs() : localMemory(kLocalMemoryBytes) {
  BuildPageTables();
  // The bit pattern of 1.0f, as q is held as raw bits.
  for (Vertex& vertex : vertexQueue) vertex.q = 0x3F800000;
  clut = std::make_shared<std::array<uint32_t, 256>>();
  clut->fill(0);
}

Gs& GetGs() {
  Gs* gs = theGs.load(std::memory_order_acquire);
  if (gs != nullptr) return *gs;
  static std::once_flag once;
  // Later calls take the quick load above. The model isn't deleted, so references to it stay valid
  // until the process ends.
  std::call_once(once, [] { theGs.store(new Gs, std::memory_order_release); });
  return *theGs.load(std::memory_order_acquire);
}

std::string Gs::Stats() const {
  char line[256];
  std::snprintf(line, sizeof line,
                "GIF tags: PATH1 %llu, PATH2 %llu, PATH3 %llu; image %llu quadwords; register "
                "writes:",
                static_cast<unsigned long long>(decoder.tagCounts[1]),
                static_cast<unsigned long long>(decoder.tagCounts[2]),
                static_cast<unsigned long long>(decoder.tagCounts[3]),
                static_cast<unsigned long long>(decoder.imageQuadwords));
  std::string text = line;
  for (uint32_t id = 0; id < 256; ++id) {
    if (decoder.registerWrites[id] == 0) continue;
    std::snprintf(line, sizeof line, " %02X:%llu", id,
                  static_cast<unsigned long long>(decoder.registerWrites[id]));
    text += line;
  }
  return text;
}

uint64_t Gs::EffectivePrim() const {
  if ((prmodecont & 1) != 0) return prim;
  // The primitive type in bits 0-2 comes from prim even when prmode supplies the rest: prmode 0x53
  // with prim 4 gives 0x54.
  return (prmode & ~uint64_t{7}) | (prim & 7);
}

uint32_t Gs::OffsetYMask() const {
  // Uses the decoder's mode, which can run ahead of the model's smode2 in split mode.
  const bool fieldMode = (decoder.displayMode & 3) == 3;
  return fieldMode && !TheGsModelKnobs().halfOffset ? 0xFFF0 : 0xFFFF;
}

}  // namespace ps2host::gs

namespace ps2host {

std::atomic<int64_t> GsTraceFrame{-1};
std::atomic<int64_t> GsDumpFrame{-1};

}  // namespace ps2host
