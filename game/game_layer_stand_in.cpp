#include <cstdio>

#include "game/game_layer.h"

namespace ks2 {

// The game layer is not built yet: no overrides, no hooks (so no launcher), default sound path.
void InstallGameLayer() {
  std::fprintf(stderr, "[game] stand-in: the game layer is not built; no patches, no launcher\n");
}

}  // namespace ks2
