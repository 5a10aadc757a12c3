/*
 * Holds the one installed SoundLink, whose three function pointers are null until InstallSoundLink
 * replaces them.
 */
#include "iop/sound_link.h"

namespace ps2host::iop {
namespace {

SoundLink gLink;

}  // namespace

const SoundLink& TheSoundLink() { return gLink; }

void InstallSoundLink(const SoundLink& link) { gLink = link; }

}  // namespace ps2host::iop
