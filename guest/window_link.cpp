/*
 * Stores the one link; references handed out earlier see later installs.
 */
#include "guest/window_link.h"

namespace ps2host {
namespace {

WindowLink gLink;

}  // namespace

const WindowLink& TheWindowLink() { return gLink; }

void InstallWindowLink(const WindowLink& link) { gLink = link; }

}  // namespace ps2host
