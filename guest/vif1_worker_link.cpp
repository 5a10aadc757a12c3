/*
 * Keeps the one link copy; its pointers are null until an install.
 */
#include "guest/vif1_worker_link.h"

namespace ps2host {
namespace {

Vif1WorkerLink gLink;

}  // namespace

const Vif1WorkerLink& TheVif1WorkerLink() { return gLink; }

void InstallVif1WorkerLink(const Vif1WorkerLink& link) { gLink = link; }

}  // namespace ps2host
