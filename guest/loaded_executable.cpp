/*
 * Defines the one shared range, empty (first equals end) until it is set.
 */
#include "guest/loaded_executable.h"

namespace ps2host {

LoadedExecutableRange LoadedExecutable;

}  // namespace ps2host
