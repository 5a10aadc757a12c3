/*
 * Plays one MP3 track over sound that the caller already has in a buffer. Opening parses the file,
 * skips to the start time and decodes the first frame on a local track, which then replaces the
 * shared one under the mutex. Mixing pulls further frames from the decoder as it needs them,
 * interpolates them to 48000 Hz and advances the position. Without a running output or capture, a
 * per-frame step advances the position by time alone, so the track still reaches its end.
 */
#include "sound/music_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "sound/audio_output.h"

namespace ps2host {

namespace {

constexpr float kGainStep = 1.0f / 480.0f;
// Played samples are dropped in batches of more than 4096 frames, because erasing from the front
// moves everything that remains.
constexpr uint64_t kTrimAfterFrames = 4096;

// A missing file, a read error and an empty file all give an empty vector, which OpenBytes then
// rejects for having no frames.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return bytes;
}

int16_t Clamp16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

}  // namespace

MusicPlayer& MusicPlayer::Instance() {
  static MusicPlayer player;
  return player;
}

bool MusicPlayer::Open(const std::string& path, double startSeconds, bool paused) {
  return OpenBytes(ReadWholeFile(path), startSeconds, paused, path);
}

bool MusicPlayer::OpenBytes(std::vector<uint8_t> bytes, double startSeconds, bool paused,
                            const std::string& name) {
  Track local;
  // The tag is measured before the bytes are moved into the decoder, as the vector is not usable
  // afterwards.
  const uint64_t start = Id3v2End(bytes);
  local.decoder = std::make_unique<Mp3Decoder>(std::move(bytes), start);
  const Mp3Decoder::Count count = local.decoder->CountFrames();
  local.total = static_cast<double>(count.samples);
  if (count.hz != 0) local.hz = count.hz;

  size_t skipFrames = 0;
  if (startSeconds > 0 && local.total > 0) {
    uint64_t skipped = 0;
    const double limit = local.hz * startSeconds;
    // The start is rounded down to a whole MP3 frame. At 44100 Hz, 0.1 s is a limit of 4410: three
    // frames of 1152 make 3456 and a fourth would make 4608, so three are skipped and the position
    // starts at 3456.
    while (skipFrames < count.frameSamples.size() &&
           static_cast<double>(skipped + count.frameSamples[skipFrames]) <= limit) {
      skipped += count.frameSamples[skipFrames++];
    }
    local.position = static_cast<double>(skipped);
  }
  bool good = false;
  if (local.total > 0) {
    // Skipped frames are decoded and thrown away, so the first frame heard has its history.
    Mp3Decoder::Frame discard;
    bool skippedAll = true;
    for (size_t i = 0; i < skipFrames && skippedAll; ++i) {
      skippedAll = local.decoder->DecodeFrame(&discard);
    }
    // The first audible frame is decoded here, so a start time past the end makes the open fail
    // instead of giving a track that ends at once.
    good = skippedAll && DecodeFrame(local);
  }

  // The lock is taken after the slow parsing and decoding, so an earlier track can keep mixing
  // until it is replaced. A failed open drops that earlier track too.
  std::lock_guard<std::mutex> guard(mutex_);
  gain_ = 0.0f;
  if (good) {
    local.playing = true;
    local.paused = paused;
    track_ = std::move(local);
  } else {
    track_ = Track{};
    std::fprintf(stderr, "[music] %s: no MP3 frames to play\n", name.c_str());
  }
  return good;
}

// Appends one decoded frame to the track's buffer. It takes no lock: the caller either holds the
// mutex or owns the track alone.
bool MusicPlayer::DecodeFrame(Track& track) {
  if (!track.decoder) return false;
  Mp3Decoder::Frame frame;
  if (!track.decoder->DecodeFrame(&frame) || frame.channels < 1) return false;
  track.channels = frame.channels;
  track.hz = frame.hz;
  constexpr float kScale = 1.0f / 32768.0f;
  const size_t sampleFrames = frame.samples.size() / static_cast<size_t>(frame.channels);
  track.pcm.reserve(track.pcm.size() + 2 * sampleFrames);
  for (size_t i = 0; i < sampleFrames; ++i) {
    const int16_t* const at = frame.samples.data() + i * frame.channels;
    const float left = at[0] * kScale;
    track.pcm.push_back(left);
    // A mono sample goes to both sides, so the buffer holds two floats per frame whatever the
    // source.
    track.pcm.push_back(frame.channels > 1 ? at[1] * kScale : left);
  }
  return true;
}

bool MusicPlayer::IsPlaying() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A paused track still counts as playing.
  return track_.playing && !track_.finished;
}

bool MusicPlayer::Finished() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return track_.finished;
}

double MusicPlayer::Position() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return track_.position;
}

double MusicPlayer::Total() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return track_.total;
}

void MusicPlayer::MixInto(int16_t* frames, unsigned count) {
  std::lock_guard<std::mutex> guard(mutex_);
  Track& t = track_;
  if (!t.playing || t.paused || t.finished || count == 0) return;
  // Source frames per output frame: 44100 / 48000 = 0.91875.
  const double step = t.hz / 48000.0;
  for (unsigned i = 0; i < count; ++i) {
    // Interpolation needs the current source frame and the one after it. When the decoder has no
    // more, the rest of the caller's buffer keeps its existing sound.
    while (t.pcm.size() / 2 < t.readIndex + 2) {
      if (!DecodeFrame(t)) {
        t.finished = true;
        return;
      }
    }
    // The gain moves one step per output frame, and min and max stop it exactly on the target.
    gain_ = gain_ < gainTarget_ ? std::min(gain_ + kGainStep, gainTarget_)
                                : std::max(gain_ - kGainStep, gainTarget_);
    const float x = static_cast<float>(t.phase);
    // These pointers are taken after the decoding loop because appending samples may reallocate
    // the buffer.
    const float* const a = t.pcm.data() + 2 * t.readIndex;
    const float* const b = a + 2;
    const float left = (b[0] - a[0]) * x + a[0];
    const float right = (b[1] - a[1]) * x + a[1];
    frames[2 * i] = Clamp16(frames[2 * i] + std::lround(left * gain_ * 32767.0f));
    frames[2 * i + 1] = Clamp16(frames[2 * i + 1] + std::lround(right * gain_ * 32767.0f));
    const double p = t.phase + step;
    // Whole steps move the read index and the fraction stays as phase: 0.5 + 0.91875 = 1.41875
    // advances one frame and leaves 0.41875.
    const double whole = std::floor(p);
    t.phase = p - whole;
    t.readIndex += static_cast<uint64_t>(whole);
    t.position += step;
    if (t.readIndex > kTrimAfterFrames) {
      t.pcm.erase(t.pcm.begin(), t.pcm.begin() + static_cast<ptrdiff_t>(2 * t.readIndex));
      t.readIndex = 0;
    }
  }
}

void MusicPlayer::AdvanceVideoFrame() {
  std::lock_guard<std::mutex> guard(mutex_);
  Track& t = track_;
  if (!t.playing || t.paused || t.finished || t.hz == 0) return;
  // The position counts source frames, so at 44100 Hz a video frame adds about 735.7. Nothing is
  // decoded here, and the end is judged by the counted total.
  t.position += t.hz / 59.94;
  if (t.position >= t.total) t.finished = true;
}

void MusicPlayer::OnFrame() {
  const AudioOutput& output = AudioOutput::Instance();
  // MixInto advances the position as well, so stepping it here while frames are being pulled would
  // count the time twice.
  if (output.running.load() || output.wav.IsOpen()) return;
  Instance().AdvanceVideoFrame();
}

void StartMusicTest() {
  std::string path;
  if (platform::GetEnvironment("PS2HOST_MUSIC_TEST", &path)) {
    MusicPlayer::Instance().Open(path, 0, false);
  }
}

}  // namespace ps2host
