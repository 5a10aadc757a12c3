#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The byte layouts of the SIF link in one place: the command packets in both directions, the RPC
// packets and the SIF DMA transfer descriptor. The link reads and builds packets with these, and
// so does every test that speaks SIF.
namespace ps2host {

// Command ids; bit 31 set marks a system command.
inline constexpr uint32_t kSifSetReceiveAddress = 0x80000000;
inline constexpr uint32_t kSifSetRegister = 0x80000001;
inline constexpr uint32_t kSifIopReboot = 0x80000003;
inline constexpr uint32_t kSifRpcEnd = 0x80000008;
inline constexpr uint32_t kSifRpcBind = 0x80000009;
inline constexpr uint32_t kSifRpcCall = 0x8000000A;
inline constexpr uint32_t kSifSystemCommandBit = 0x80000000;

inline constexpr uint32_t kSifHeaderBytes = 16;
inline constexpr uint32_t kSifRpcEndBytes = 64;
inline constexpr uint32_t kSifBindBytes = 36;  // up to the server id
inline constexpr uint32_t kSifCallBytes = 56;  // up to the server record
inline constexpr uint32_t kSifDmaDescriptorBytes = 16;

// Word indices of the RPC packets.
inline constexpr size_t kSifEchoWord = 4;  // words 4-7 travel back unchanged in the end packet
inline constexpr size_t kSifBindServerWord = 8;
inline constexpr size_t kSifCallProcedureWord = 8;
inline constexpr size_t kSifCallBytesSentWord = 9;
inline constexpr size_t kSifCallReceiveAddressWord = 10;
inline constexpr size_t kSifCallReceiveSizeWord = 11;
inline constexpr size_t kSifCallRecordWord = 13;
inline constexpr size_t kSifEndCommandWord = 8;
inline constexpr size_t kSifEndRecordWord = 9;
inline constexpr size_t kSifEndReceiveBufferWord = 10;
inline constexpr size_t kSifEndSecondBufferWord = 11;

// IOP memory from here up holds the records and buffers the host invents for its own servers.
inline constexpr uint32_t kSifHostRecordBase = 0x180000;
inline constexpr uint32_t kSifHostRecordStride = 1024;
inline constexpr uint32_t kSifReceiveBufferOffset = 256;
inline constexpr uint32_t kSifSecondBufferOffset = 512;

// Words 4-7 of a bind or call: the caller's own, handed back by the end packet.
using SifEcho = std::array<uint32_t, 4>;

// The little-endian word at index; 0 when the bytes do not hold all of it.
uint32_t SifWord(const std::vector<uint8_t>& bytes, size_t index);
void PutSifWord(std::vector<uint8_t>& bytes, size_t index, uint32_t value);

// A command packet: the 16-byte header (size in byte 0, the id at byte 8) and the given words
// from word 4 on.
std::vector<uint8_t> MakeSifCommand(uint32_t id, const std::vector<uint32_t>& words);
// Command 0x80000000: the EE's receive address.
std::vector<uint8_t> MakeSifReceiveAddressCommand(uint32_t address);
// Command 0x80000001: SIF register number := value.
std::vector<uint8_t> MakeSifRegisterCommand(uint32_t number, uint32_t value);
// Command 0x80000003: word 4 the text's length limit, the text from byte 24 (NUL-terminated,
// padded to a word).
std::vector<uint8_t> MakeSifRebootCommand(uint32_t limit, const std::string& text);
// RPC bind, 36 bytes.
std::vector<uint8_t> MakeSifBind(const SifEcho& echo, uint32_t serverId);

struct SifCall {
  SifEcho echo{};
  uint32_t procedure = 0;
  uint32_t bytesSent = 0;
  uint32_t receiveAddress = 0;  // EE address of the reply
  uint32_t receiveSize = 0;
  uint32_t record = 0;  // the server record the bind's end packet gave
};
// RPC call, 56 bytes (word 12 is 0).
std::vector<uint8_t> MakeSifCall(const SifCall& call);

// The 64-byte RPC end packet answering request (a bind or call packet).
std::vector<uint8_t> MakeSifRpcEnd(const std::vector<uint8_t>& request, uint32_t endedId,
                                   uint32_t record, uint32_t receiveBuffer, uint32_t secondBuffer);

// One SIF DMA transfer as the EE's transfer list holds it.
struct SifDmaTransfer {
  uint32_t source = 0;       // EE address
  uint32_t destination = 0;  // IOP address
  uint32_t size = 0;         // bytes
  uint32_t attributes = 0;
};
// The 16-byte descriptors of a transfer list, in order.
std::vector<uint8_t> EncodeSifDmaList(const std::vector<SifDmaTransfer>& transfers);

}  // namespace ps2host
