// Installs the movie player's SDK routine host for the EE core, which cannot see video/.

#include "guest/sdk_routines.h"
#include "video/native_video_hooks.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled = (AddSdkRoutineHost(&InstallNativeVideoHooks), true);

}  // namespace
}  // namespace ps2host
