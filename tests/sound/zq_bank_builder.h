/*
 * A BankSpec describes a bank as four lists linked by index: a split names a set, a set names
 * samples and a sample names a vagi entry. BankBuilder's constructor turns it into one byte vector
 * in a single forward pass, appending each chunk's table and then its records, and notes in
 * BankLayout where they landed. Indexes are written as given and not checked, so a case can point
 * past the end of a table. With the layout's offsets a test can then change single fields through
 * the Put methods.
 */
#pragma once

// Writes sound bank headers in the driver's chunk layout (Vers, Head with its four chunk offsets,
// Prog, Sset, Smpl and Vagi, each with its maximum index and a table of offsets where
// 0xFFFFFFFF marks a hole), so that tests can lay out exactly the records a case needs.

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace ks2::sound::testing {

struct BankSample {
  uint16_t vagi = 0;
  uint8_t velocityLow = 0, velocityHigh = 127;
  uint8_t root = 60;
  int8_t fine = 0;
  uint8_t pan = 64;
  uint8_t priority = 0;
  uint8_t volume = 127;
  uint16_t adsr1 = 0x000F;  // fastest attack, full sustain
  uint16_t adsr2 = 0x1FC0;  // sustain held, fastest release
  // Key-follow (amount, centre) of attack, decay, sustain rate, release and sustain level.
  int8_t followAmount[5] = {};
  uint8_t followCentre[5] = {};
  uint8_t flags = 0x0F;  // dry and effect, both sides, either core
};

struct BankSplit {
  uint16_t set = 0;
  uint8_t low = 0, high = 127;
  uint16_t bendDown = 0, bendUp = 0;
  int8_t panAmount = 0;
  uint8_t panCentre = 0;
  uint8_t volume = 127;
  uint8_t pan = 64;
  int8_t transpose = 0, fine = 0;
};

struct BankProgram {
  std::vector<BankSplit> splits;
  uint8_t volume = 127;
  uint8_t pan = 64;
  int8_t transpose = 0, fine = 0;
  int8_t panAmount = 0;
  uint8_t panCentre = 0;
};

struct BankSet {
  uint8_t velocityLow = 0, velocityHigh = 127;
  std::vector<uint16_t> samples;
};

struct BankVagi {
  uint32_t offset = 0;  // from the bank's sound RAM address; 0xFFFFFFFF no sample
  uint16_t rate = 48000;
};

// An empty optional becomes a hole that keeps its index, so the entries after it don't shift.
struct BankSpec {
  std::vector<std::optional<BankProgram>> programs;
  std::vector<std::optional<BankSet>> sets;
  std::vector<std::optional<BankSample>> samples;
  std::vector<std::optional<BankVagi>> vagi;
};

// Where the builder put things, as offsets from the header's start.
struct BankLayout {
  uint32_t prog = 0, sset = 0, smpl = 0, vagi = 0;
  std::vector<uint32_t> programAt, setAt, sampleAt, vagiAt;  // 0 for holes
  std::vector<std::vector<uint32_t>> splitAt;                // per program
};

// Positions are kept as offsets and not as pointers, because bytes may reallocate whenever a
// record is appended.
class BankBuilder {
 public:
  std::vector<uint8_t> bytes;
  BankLayout layout;

  explicit BankBuilder(const BankSpec& spec) {
    // Vers takes bytes 0 to 15 and Head 16 to 63; what is not set below stays zero. Each half of a
    // tag is spelled backwards, so sreV is Vers.
    bytes.assign(64, 0);
    std::memcpy(&bytes[0], "IECSsreV", 8);
    std::memcpy(&bytes[16], "IECSdaeH", 8);
    layout.prog = Chunk("IECSgorP", spec.programs, layout.programAt,
                        [&](const BankProgram& p, uint32_t at) { return Program(p, at); });
    layout.sset = Chunk("IECStesS", spec.sets, layout.setAt,
                        [&](const BankSet& s, uint32_t) { return Set(s); });
    layout.smpl = Chunk("IECSlpmS", spec.samples, layout.sampleAt,
                        [&](const BankSample& s, uint32_t) { return Sample(s); });
    layout.vagi = Chunk("IECSigaV", spec.vagi, layout.vagiAt,
                        [&](const BankVagi& v, uint32_t) { return Vagi(v); });
    // Head is filled last, since a chunk's start depends on the size of those before it.
    Put32(36, layout.prog);
    Put32(40, layout.sset);
    Put32(44, layout.smpl);
    Put32(48, layout.vagi);
  }

  // The Put methods overwrite and never grow bytes, so the space must be there first. Wider values
  // go in with the host's byte order.
  void Put8(uint32_t at, uint8_t v) { bytes[at] = v; }
  void Put16(uint32_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
  void Put32(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

 private:
  // Appends one chunk and returns its start. The record callback must append its item at the
  // current end of bytes, which is the r it is handed, or the table and layout would point
  // elsewhere.
  template <typename T, typename F>
  uint32_t Chunk(const char* tag, const std::vector<std::optional<T>>& items,
                 std::vector<uint32_t>& at, F record) {
    Align();
    const uint32_t c = static_cast<uint32_t>(bytes.size());
    const uint32_t count = static_cast<uint32_t>(items.size());
    // The whole table is reserved before the first record, as records follow it directly. An empty
    // list still gets one slot, left zero, and a maximum index of 0.
    bytes.resize(c + 16 + 4 * std::max<uint32_t>(count, 1), 0);
    std::memcpy(&bytes[c], tag, 8);
    Put32(c + 12, count == 0 ? 0 : count - 1);
    for (uint32_t i = 0; i < count; ++i) {
      if (!items[i]) {
        Put32(c + 16 + 4 * i, 0xFFFFFFFF);
        at.push_back(0);
        continue;
      }
      Align();
      const uint32_t r = static_cast<uint32_t>(bytes.size());
      // The table counts from the chunk's start, the layout from the header's. In SimpleBank the
      // Prog chunk starts at 64, its table ends at 84 and the program is aligned to 96, so the
      // slot holds 32 and programAt 96.
      Put32(c + 16 + 4 * i, r - c);
      at.push_back(r);
      record(*items[i], r);
    }
    return c;
  }

  void Align() { bytes.resize((bytes.size() + 15) & ~size_t{15}, 0); }

  // A 16-byte head, then 20 bytes a split: two splits take 56 bytes. The count is stored in one
  // byte, so it can hold 255 at most.
  uint32_t Program(const BankProgram& p, uint32_t r) {
    bytes.resize(r + 16 + 20 * p.splits.size(), 0);
    // Offset from the program's start to its first split.
    Put32(r, 16);
    Put8(r + 4, static_cast<uint8_t>(p.splits.size()));
    Put8(r + 6, p.volume);
    Put8(r + 7, p.pan);
    Put8(r + 8, static_cast<uint8_t>(p.transpose));
    Put8(r + 9, static_cast<uint8_t>(p.fine));
    Put8(r + 10, static_cast<uint8_t>(p.panAmount));
    Put8(r + 11, p.panCentre);
    std::vector<uint32_t> splits;
    for (size_t k = 0; k < p.splits.size(); ++k) {
      const BankSplit& s = p.splits[k];
      const uint32_t l = r + 16 + 20 * static_cast<uint32_t>(k);
      splits.push_back(l);
      Put16(l, s.set);
      Put8(l + 2, s.low);
      Put8(l + 4, s.high);
      Put16(l + 6, s.bendDown);
      Put16(l + 8, s.bendUp);
      Put8(l + 14, static_cast<uint8_t>(s.panAmount));
      Put8(l + 15, s.panCentre);
      Put8(l + 16, s.volume);
      Put8(l + 17, s.pan);
      Put8(l + 18, static_cast<uint8_t>(s.transpose));
      Put8(l + 19, static_cast<uint8_t>(s.fine));
    }
    // Runs for present programs only, so a hole adds no entry to splitAt.
    layout.splitAt.push_back(splits);
    return r;
  }

  uint32_t Set(const BankSet& s) {
    const uint32_t r = static_cast<uint32_t>(bytes.size());
    bytes.resize(r + 4 + 2 * s.samples.size(), 0);
    Put8(r + 1, s.velocityLow);
    Put8(r + 2, s.velocityHigh);
    Put8(r + 3, static_cast<uint8_t>(s.samples.size()));
    for (size_t n = 0; n < s.samples.size(); ++n) Put16(r + 4 + 2 * n, s.samples[n]);
    return r;
  }

  uint32_t Sample(const BankSample& s) {
    const uint32_t r = static_cast<uint32_t>(bytes.size());
    bytes.resize(r + 48, 0);
    Put16(r, s.vagi);
    Put8(r + 2, s.velocityLow);
    Put8(r + 4, s.velocityHigh);
    Put8(r + 11, s.root);
    Put8(r + 12, static_cast<uint8_t>(s.fine));
    Put8(r + 13, s.pan);
    Put8(r + 15, s.priority);
    Put8(r + 16, s.volume);
    Put16(r + 18, s.adsr1);
    Put16(r + 20, s.adsr2);
    // Amounts and centres alternate, from bytes 22 and 23 for attack to 30 and 31 for sustain
    // level.
    for (unsigned k = 0; k < 5; ++k) {
      Put8(r + 22 + 2 * k, static_cast<uint8_t>(s.followAmount[k]));
      Put8(r + 23 + 2 * k, s.followCentre[k]);
    }
    Put8(r + 41, s.flags);
    return r;
  }

  uint32_t Vagi(const BankVagi& v) {
    const uint32_t r = static_cast<uint32_t>(bytes.size());
    bytes.resize(r + 8, 0);
    Put32(r, v.offset);
    Put16(r + 4, v.rate);
    return r;
  }
};

// One program of one split over one set of one sample at the given root and rate.
inline BankSpec SimpleBank(uint8_t root = 60, uint16_t rate = 48000) {
  // Every link is index 0, the defaults of BankSplit and BankSample. The built header is 312 bytes
  // long.
  BankSpec spec;
  spec.programs = {BankProgram{{BankSplit{}}}};
  spec.sets = {BankSet{0, 127, {0}}};
  BankSample sample;
  sample.root = root;
  spec.samples = {sample};
  spec.vagi = {BankVagi{0, rate}};
  return spec;
}

}  // namespace ks2::sound::testing
