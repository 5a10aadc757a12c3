/*
 * Keeps the host's RPC servers in one map by id, built on first use so that registration does not
 * depend on static initialisation order; an empty function is found as null.
 */
#include "iop/sif_host_servers.h"

#include <map>
#include <utility>

namespace ps2host::iop {
namespace {

std::map<uint32_t, HostServer>& Registry() {
  static std::map<uint32_t, HostServer> registry;
  return registry;
}

}  // namespace

void RegisterHostServer(uint32_t serverId, HostServer server) {
  Registry()[serverId] = std::move(server);
}

const HostServer* FindHostServer(uint32_t serverId) {
  const auto& registry = Registry();
  const auto found = registry.find(serverId);
  return found == registry.end() || !found->second ? nullptr : &found->second;
}

}  // namespace ps2host::iop
