// The host's answers to the RPC servers of the IOP modules it does not run.
#include "iop_services/host_servers.h"

#include "iop/sif_host_servers.h"
#include "iop_services/cdvd_service.h"
#include "iop_services/fileio_service.h"
#include "iop_services/iopheap_service.h"
#include "iop_services/loadfile_service.h"
#include "iop_services/memory_card.h"
#include "iop_services/pad_areas.h"

namespace ps2host {

// Starts off, so reads keep the drive's timing until this is set. It is atomic so that one thread
// can switch it while another reads it.
std::atomic<bool> FastDisc{false};

}  // namespace ps2host

namespace ps2host::iop {

// Ties each server id to the function that answers it. Some functions serve several ids: CdvdReady
// is given the procedure and the request but not the id, so it answers 0x8000059C and 0x8000059A
// alike.
void InstallHostServers() {
  RegisterHostServer(0x80000001, Fileio);
  RegisterHostServer(0x80000006, Loadfile);
  RegisterHostServer(0x80000003, Iopheap);
  RegisterHostServer(0x80000400, Mcserv);
  RegisterHostServer(0x80000100, PadmanServer);
  RegisterHostServer(0x80000101, PadmanServer);
  RegisterHostServer(0x80001300, DbcmanServer);
  RegisterHostServer(0x8000131B, DbcmanServer);
  RegisterHostServer(0x8000131C, DbcmanServer);
  RegisterHostServer(0x8000059C, CdvdReady);
  RegisterHostServer(0x8000059A, CdvdReady);
  RegisterHostServer(0x80000592, CdvdInit);
  RegisterHostServer(0x80000595, CdvdNCommand);
  RegisterHostServer(0x80000597, CdvdSearchFile);
  RegisterHostServer(0x80000593, CdvdSCommand);
}

}  // namespace ps2host::iop
