/*
 * Decodes an MP3 stream held in memory by letting libmpg123 pull its bytes through a small cursor
 * over the file. The decoder owns the bytes, one cursor and one handle, and each decoded frame
 * moves that cursor forward. Counting opens a second cursor and handle over the same bytes, so it
 * can run before or between decodes without moving the play position. Both handles are set up the
 * same way, which fixes the output at 16-bit samples.
 */
#include "sound/mp3_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <mpg123.h>

namespace ps2host {

namespace {

// The file is borrowed and must outlive the reader. start may not exceed the file size, nor
// position the length after start, since the unsigned subtractions in ReadBytes would wrap around.
struct Reader {
  const std::vector<uint8_t>* file = nullptr;
  uint64_t start = 0;
  uint64_t position = 0;  // from start
};

mpg123_ssize_t ReadBytes(void* handle, void* buffer, size_t size) {
  auto* reader = static_cast<Reader*>(handle);
  const uint64_t length = reader->file->size() - reader->start;
  // A read near the end is shortened to what is left; at the end it gives 0, which mpg123 takes as
  // end of data.
  const uint64_t take = std::min<uint64_t>(size, length - reader->position);
  if (take > 0) std::memcpy(buffer, reader->file->data() + reader->start + reader->position, take);
  reader->position += take;
  return static_cast<mpg123_ssize_t>(take);
}

off_t SeekBytes(void* handle, off_t offset, int whence) {
  auto* reader = static_cast<Reader*>(handle);
  const int64_t length = static_cast<int64_t>(reader->file->size() - reader->start);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(reader->position)
                                            : length;
  const int64_t target = base + offset;
  // A target equal to the length is accepted, as that is the end position; beyond it or before the
  // start the cursor stays where it was.
  if (target < 0 || target > length) return -1;
  reader->position = static_cast<uint64_t>(target);
  return static_cast<off_t>(target);
}

struct HandleDeleter {
  void operator()(mpg123_handle* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// A handle that reads through the reader: 16-bit output at the stream's own rate and channels,
// no gapless trimming, no resynchronisation, no messages on stderr.
Handle OpenHandle(Reader* reader) {
  static std::once_flag initialised;
  // The library is initialised once per process, whichever thread opens the first handle.
  std::call_once(initialised, [] { mpg123_init(); });
  Handle handle(mpg123_new(nullptr, nullptr));
  if (!handle) return nullptr;
  mpg123_handle* const h = handle.get();
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_RESYNC | MPG123_QUIET, 0);
  // All output formats are cleared first and then 16-bit is allowed at each rate, so mpg123 cannot
  // choose another encoding. DecodeFrame depends on this when it counts two bytes per sample.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i) {
    mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  // The callbacks have to be installed before the open, which already reads through them. On
  // failure the unique_ptr closes and deletes the handle; the reader stays the caller's.
  if (mpg123_replace_reader_handle(h, ReadBytes, SeekBytes, nullptr) != MPG123_OK ||
      mpg123_open_handle(h, reader) != MPG123_OK) {
    return nullptr;
  }
  return handle;
}

}  // namespace

uint64_t Id3v2End(const std::vector<uint8_t>& file) {
  if (file.size() <= 9 || std::memcmp(file.data(), "ID3", 3) != 0) return 0;
  uint64_t size = 0;
  // Each size byte carries seven bits: 00 00 02 01 is 2 * 128 + 1 = 257, so the stream begins at
  // 267 after the ten header bytes, or at 277 with a footer.
  for (int i = 6; i < 10; ++i) size = (size << 7) | (file[i] & 0x7F);
  const uint64_t footer = (file[5] & 0x10) != 0 ? 10 : 0;
  return std::min<uint64_t>(10 + size + footer, file.size());
}

// Members are destroyed in reverse order, so the handle closes while the reader and the bytes it
// refers to still exist. Keep the handle last.
struct Mp3Decoder::Stream {
  std::vector<uint8_t> file;
  Reader reader;
  Handle handle;
};

Mp3Decoder::Mp3Decoder(std::vector<uint8_t> file, uint64_t start) : stream_(new Stream) {
  stream_->file = std::move(file);
  // The bytes must be in place before the reader takes their address and size. A start past the
  // end is clamped, which leaves an empty stream.
  stream_->reader = {&stream_->file, std::min<uint64_t>(start, stream_->file.size()), 0};
  stream_->handle = OpenHandle(&stream_->reader);
}

Mp3Decoder::~Mp3Decoder() = default;

Mp3Decoder::Count Mp3Decoder::CountFrames() const {
  Count count;
  Reader reader{&stream_->file, stream_->reader.start, 0};
  Handle handle = OpenHandle(&reader);
  if (!handle) return count;
  for (;;) {
    const int result = mpg123_framebyframe_next(handle.get());
    // A new-format result comes with a parsed frame as well, so it is counted like any other;
    // anything else ends the count with what was gathered so far.
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    mpg123_frameinfo2 info{};
    if (mpg123_info2(handle.get(), &info) != MPG123_OK) break;
    const int samples = mpg123_spf(handle.get());
    if (samples <= 0 || info.rate <= 0) continue;
    count.samples += static_cast<uint64_t>(samples);
    count.hz = static_cast<int>(info.rate);
    count.frameSamples.push_back(static_cast<uint32_t>(samples));
  }
  return count;
}

bool Mp3Decoder::DecodeFrame(Frame* frame) {
  mpg123_handle* const h = stream_->handle.get();
  if (h == nullptr) return false;
  for (;;) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int result = mpg123_decode_frame(h, &number, &audio, &bytes);
    // This only announces a format, so the loop asks again for the audio.
    if (result == MPG123_NEW_FORMAT) continue;
    if (result != MPG123_OK) return false;
    if (bytes == 0) continue;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // The format is asked for with each frame because rate or channel count can change within a
    // stream.
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return false;
    frame->hz = static_cast<int>(rate);
    frame->channels = channels;
    frame->samples.resize(bytes / 2);
    // The audio buffer belongs to mpg123 and is reused by later calls, hence the copy.
    std::memcpy(frame->samples.data(), audio, frame->samples.size() * 2);
    return true;
  }
}

uint64_t Mp3Decoder::Offset() const { return stream_->reader.start + stream_->reader.position; }

uint64_t Mp3Decoder::FileSize() const { return stream_->file.size(); }

}  // namespace ps2host
