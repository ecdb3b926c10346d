// The module's link to the game: the FIFO library loaded from the data directory, its entry
// points, and the FIFO opened as server. A channel that did not open stays closed for its whole
// life, and every operation on it then does nothing.
#pragma once

#include <cstdint>

#include "bowpad/fifo_api.h"
#include "gamelink/game_message.h"
#include "platform/handle.h"

namespace bowpad {

struct Outgoing;  // module_lines.h: the table of every message the module sends

class GameChannel {
  public:
    // Binds FifoSvrStart, FifoClnStart, FifoRead, FifoWrite, FifoStop and FifoStatus, in that
    // order, then opens the FIFO, which stores its two events through the given addresses.
    GameChannel(const wchar_t* libraryPath, const wchar_t* serverName,
                platform::Handle* statusEvent, platform::Handle* readEvent);
    ~GameChannel();
    GameChannel(const GameChannel&) = delete;
    GameChannel& operator=(const GameChannel&) = delete;

    bool IsOpen() const { return fifo_ != nullptr; }
    bool IsLoaded() const { return library_ != nullptr; }
    // The library's status; 3 when the channel is not open.
    int Status();

    // Reads one message and parses it. 0 when a message was read (its kind may still be None),
    // -1 when nothing was read.
    int ReadMessage(GameMessage& message);

    // Senders: each prints its console line (if any), then writes its text once. Nothing at all
    // happens while the channel is not open.
    void SendLift();
    void SendCancelLaydown();
    void SendFetchArrow();
    void SendShoot();
    void SendCancelDropArrow();
    void SendUserReady();
    void SendDefense();
    void SendEsc();
    void SendAngle(int32_t x, int32_t y);
    void SendShake(int32_t level);  // no console line: ReportShake prints it
    // What the shake gesture does with a level: SendShake, then the console line, which is
    // printed also while the channel is not open.
    void ReportShake(int32_t level);
    void SendDeviceStatus(int connected);
    void SendRequestScene();
    void SendDeviceType();
    void SendUserInfo();

  private:
    void Stop();
    // The one way out for every sender: the message's console line, if it is printed before the
    // write, then its text, both filled in with the values.
    template <typename... Values>
    void Send(const Outgoing& message, Values... values);

    void* fifo_ = nullptr;
    fifo::StartFn svrStart_ = nullptr;
    fifo::StartFn clnStart_ = nullptr;
    fifo::StopFn stop_ = nullptr;
    fifo::StatusFn status_ = nullptr;
    fifo::ReadFn read_ = nullptr;
    fifo::WriteFn write_ = nullptr;
    platform::Handle library_ = nullptr;
};

}  // namespace bowpad
