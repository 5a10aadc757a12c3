#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ps2host::platform {

// Interleaved stereo at 48000 Hz, as 32-bit floats or signed 16-bit integers.
enum class AudioSampleFormat { kFloat32, kInt16 };

inline constexpr uint32_t kAudioDeviceRate = 48000;

// Asked by the device for `frames` stereo frames in the format it was opened with. Runs on the
// device's own thread: it must neither block nor allocate.
using AudioRenderCallback = void (*)(void* user, void* frames, uint32_t frameCount);

// One open output on the default device. It plays from the moment it is opened and asks its
// callback for every frame; destroying it stops the callback before it returns.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The name of the back end that plays ("pulseaudio", "alsa", "disk" ...).
  virtual std::string DriverName() const = 0;
  // How many frames the device asks for at a time.
  virtual uint32_t BufferFrames() const = 0;
  // True once the device went away (unplugged, server gone); it asks for nothing more.
  virtual bool Lost() const = 0;
};

// Opens the default output; null with the reason in *error when no device can be opened.
std::unique_ptr<AudioDevice> OpenAudioDevice(AudioSampleFormat format, uint32_t bufferFrames,
                                             AudioRenderCallback callback, void* user,
                                             std::string* error);

// Replaces the opener (tests put a fake device behind it); null brings back the real one.
// Returns the opener it replaced.
using AudioDeviceOpener = std::unique_ptr<AudioDevice> (*)(AudioSampleFormat format,
                                                           uint32_t bufferFrames,
                                                           AudioRenderCallback callback, void* user,
                                                           std::string* error);
AudioDeviceOpener SetAudioDeviceOpener(AudioDeviceOpener opener);

}  // namespace ps2host::platform
