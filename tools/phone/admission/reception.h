// Accepting and admitting: the listening socket, the connections it hands on, the pairing code
// they are judged by, and the refusals of strangers, summed in the log.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "phone/admission/admission.h"
#include "phone/phone_source.h"
#include "phone/server/server_net.h"
#include "phone/trust/pairing.h"

namespace bowpad::phone {

enum class CodeVerdict { kRight, kWrong, kWait };

class Reception {
  public:
    using Accepted = std::function<void(tcp::socket&& socket)>;

    // waiting must outlive io: connections still queued in io give their slots back when it goes.
    Reception(asio::io_context& io, WaitingConnections& waiting, const LogLine& log)
        : io_(io), waiting_(waiting), log_(log) {}

    // Out of descriptors, connections that showed the code are closed too (the idlest first),
    // once none waits for it.
    void CloseWhenShort(WaitingConnections& served) { served_ = &served; }

    // False with the reason; taken, if given, tells whether another program holds the port.
    bool Listen(const tcp::endpoint& endpoint, const std::string& bindText, std::string& error,
                bool* taken = nullptr);
    uint16_t Port() const;
    // Accepts until Close, handing each connection to accepted.
    void Start(Accepted accepted);
    void Close();

    void SetCode(std::string code) { code_ = std::move(code); }
    // The tokens of pages paired with this code, kept in folder (empty: in memory only).
    void LoadTokens(const std::string& folder) { tokens_.Load(folder); }
    // Forgets every paired page's token: they need the code again.
    void ForgetTokens();
    // A page that paired before shows its token, and its code is then checked without drawing
    // on the guesses.
    // Else a request without a code is no guess: it is refused, but costs its address nothing;
    // one with the right code, when mint is asked, gets a new token in token.
    CodeVerdict CheckCode(const tcp::endpoint& from, std::string_view offered,
                          std::string_view offeredToken, bool mint, std::string& token,
                          Clock::duration& wait);
    // Logs a refusal, or counts it for the period's summary.
    void Refuse(const tcp::endpoint& from, const std::string& why);

  private:
    void Accept();
    void PauseAccepting(const ErrorCode& ec);
    void EndRefusalPeriodLater();

    asio::io_context& io_;
    WaitingConnections& waiting_;
    WaitingConnections* served_ = nullptr;
    const LogLine& log_;
    tcp::acceptor acceptor_{io_};
    Accepted accepted_;
    asio::steady_timer acceptPause_{io_};
    Clock::duration acceptPauseLength_{};
    Clock::time_point lastStarvationLog_ = Clock::time_point::min();
    std::string code_;
    PairedTokens tokens_;
    CodeGuesses guesses_;
    RefusalLog refusals_;
    asio::steady_timer refusalPeriod_{io_};
    bool refusalPeriodRunning_ = false;
};

}  // namespace bowpad::phone
