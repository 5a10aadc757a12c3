// Installs the sound side's links for the EE core and the IOP, which cannot see it: the run
// loop's sound steps, the libsd exports, and the start of real time.

#include "guest/vblank.h"
#include "iop/handler_table.h"
#include "iop/sound_link.h"
#include "sound/audio_output.h"
#include "sound/iop_sound.h"
#include "sound/libsd_handlers.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled = [] {
  iop::SoundLink link;
  link.interrupts = &iop::SoundInterrupts;
  link.advanceNative = &iop::AdvanceNative;
  link.nativeMode = &iop::NativeSoundMode;
  iop::InstallSoundLink(link);
  iop::AddKernelHandlerFiller(&iop::AddLibsdHandlers);
  InstallRealTimeListener([] { AudioOutput::Instance().realTime.store(true); });
  return true;
}();

}  // namespace
}  // namespace ps2host
