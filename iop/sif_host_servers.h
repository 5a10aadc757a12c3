#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace ps2host::iop {

// An RPC server the host answers itself: (procedure, request bytes) -> reply bytes. It never
// blocks; a service that takes time sets the link's pending end-packet delay instead.
using HostServer =
    std::function<std::vector<uint8_t>(uint32_t procedure, const std::vector<uint8_t>& request)>;

// Puts the server under its id, replacing an earlier one. Filled during start-up, before the
// guest runs; EE thread only.
void RegisterHostServer(uint32_t serverId, HostServer server);

// The server registered under the id, or null.
const HostServer* FindHostServer(uint32_t serverId);

}  // namespace ps2host::iop
