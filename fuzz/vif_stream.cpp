// VIF command streams: the same words one at a time through Command (the FIFO path), as runs split
// where the input says through Feed, and whole through Feed on the scalar UNPACK path must leave
// the VU memories, the VIF registers and the DIRECT output the same. Microprogram starts become
// MARKs, so the harness stays on the VIF.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"
#include "platform/process.h"

namespace {

struct Side {
  ps2host::Vu vu{1};
  ps2host::VifStream stream;
  std::vector<uint32_t> direct;

  Side() {
    stream.vu = &vu;
    stream.vif = 1;
    stream.directWordHook = [this](uint32_t word) { direct.push_back(word); };
    stream.directBlockHook = [this](const uint32_t* words, uint32_t count, uint32_t) {
      direct.insert(direct.end(), words, words + count);
    };
  }
};

void Same(bool equal) {
  if (!equal) std::abort();
}

void Compare(const Side& a, const Side& b) {
  const ps2host::VifStream& x = a.stream;
  const ps2host::VifStream& y = b.stream;
  Same(std::memcmp(a.vu.data, b.vu.data, a.vu.dataBytes) == 0);
  Same(std::memcmp(a.vu.micro, b.vu.micro, a.vu.microBytes) == 0);
  // A DIRECT fed in runs reaches its hook once whole; one the input leaves unfinished is still
  // gathered in the stream, where the FIFO path has passed its words one by one.
  std::vector<uint32_t> aDirect = a.direct, bDirect = b.direct;
  aDirect.insert(aDirect.end(), x.directGather.begin(), x.directGather.end());
  bDirect.insert(bDirect.end(), y.directGather.begin(), y.directGather.end());
  Same(aDirect == bDirect);
  Same(std::memcmp(x.row, y.row, sizeof x.row) == 0 &&
       std::memcmp(x.col, y.col, sizeof x.col) == 0);
  Same(x.mask == y.mask && x.mode == y.mode && x.cl == y.cl && x.wl == y.wl);
  Same(x.top == y.top && x.tops == y.tops && x.base == y.base && x.offset == y.offset);
  Same(x.itop == y.itop && x.itops == y.itops && x.dbf == y.dbf);
  Same(x.wordsExpected == y.wordsExpected && x.dataKind == y.dataKind);
  Same(std::memcmp(x.commandCounts, y.commandCounts, sizeof x.commandCounts) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first word seeds the split points; the rest is the stream.
  uint32_t seed;
  std::memcpy(&seed, data, 4);
  std::vector<uint32_t> words((size - 4) / 4);
  // An empty vector's data may be null, which memcpy must never be given.
  if (!words.empty()) std::memcpy(words.data(), data + 4, words.size() * 4);

  auto byWord = std::make_unique<Side>();
  auto byRun = std::make_unique<Side>();
  // Which words are commands depends on the stream itself: follow the FIFO side and turn the
  // starts into MARKs before either side sees them.
  for (uint32_t& word : words) {
    const bool command = byWord->stream.wordsExpected == 0;
    const uint32_t code = (word >> 24) & 0x7F;
    if (command && (code == 0x14 || code == 0x15 || code == 0x17)) word = 0x07000000;
    byWord->stream.Command(word);
  }
  for (size_t at = 0; at < words.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(words.size() - at, 1 + (seed >> 16) % 64);
    byRun->stream.Feed(words.data() + at, static_cast<uint32_t>(piece),
                       static_cast<uint32_t>(4 * at));
    at += piece;
  }
  auto scalar = std::make_unique<Side>();
  ps2host::platform::SetEnvironment("PS2HOST_VIF_SCALAR", "1");
  ps2host::vif_detail::ForgetKnobs();
  scalar->stream.Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
  ps2host::platform::SetEnvironment("PS2HOST_VIF_SCALAR", nullptr);
  ps2host::vif_detail::ForgetKnobs();
  Compare(*byWord, *byRun);
  Compare(*byWord, *scalar);
  return 0;
}
