/*
 * Holds one process-wide hook, created on first use and shared by reference.
 */
#include "display/renderer_picture_hook.h"

namespace ps2host {

RendererPictureFunction& RendererPictureHook() {
  static RendererPictureFunction hook;
  return hook;
}

}  // namespace ps2host
