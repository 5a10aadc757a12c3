// Installs the VIF1 worker's link for the EE core and the GS model, which cannot see the devices.

#include "guest/vif1_worker_link.h"

#include "ee_devices/vif1_worker.h"
#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled = [] {
  Vif1WorkerLink link;
  link.exists = &Vif1Worker::Exists;
  link.pendingJobs = &Vif1Worker::PendingJobs;
  link.onWorkerThread = &Vif1Worker::OnWorkerThread;
  link.start = &StartVif1Worker;
  link.post = &Vif1Post;
  link.runFrame = &Vif1RunFrame;
  link.join = &Vif1Join;
  link.guess = &Vif1Guess;
  link.checkGuess = &CheckGifStatGuess;
  link.busyUs = [] { return Vif1Times().busyUs.load(); };
  link.flushUnpacks = [] { Vif1Stream().FlushUnpacks(); };
  link.microMemoryWritten = [](int unit) { ++(unit == 0 ? Vu0() : Vu1()).microGeneration; };
  InstallVif1WorkerLink(link);
  return true;
}();

}  // namespace
}  // namespace ps2host
