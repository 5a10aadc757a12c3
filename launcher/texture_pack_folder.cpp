/*
 * Hands the "texture_pack_dir" setting, with an empty string as its fallback, and the request's
 * two folders to gpu_bridge's resolver.
 */
#include "launcher/texture_pack_folder.h"

#include "gpu_bridge/texture_pack_folder.h"
#include "settings/settings.h"

namespace ks2 {

std::string TexturePackFolder(const LaunchRequest& request) {
  return ps2host::texture_pack::ResolveFolder(ps2host::Settings::Get("texture_pack_dir", ""),
                                              request.installFolder, request.baseFolder);
}

}  // namespace ks2
