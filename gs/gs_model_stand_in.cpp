/*
 * Draws nothing: pictures come straight from local memory, and a notice on stderr says so at the
 * first replay or picture request.
 */
#include <cstdio>

#include "gs/bmp_image.h"
#include "gs/gs_model.h"

namespace ps2host::gs {
namespace {

constexpr uint32_t kShownWidth = 640;
constexpr uint32_t kShownHeight = 448;

void SayOnce() {
  // The initializer of a function-local static runs once per process, even with several threads
  // calling, so later calls print nothing.
  static const bool said = [] {
    std::fprintf(stderr,
                 "[gs] stand-in: no GS model; GIF data is dropped, pictures are local memory "
                 "read as a linear 640x448 32-bit buffer\n");
    return true;
  }();
  (void)said;
}

}  // namespace

Gs& Gs::Instance() {
  static Gs gs;
  return gs;
}

void Gs::WriteReplay(std::FILE*) {
  SayOnce();
  std::fprintf(stderr, "[gs] stand-in: no replay stream is written\n");
}

bool Gs::SaveBmp(const std::string& path) {
  SayOnce();
  // 640 x 448 pixels of 4 bytes take 1,146,880 bytes, well inside the 4 MB of local memory.
  return WriteBmp32(path, reinterpret_cast<const uint32_t*>(localMemory.data()), kShownWidth,
                    kShownHeight);
}

void Gs::FinishJobs() {}

void Gs::Stats(std::string* text) const { *text = "GIF: no GS model in this build"; }

}  // namespace ps2host::gs

namespace ps2host {

std::atomic<int64_t> GsTraceFrame{-1};
std::atomic<int64_t> GsDumpFrame{-1};

}  // namespace ps2host
