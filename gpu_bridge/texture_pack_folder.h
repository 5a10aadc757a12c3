#pragma once

#include <string>

namespace ps2host::texture_pack {

// The texture-pack folder that the setting value names (UTF-8, lexically normalised): an absolute
// value as it stands, a relative one joined to relativeBase, and an empty one "texture pack" in
// settingsFolder. The launcher's page and the renderer both ask here, so that the folder the page
// counts is the folder the game loads.
std::string ResolveFolder(const std::string& value, const std::string& relativeBase,
                          const std::string& settingsFolder);

}  // namespace ps2host::texture_pack
