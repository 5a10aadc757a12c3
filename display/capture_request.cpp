/*
 * Holds one process-wide atomic flag, created false on first use.
 */
#include "display/capture_request.h"

namespace ps2host {

std::atomic<bool>& CaptureRequest() {
  static std::atomic<bool> request{false};
  return request;
}

}  // namespace ps2host
