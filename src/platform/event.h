// Unnamed auto-reset events and the wait on several handles.
#pragma once

#include "platform/handle.h"

namespace bowpad::platform {

// An unnamed, auto-reset event, not signalled; null when it cannot be created.
Handle CreateAutoResetEvent();
// A count of pending items: each signal adds one, each wait that reports it takes one.
Handle CreateCountingEvent();
// Signalling or closing no handle (null) does nothing.
void SignalEvent(Handle event);
void CloseEvent(Handle event);

// Blocks until one of handles[0..count) is signalled, consumes that one signal and returns its
// index; when several are signalled, the lowest index wins. Every handle must be non-null.
// Returns -1 when the wait itself fails.
int WaitForAny(const Handle* handles, int count);
// The same, giving up after timeoutMs (negative: never, as above) with kWaitTimedOut and no
// signal taken; 0 only looks.
int WaitForAny(const Handle* handles, int count, int timeoutMs);
constexpr int kWaitTimedOut = -2;

// The most handles one wait takes.
constexpr int kMaxWaitHandles = 16;

}  // namespace bowpad::platform
