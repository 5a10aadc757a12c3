#pragma once

namespace ks2 {

// Installs the game layer once, from main, after the translated-function table is published:
// its overrides, its sound path and the host hooks (launcher, settings panel).
void InstallGameLayer();

}  // namespace ks2

namespace ps2host {

// Set by the install: VU1 fast mode is the game's default (read once by the host run).
extern bool VuFastByDefault;

}  // namespace ps2host
