#pragma once

#include <string>

#include "launcher/launch_request.h"

namespace ks2 {

// The texture-pack folder (UTF-8): the setting "texture_pack_dir" when set (absolute as it stands,
// relative to the install folder), else "texture pack" in the settings folder; lexically
// normalised. The renderer resolves the setting by the same rule.
std::string TexturePackFolder(const LaunchRequest& request);

}  // namespace ks2
