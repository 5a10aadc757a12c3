/*
 * Builds and reads SIF packets as byte vectors addressed by word index. Word 0 holds the size,
 * word 2 the command id, and the payload starts at word 4. Most builders go through
 * MakeSifCommand; MakeSifRpcEnd lays out the fixed-size answer to a bind or call itself. Words are
 * copied in host byte order, so the little-endian layout relies on a little-endian host.
 */
#include "iop/sif_packets.h"

#include <cstring>

namespace ps2host {

uint32_t SifWord(const std::vector<uint8_t>& bytes, size_t index) {
  uint32_t value = 0;
  const size_t offset = 4 * index;
  // A word must fit whole: index 2 needs 12 bytes, so an 11-byte packet gives 0.
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

void PutSifWord(std::vector<uint8_t>& bytes, size_t index, uint32_t value) {
  // Grows with zeros just far enough: index 5 on an empty vector makes 24 bytes.
  if (4 * index + 4 > bytes.size()) bytes.resize(4 * index + 4, 0);
  std::memcpy(bytes.data() + 4 * index, &value, 4);
}

std::vector<uint8_t> MakeSifCommand(uint32_t id, const std::vector<uint32_t>& words) {
  const uint32_t size = kSifHeaderBytes + 4 * static_cast<uint32_t>(words.size());
  std::vector<uint8_t> packet(size, 0);
  PutSifWord(packet, 0, size);
  PutSifWord(packet, 2, id);
  for (size_t i = 0; i < words.size(); ++i) PutSifWord(packet, 4 + i, words[i]);
  return packet;
}

std::vector<uint8_t> MakeSifReceiveAddressCommand(uint32_t address) {
  return MakeSifCommand(kSifSetReceiveAddress, {address});
}

std::vector<uint8_t> MakeSifRegisterCommand(uint32_t number, uint32_t value) {
  return MakeSifCommand(kSifSetRegister, {number, value});
}

std::vector<uint8_t> MakeSifRebootCommand(uint32_t limit, const std::string& text) {
  std::vector<uint8_t> packet = MakeSifCommand(kSifIopReboot, {limit, 0});
  packet.insert(packet.end(), text.begin(), text.end());
  packet.push_back(0);
  while (packet.size() % 4 != 0) packet.push_back(0);
  // MakeSifCommand stored the size before the text was added, so it is rewritten after padding.
  // "abcd" and its zero byte take 5 bytes, padded to 8.
  PutSifWord(packet, 0, static_cast<uint32_t>(packet.size()));
  return packet;
}

std::vector<uint8_t> MakeSifBind(const SifEcho& echo, uint32_t serverId) {
  return MakeSifCommand(kSifRpcBind, {echo[0], echo[1], echo[2], echo[3], serverId});
}

std::vector<uint8_t> MakeSifCall(const SifCall& call) {
  // The literal 0 fills word 12 and keeps the record at word 13.
  return MakeSifCommand(kSifRpcCall,
                        {call.echo[0], call.echo[1], call.echo[2], call.echo[3], call.procedure,
                         call.bytesSent, call.receiveAddress, call.receiveSize, 0, call.record});
}

std::vector<uint8_t> MakeSifRpcEnd(const std::vector<uint8_t>& request, uint32_t endedId,
                                   uint32_t record, uint32_t receiveBuffer, uint32_t secondBuffer) {
  std::vector<uint8_t> packet(kSifRpcEndBytes, 0);
  PutSifWord(packet, 0, kSifRpcEndBytes);
  PutSifWord(packet, 2, kSifRpcEnd);
  // The echo words return unchanged from the request; any the request is too short to hold become
  // 0.
  for (size_t word = kSifEchoWord; word < kSifEchoWord + 4; ++word) {
    PutSifWord(packet, word, SifWord(request, word));
  }
  PutSifWord(packet, kSifEndCommandWord, endedId);
  PutSifWord(packet, kSifEndRecordWord, record);
  PutSifWord(packet, kSifEndReceiveBufferWord, receiveBuffer);
  PutSifWord(packet, kSifEndSecondBufferWord, secondBuffer);
  return packet;
}

std::vector<uint8_t> EncodeSifDmaList(const std::vector<SifDmaTransfer>& transfers) {
  std::vector<uint8_t> list(kSifDmaDescriptorBytes * transfers.size(), 0);
  // Four words per transfer, in the order SifDmaToIop reads them; it does not read the attributes.
  for (size_t i = 0; i < transfers.size(); ++i) {
    PutSifWord(list, 4 * i + 0, transfers[i].source);
    PutSifWord(list, 4 * i + 1, transfers[i].destination);
    PutSifWord(list, 4 * i + 2, transfers[i].size);
    PutSifWord(list, 4 * i + 3, transfers[i].attributes);
  }
  return list;
}

}  // namespace ps2host
