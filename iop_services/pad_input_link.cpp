/*
 * Holds the process's single PadInputLink, built with its defaults on first use.
 */
#include "iop_services/pad_input_link.h"

namespace ps2host {

PadInputLink& ThePadInputLink() {
  static PadInputLink link;
  return link;
}

}  // namespace ps2host
