/*
 * Locates program stream fixtures, reads their number lists and records what a PssDemuxer
 * delivers. Attach installs sinks that hold a pointer to the recorder, so the recorder must stay
 * in place for as long as the demuxer may call them.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_dirs.h"
#include "tests/video/mpeg2_test_support.h"
#include "video/pss_demuxer.h"

namespace ps2host::testing {

inline std::string PssFixture(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/fixtures/pss/" + name;
}

// The numbers of a fixture list (time stamps, private packet lines), in order.
inline std::vector<int64_t> ReadNumbers(const std::string& path) {
  std::ifstream in(path);
  // Reading stops at the first text that is not a number; a file that cannot be opened gives an
  // empty list.
  std::vector<int64_t> numbers;
  int64_t n = 0;
  while (in >> n) numbers.push_back(n);
  return numbers;
}

// Everything a demultiplexer handed to its sinks.
struct DemuxedStreams {
  std::vector<uint8_t> video;
  std::vector<int64_t> videoPts;  // of the packets that had one
  uint32_t videoPackets = 0;
  struct Private {
    uint8_t id;
    int64_t pts;  // -1: none
    std::vector<uint8_t> bytes;
  };
  std::vector<Private> privates;

  void Attach(PssDemuxer& demuxer) {
    demuxer.videoSink = [this](const uint8_t* data, size_t length, uint64_t pts, bool hasPts) {
      video.insert(video.end(), data, data + length);
      ++videoPackets;
      if (hasPts) videoPts.push_back(static_cast<int64_t>(pts));
    };
    demuxer.privateSink = [this](uint8_t id, const uint8_t* data, size_t length, uint64_t pts,
                                 bool hasPts) {
      // The payload is copied, as the pointer belongs to the demuxer.
      privates.push_back({id, hasPts ? static_cast<int64_t>(pts) : -1, {data, data + length}});
    };
  }

  // A negative id joins the payloads of all sub-streams in arrival order.
  std::vector<uint8_t> PrivateBytes(int id = -1) const {
    std::vector<uint8_t> all;
    for (const Private& p : privates) {
      if (id < 0 || p.id == id) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    }
    return all;
  }
};

}  // namespace ps2host::testing
