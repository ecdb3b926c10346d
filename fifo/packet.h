// The wire form of FifoInt.dll's messages and the channel names it accepts. Pure functions: what
// arrives from a peer is untrusted, and DecodePacket is where it is first looked at.
#pragma once

#include <cstddef>

#include "bowpad/fifo_api.h"

namespace bowpad::fifo {

// One message per packet, without a terminator: UTF-16 on Windows, UTF-8 on Linux. Either takes
// at most a wide character's size for each wide character: a UTF-16 unit is two bytes as sent,
// a Linux wide character at most four bytes of UTF-8.
constexpr size_t kMaxPacketBytes = kMaxMessageChars * sizeof(wchar_t);

// Longest channel name; Linux also needs the whole socket path to fit a sockaddr_un.
constexpr size_t kMaxChannelNameChars = 200;

// A name that stays one entry of the socket folder or of the pipe namespace: not empty, not "."
// or "..", no '/' or '\\', no control characters, at most kMaxChannelNameChars.
bool IsValidChannelName(const wchar_t* name);
// Why a name is not valid, for a message that does not repeat it; null for a valid name.
const char* ChannelNameProblem(const wchar_t* name);

// The packet of a message, written to out (kMaxPacketBytes); returns its size, or 0 when the
// message is refused: null, empty (a hang-up reads as an empty packet on Linux) or longer than
// kMaxMessageChars. A message is never cut.
size_t EncodePacket(const wchar_t* message, unsigned char* out);

// Turns one received packet into a zero-terminated message in out (kReceiveBufferChars). False,
// and the packet is to be dropped, when it is empty, longer than a message may be, holds a zero
// character or decodes to more than kMaxMessageChars. Invalid UTF-8 becomes U+FFFD.
bool DecodePacket(const unsigned char* bytes, size_t size, wchar_t* out);

// Each OS's text of a packet (packet_posix.cpp, packet_win32.cpp), for the two above once they
// have checked the message or the packet's size: length (1..kMaxMessageChars) characters of
// message into out, returning the packet's size; size (1..kMaxPacketBytes) bytes into out,
// terminated, or false.
size_t EncodeText(const wchar_t* message, size_t length, unsigned char* out);
bool DecodeText(const unsigned char* bytes, size_t size, wchar_t* out);

}  // namespace bowpad::fifo
