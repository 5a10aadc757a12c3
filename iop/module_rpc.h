#pragma once

#include <cstdint>
#include <vector>

namespace ps2host::iop {

class Vm;
struct Thread;

// Gives a thread waiting in its RPC loop the next queued call of its queue, if any.
void ServeNext(Vm& vm, Thread& thread);

// A module's RPC server function returned (the thread reached the RPC-return trap): sends the
// reply to the EE and puts the thread back to serving.
void FinishModuleRpc(Vm& vm, Thread& thread);

// An EE RPC call for a server an interpreted module registered (record = its serve-data
// address): queued for the module's serving thread, whose answer reaches the EE through the SIF
// link later. The request is already in the server's receive buffer.
// The first form works on TheVm.
void ServeModuleRpc(uint32_t record, uint32_t procedure, uint32_t requestSize,
                    uint32_t replyAddress, uint32_t replySize, const std::vector<uint8_t>& packet);
void ServeModuleRpc(Vm& vm, uint32_t record, uint32_t procedure, uint32_t requestSize,
                    uint32_t replyAddress, uint32_t replySize, const std::vector<uint8_t>& packet);

// A SIF command from the EE for the handler an interpreted module registered under the id;
// nothing happens when none did.
void UserCommand(uint32_t commandId, const std::vector<uint8_t>& packet);
void UserCommand(Vm& vm, uint32_t commandId, const std::vector<uint8_t>& packet);

}  // namespace ps2host::iop
