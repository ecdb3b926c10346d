// Entry points of the FIFO library (FifoInt.dll) that links the module to the game.
//
// Handles are pointer-sized. The status and read events handed back by the start functions are
// waitable handles of the platform (Win32 handles; on Linux eventfd descriptors, 0 meaning none).
// The read event counts: it is signalled once per message received. The status event only says
// that the status changed: changes that follow each other before it is waited on show as one,
// and FifoStatus then reports the latest (a peer that came and went at once reads as gone).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define BOWPAD_FIFO_EXPORT __declspec(dllexport)
#else
#define BOWPAD_FIFO_EXPORT __attribute__((visibility("default")))
#endif

namespace bowpad::fifo {

// Longest message in wide characters, without its terminating zero.
constexpr int kMaxMessageChars = 1019;
// Size of a receive buffer that always fits one message and its terminator.
constexpr int kReceiveBufferChars = kMaxMessageChars + 1;

// Values of FifoStatus.
constexpr int kStatusWaiting = 0;
constexpr int kStatusConnected = 1;
constexpr int kStatusPeerGone = 2;

using StartFn = void* (*)(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent);
using ReadFn = int (*)(void* fifo, wchar_t* buffer);
using WriteFn = int (*)(void* fifo, const wchar_t* message);
using StopFn = int (*)(void* fifo);
using StatusFn = int (*)(void* fifo);
using PeerStatusFn = int (*)(const wchar_t* name);

}  // namespace bowpad::fifo

extern "C" {
// Opens the named channel as its server; returns the channel, or null.
BOWPAD_FIFO_EXPORT void* FifoSvrStart(const wchar_t* name, int timeoutMs, void** statusEvent,
                                      void** readEvent);
// Connects to the named channel as its client, waiting up to timeoutMs.
BOWPAD_FIFO_EXPORT void* FifoClnStart(const wchar_t* name, int timeoutMs, void** statusEvent,
                                      void** readEvent);
// 1: one message was stored in buffer (at least kReceiveBufferChars wide characters).
BOWPAD_FIFO_EXPORT int FifoRead(void* fifo, wchar_t* buffer);
// 1: sent; 0: not connected, or longer than kMaxMessageChars (refused whole, never cut).
BOWPAD_FIFO_EXPORT int FifoWrite(void* fifo, const wchar_t* message);
// Closes the channel and releases its handles.
BOWPAD_FIFO_EXPORT int FifoStop(void* fifo);
// 0 waiting for the peer, 1 peer connected, 2 peer gone.
BOWPAD_FIFO_EXPORT int FifoStatus(void* fifo);
// The status, as FifoStatus gives it, of the channel that this process serves under name; -1
// while it serves none. For a host beside the server that wants to know whether the peer is
// there: it reads the status alone and leaves the server's events as they are.
BOWPAD_FIFO_EXPORT int FifoPeerStatus(const wchar_t* name);
}
