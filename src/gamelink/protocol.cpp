// The texts the module sends to the game, and the reading of what the game sends.
#include <stdio.h>
#include <wchar.h>

#include "gamelink/game_channel.h"
#include "gamelink/module_lines.h"
#include "module/module_state.h"
#include "platform/console.h"

namespace bowpad {
namespace {

// Room for the longest line, "Angle:-2147483648:2147483647".
constexpr size_t kLineChars = 64;
// Room for the longest text: the user-information reply with every detail at its full buffer
// length, the keyword and three tabs, so the reply is never cut.
constexpr size_t kTextChars =
    9 + 3 + kUserNameChars + kUserPasswordChars + kGameIdChars + kMacAddressChars;

template <typename... Values>
void PrintLine(const Outgoing& message, Values... values) {
    if constexpr (sizeof...(Values) == 0) {
        platform::ConsoleLine(message.line);
    } else {
        char line[kLineChars];
        snprintf(line, sizeof line, message.line, values...);
        platform::ConsoleLine(line);
    }
}

}  // namespace

template <typename... Values>
void GameChannel::Send(const Outgoing& message, Values... values) {
    if (fifo_ == nullptr)
        return;
    if (message.line != nullptr && message.echo == Echo::BeforeWrite)
        PrintLine(message, values...);
    if constexpr (sizeof...(Values) == 0) {
        write_(fifo_, message.text);
    } else {
        wchar_t text[kTextChars];
        swprintf(text, kTextChars, message.text, values...);
        write_(fifo_, text);
    }
}

void GameChannel::SendLift() {
    Send(sent::kLift);
}
void GameChannel::SendCancelLaydown() {
    Send(sent::kCancelLaydown);
}
void GameChannel::SendFetchArrow() {
    Send(sent::kFetchArrow);
}
void GameChannel::SendShoot() {
    Send(sent::kShoot);
}
void GameChannel::SendCancelDropArrow() {
    Send(sent::kCancelDropArrow);
}
void GameChannel::SendUserReady() {
    Send(sent::kUserReady);
}
void GameChannel::SendDefense() {
    Send(sent::kDefense);
}
void GameChannel::SendEsc() {
    Send(sent::kEsc);
}
void GameChannel::SendRequestScene() {
    Send(sent::kRequestScene);
}
void GameChannel::SendAngle(int32_t x, int32_t y) {
    Send(sent::kAngle, x, y);
}
void GameChannel::SendShake(int32_t level) {
    Send(sent::kShake, level);
}
void GameChannel::ReportShake(int32_t level) {
    SendShake(level);
    PrintLine(sent::kShake, level);
}
void GameChannel::SendDeviceStatus(int connected) {
    Send(connected != 0 ? sent::kDevStat1 : sent::kDevStat0, connected);
}
void GameChannel::SendDeviceType() {
    Send(sent::kDeviceType);
}
void GameChannel::SendUserInfo() {
    Send(sent::kUserInfo, gModule.userName, gModule.userPassword, gModule.gameId,
         gModule.macAddress);
}

int GameChannel::ReadMessage(GameMessage& message) {
    message.kind = GameMessageKind::None;
    if (fifo_ == nullptr)
        return -1;
    wchar_t buffer[fifo::kReceiveBufferChars];
    buffer[0] = L'\0';
    if (read_(fifo_, buffer) != 1)
        return -1;
    // A library that ignores the bound must not leave the text unterminated.
    buffer[fifo::kReceiveBufferChars - 1] = L'\0';
    platform::ConsoleLineWide(kReadLinePrefix, buffer);
    ParseGameMessage(buffer, message);
    return 0;
}

}  // namespace bowpad
