/*
 * Opens a stereo output through SDL, or through a replacement opener when one is set. The SDL path
 * first takes a reference on SDL's audio subsystem, then builds the device object, which from
 * there on owns that reference, and last opens and starts the device. SDL's thread then calls
 * SdlCallback, which turns a byte count into frames and passes the request on to the caller's
 * callback. That callback's user data must stay valid until the device is destroyed.
 */
#include "platform/audio_device.h"

#include <atomic>
#include <memory>
#include <string>

#include <SDL.h>

namespace ps2host::platform {

namespace {

// Null selects SDL. Atomic, so it can be swapped while another thread opens a device.
std::atomic<AudioDeviceOpener> gOpener{nullptr};

struct CallbackTarget {
  AudioRenderCallback callback = nullptr;
  void* user = nullptr;
  // Bytes in one stereo frame: two 4-byte floats make 8, two 16-bit integers make 4.
  uint32_t frameBytes = 8;
};

// SDL asks in bytes: 4096 of them are 512 float frames or 1024 integer frames.
void SdlCallback(void* user, Uint8* stream, int length) {
  const auto* target = static_cast<const CallbackTarget*>(user);
  target->callback(target->user, stream, static_cast<uint32_t>(length) / target->frameBytes);
}

class SdlAudioDevice final : public AudioDevice {
 public:
  explicit SdlAudioDevice(CallbackTarget target) : target_(target) {}
  ~SdlAudioDevice() override {
    // Closing joins SDL's audio thread, so the callback has returned for good.
    if (id_ != 0) SDL_CloseAudioDevice(id_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  // A copy would close the same device twice, and SDL would still point at the first object's
  // target_.
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  // False with SDL's reason; the subsystem is released by the destructor either way.
  bool Open(AudioSampleFormat format, uint32_t bufferFrames, std::string* error) {
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kAudioDeviceRate);
    wanted.format = format == AudioSampleFormat::kFloat32 ? AUDIO_F32SYS : AUDIO_S16SYS;
    wanted.channels = 2;
    // SDL's field has 16 bits, so the request must not exceed 65535 frames.
    wanted.samples = static_cast<Uint16>(bufferFrames);
    wanted.callback = SdlCallback;
    wanted.userdata = &target_;
    SDL_AudioSpec obtained{};
    // Rate, format and channels are fixed: SDL converts when the hardware differs.
    id_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (id_ == 0) {
      if (error) *error = std::string("SDL_OpenAudioDevice: ") + SDL_GetError();
      return false;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    driver_ = driver ? driver : "unknown";
    // SDL may choose another buffer size than the one wanted, so the obtained one is kept.
    bufferFrames_ = obtained.samples;
    // SDL opens a device paused; without this call the callback would never run.
    SDL_PauseAudioDevice(id_, 0);
    return true;
  }

  std::string DriverName() const override { return driver_; }
  uint32_t BufferFrames() const override { return bufferFrames_; }
  bool Lost() const override { return SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED; }

 private:
  CallbackTarget target_;  // SDL holds its address while the device is open
  SDL_AudioDeviceID id_ = 0;
  std::string driver_;
  uint32_t bufferFrames_ = 0;
};

std::unique_ptr<AudioDevice> OpenSdlDevice(AudioSampleFormat format, uint32_t bufferFrames,
                                           AudioRenderCallback callback, void* user,
                                           std::string* error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = std::string("SDL_InitSubSystem(audio): ") + SDL_GetError();
    return nullptr;
  }
  auto device = std::make_unique<SdlAudioDevice>(
      CallbackTarget{callback, user, format == AudioSampleFormat::kFloat32 ? 8u : 4u});
  // On failure the unique_ptr destroys the device, which releases the subsystem.
  if (!device->Open(format, bufferFrames, error)) return nullptr;
  return device;
}

}  // namespace

AudioDeviceOpener SetAudioDeviceOpener(AudioDeviceOpener opener) {
  return gOpener.exchange(opener);
}

std::unique_ptr<AudioDevice> OpenAudioDevice(AudioSampleFormat format, uint32_t bufferFrames,
                                             AudioRenderCallback callback, void* user,
                                             std::string* error) {
  if (const AudioDeviceOpener opener = gOpener.load()) {
    return opener(format, bufferFrames, callback, user, error);
  }
  return OpenSdlDevice(format, bufferFrames, callback, user, error);
}

}  // namespace ps2host::platform
