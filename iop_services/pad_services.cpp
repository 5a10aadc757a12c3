// padman and dbcman answered by the host: the game's pad areas and dbcman blocks are written
// straight into EE memory once a frame, as the modules' own refresh would.
#include <cstdio>
#include <string>

#include "guest/ee_bus.h"
#include "guest/notes.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_input_link.h"
#include "iop_services/pad_state.h"
#include "iop_services/request_words.h"
#include "platform/process.h"

namespace ps2host {
namespace {

constexpr uint32_t kSockets = 16;
constexpr uint32_t kPorts = 4;
constexpr size_t kPadmanReply = 128;
constexpr size_t kDbcmanReply = 48;
// The last word of the socket state reply lies at byte 0x20C, and 0x20C + 4 is 528.
constexpr size_t kSocketStateReply = 528;

// The port is widened before the shift, which keeps it in the upper half: port 1, slot 2 gives
// 0x100000002.
uint64_t PortKey(uint32_t port, uint32_t slot) { return uint64_t{port} << 32 | slot; }

void Put(uint32_t address, uint64_t value, uint32_t size) {
  EeBus::Instance().Write(address, value, size);
}

// Stores the word little-endian without a bounds check, so the reply must already hold 4 * index +
// 4 bytes.
void SetWord(std::vector<uint8_t>& reply, size_t index, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) reply[4 * index + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Starting from the request means that fields a server does not set go back as they came. A
// request longer than size is not cut.
std::vector<uint8_t> PaddedCopy(const std::vector<uint8_t>& request, size_t size) {
  std::vector<uint8_t> reply = request;
  if (reply.size() < size) reply.resize(size, 0);
  return reply;
}

// Text beyond 159 characters is cut. The values pass through C varargs, so their types must match
// the format.
std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

bool PadLogOn() {
  static const bool on = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_PAD_LOG", &value);
  }();
  return on;
}

// The pad area is two halves of 0x80 bytes written in turn. With the area at 0x100000, refresh 1
// fills 0x100080 and refresh 2 fills 0x100000, each with its own number at 0x58.
void RefreshPort(PadPort& record) {
  const uint32_t n = ++record.refreshCounter;
  const uint32_t half = record.padArea + ((n & 1) != 0 ? 0x80u : 0u);
  // Clearing the half first removes the state from two refreshes ago, which matters for an
  // unconnected port because it returns early.
  for (uint32_t offset = 0; offset < 0x80; offset += 4) Put(half + offset, 0, 4);
  const bool connected = record.port == 0 && record.slot == 0;
  Put(half + 0x58, n, 4);
  Put(half + 0x70, connected ? 6 : 0, 1);
  Put(half + 0x71, 0, 1);
  if (!connected) return;
  PadReport report;
  PadState(0, &report);
  const auto& b = report.bytes;
  if (PadLogOn() && !(b[0] == 0xFF && b[1] == 0xFF)) {
    std::fprintf(stderr, "[pad] frame %llu port %u area 0x%08X frame# %u buttons %02X%02X\n",
                 static_cast<unsigned long long>(PadFrameCounter), record.port, half, n, b[1],
                 b[0]);
  }
  Put(half + 0x00, 0, 1);
  Put(half + 0x01, 0x73, 1);
  // The button bytes go over unchanged, so a 0 bit still means held. Of the report, this area
  // takes the buttons and sticks but not the pressures.
  Put(half + 0x02, b[0], 1);
  Put(half + 0x03, b[1], 1);
  for (uint32_t i = 0; i < 4; ++i) Put(half + 0x04 + i, b[2 + i], 1);
  Put(half + 0x60, 8, 4);
  Put(half + 0x50, 4, 2);
  Put(half + 0x52, 7, 2);
  Put(half + 0x64, 2, 1);
  Put(half + 0x65, 0x73, 1);
  Put(half + 0x68, 2, 1);
  Put(half + 0x69, 1, 1);
  Put(half + 0x6A, 2, 1);
  Put(half + 0x72, 1, 1);
}

void RefreshSocket(uint32_t number, DbcSocket& socket, uint32_t connectionWords) {
  // Written before the block test, so a socket without data blocks still gets its connection word.
  if (connectionWords != 0) Put(connectionWords + 4 * number, socket.port == 0 ? 1 : 0, 4);
  const uint32_t c = socket.refreshCounter;
  // The count is advanced only after a block is written, so the first refresh (count 0) goes to
  // the second block and leaves 1 at its 0x7C.
  const uint32_t block = (c & 1) == 0 ? socket.secondBlock : socket.firstBlock;
  if (block == 0) return;
  if (socket.port == 0) {
    PadReport report;
    PadState(0, &report);
    Put(block + 0x00, 1, 1);
    Put(block + 0x01, 0, 1);
    Put(block + 0x02, 0x12, 1);
    Put(block + 0x03, 5, 1);
    Put(block + 0x04, 1, 4);
    // The 18 report bytes fill 0x1C to 0x2D, and the four 0xFF bytes follow directly at 0x2E.
    for (uint32_t i = 0; i < report.bytes.size(); ++i) Put(block + 0x1C + i, report.bytes[i], 1);
    for (uint32_t i = 0; i < 4; ++i) Put(block + 0x2E + i, 0xFF, 1);
    Put(block + 0x32, 0, 1);
  } else {
    Put(block + 0x00, 0, 1);
    Put(block + 0x04, 0, 4);
  }
  socket.refreshCounter = c + 1;
  Put(block + 0x7C, socket.refreshCounter, 4);
}

// Takes the lowest free number, so a deleted socket's number is used again. The result is -1 for a
// port of 4 or more, or when all 16 numbers are taken. Ports 1 to 3 do get a socket, though
// nothing is connected there.
int32_t MakeSocket(const std::vector<uint8_t>& request) {
  PadServices& pads = ThePadServices();
  const uint32_t port = iop::RequestWord(request, 8);
  const uint32_t first = iop::RequestWord(request, 40);
  const uint32_t second = iop::RequestWord(request, 44);
  int32_t number = -1;
  const char* suffix = ": no such port";
  if (port < kPorts) {
    for (uint32_t candidate = 0; candidate < kSockets; ++candidate) {
      if (pads.sockets.count(candidate) == 0) {
        number = static_cast<int32_t>(candidate);
        break;
      }
    }
    if (number >= 0) {
      pads.sockets[static_cast<uint32_t>(number)] = DbcSocket{port, first, second, 0};
      suffix = port == 0 ? "" : ": nothing plugged in";
    }
  }
  NoteOnce("dbc socket " + std::to_string(port),
           Format("DBC: socket %d on port %u (blocks 0x%08X, 0x%08X)%s", number, port, first,
                  second, suffix));
  return number;
}

// SendData2 with a one-byte command 3 and two data bytes drives the motors.
void SendData2(const std::vector<uint8_t>& request) {
  const uint32_t commandLength = iop::RequestWord(request, 12);
  const uint32_t dataLength = iop::RequestWord(request, 16);
  // Byte 0x16 is the last one read, hence the minimum of 23 bytes; the size test must come before
  // that access.
  if (commandLength != 1 || dataLength != 2 || request.size() < 23 || request[0x16] != 3) {
    NoteOnce("dbc senddata2 " + std::to_string(commandLength) + "/" + std::to_string(dataLength),
             Format("DBC: SendData2 command length %u, data length %u (ignored)", commandLength,
                    dataLength));
    return;
  }
  // Bit 0 switches the small motor and the bits above it give the large motor's strength, capped
  // at 255. Bytes 0x81 0x00 give large 64 and small 255.
  const uint32_t v = request[0x14] | uint32_t{request[0x15]} << 8;
  const uint32_t large = std::min<uint32_t>(v >> 1, 255);
  const uint32_t small = (v & 1) != 0 ? 255 : 0;
  std::string unused;
  if (platform::GetEnvironment("PS2HOST_RUMBLE_LOG", &unused)) {
    std::fprintf(stderr, "[pad] motors: large %u small %u (0x%04X)\n", large, small, v);
  }
  const PadServices& pads = ThePadServices();
  const auto socket = pads.sockets.find(iop::RequestWord(request, 0));
  // Only a known socket on another port is turned away; a number without a socket still reaches
  // the motors.
  if (socket != pads.sockets.end() && socket->second.port != 0) return;
  // Multiplying by 257 stretches 0-255 exactly over 0-65535, so 255 becomes 65535 and 64 becomes
  // 16448.
  ThePadInputLink().setRumble(large * 257, small != 0 ? 0xFFFF : 0);
}

bool SocketOnPortZero(uint32_t number) {
  const PadServices& pads = ThePadServices();
  const auto socket = pads.sockets.find(number);
  return socket != pads.sockets.end() && socket->second.port == 0;
}

}  // namespace

uint64_t PadFrameCounter = 0;

PadReport PadReport::Neutral() {
  PadReport report;
  // Released buttons are 1 bits and 0x80 centres a stick; the twelve pressures not listed become
  // 0.
  report.bytes = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
  return report;
}

PadServices& ThePadServices() {
  static PadServices services;
  return services;
}

// The command is the request's first word; the procedure number is ignored. Word 3 of the reply
// carries the result.
std::vector<uint8_t> PadmanServer(uint32_t, const std::vector<uint8_t>& request) {
  std::vector<uint8_t> reply = PaddedCopy(request, kPadmanReply);
  const uint32_t command = iop::RequestWord(request, 0);
  PadServices& pads = ThePadServices();
  switch (command) {
    case 1: {
      const uint32_t port = iop::RequestWord(request, 4);
      const uint32_t slot = iop::RequestWord(request, 8);
      const uint32_t area = iop::RequestWord(request, 16);
      // Opening a port again replaces its record, so the refresh count restarts and the next write
      // goes to the upper half.
      pads.ports[PortKey(port, slot)] = PadPort{port, slot, area, 0};
      // Once per port and area: a game that opens its port again at an area of its own says so.
      NoteOnce(Format("padman open %u 0x%08X", port, area),
               Format("PAD: port %u slot %u open (pad area 0x%08X)%s", port, slot, area,
                      port == 0 && slot == 0 ? "" : ": nothing plugged in"));
      SetWord(reply, 3, 1);
      // Gives each port 0x400 bytes and each slot 0x100: port 1, slot 2 yields 0x1F0600.
      SetWord(reply, 5, 0x1F0000 + port * 0x400 + slot * 0x100);
      return reply;
    }
    case 14:
      pads.ports.erase(PortKey(iop::RequestWord(request, 4), iop::RequestWord(request, 8)));
      SetWord(reply, 3, 1);
      return reply;
    case 15:
    case 16:
      SetWord(reply, 3, 1);
      return reply;
    case 18:
      SetWord(reply, 3, 0x400);
      return reply;
    default:
      break;
  }
  NoteOnce("padman " + std::to_string(command),
           Format("PAD: padman command 0x%X (answered done)", command));
  SetWord(reply, 3, 1);
  if (command == 6 || command == 7 || command == 8) SetWord(reply, 5, 1);
  if (command == 10) SetWord(reply, 4, 1);
  return reply;
}

std::vector<uint8_t> DbcmanServer(uint32_t procedure, const std::vector<uint8_t>& request) {
  std::vector<uint8_t> reply = PaddedCopy(request, kDbcmanReply);
  PadServices& pads = ThePadServices();
  switch (procedure) {
    case 0x80001301:
      // A failed creation returns -1, which the guest sees as 0xFFFFFFFF.
      SetWord(reply, 9, static_cast<uint32_t>(MakeSocket(request)));
      return reply;
    case 0x80001302:
      pads.sockets.erase(iop::RequestWord(request, 0));
      return reply;
    case 0x80001303:
      SetWord(reply, 1, SocketOnPortZero(iop::RequestWord(request, 0)) ? 0 : 0xFFFFFFFF);
      return reply;
    case 0x80001304:
      pads.connectionWords = iop::RequestWord(request, 4);
      return reply;
    case 0x8000131A: {
      // This reply is larger than the 48 bytes made above, so it has to grow before word 0x20C / 4
      // is set.
      if (reply.size() < kSocketStateReply) reply.resize(kSocketStateReply, 0);
      const uint32_t c = SocketOnPortZero(iop::RequestWord(request, 0)) ? 1 : 0;
      SetWord(reply, 2, c);
      reply[12] = static_cast<uint8_t>(c);
      // Unsigned wrap-around turns c into a status: 1 gives 0, and 0 gives 0xFFFFFFFF.
      SetWord(reply, 0x20C / 4, c - 1);
      return reply;
    }
    case 0x8000131B:
      SendData2(request);
      return reply;
    case 0x80001363:
      SetWord(reply, 0, 0x300);
      return reply;
    default:
      break;
  }
  NoteOnce("dbcman " + std::to_string(procedure),
           Format("IOP: dbcman procedure 0x%08X is not implemented (zeros)", procedure));
  // Wipes the copied request, which would otherwise be echoed as if it were an answer.
  std::fill(reply.begin(), reply.end(), 0);
  return reply;
}

void UpdatePadAreas() {
  // Counted before the refreshes, so scripts and recordings see the new frame number. PadState may
  // then run several times within this frame, once for each connected port or socket.
  ++PadFrameCounter;
  PadServices& pads = ThePadServices();
  for (auto& [key, record] : pads.ports) RefreshPort(record);
  for (auto& [number, socket] : pads.sockets) RefreshSocket(number, socket, pads.connectionWords);
}

}  // namespace ps2host
