// The Wine phone benchmark's game peer, a process of its own (peer_channels.h): connected to the
// module and to the same-shape baseline through the real FifoInt.dll, to the bare baseline
// through two message-mode named pipes that it serves. Its counts and stamps are in a named file
// mapping of the benchmark's; it is asked for a vibration through a named semaphore.
#pragma once

#include <windows.h>

#include <string>

namespace bench {

// "--game-peer <the benchmark's process id> <module's channel> <same-shape baseline's channel>"
constexpr const char* kGamePeerFlag = "--game-peer";
int RunWineGamePeer(DWORD benchPid, const std::wstring& moduleChannel,
                    const std::wstring& sameShapeChannel);

}  // namespace bench
