#include "phone/admission/reception.h"

#include <algorithm>

#include "phone/admission/listener.h"
#include "phone/trust/pairing.h"

namespace bowpad::phone {
namespace {

// Out of descriptors, accepting waits this long, twice as long each time it fails again.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(50);
constexpr auto kLongestAcceptPause = std::chrono::seconds(1);
constexpr auto kStarvationLogPeriod =
    std::chrono::minutes(1);                              // "cannot accept", at most this often
constexpr auto kRefusalPeriod = std::chrono::seconds(5);  // refusals summed up per period

bool OutOfDescriptors(const ErrorCode& ec) {
    namespace errc = boost::system::errc;
    return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
           ec == errc::no_buffer_space || ec == errc::not_enough_memory;
}

}  // namespace

#if defined(_WIN32)
constexpr bool kAccessDeniedIsTaken = true;
#else
constexpr bool kAccessDeniedIsTaken = false;  // a port below 1024, which is not another's
#endif

bool Reception::Listen(const tcp::endpoint& endpoint, const std::string& bindText,
                       std::string& error, bool* taken) {
    ErrorCode ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
        ClaimPortAlone(acceptor_, ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    if (!ec)
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // Windows refuses a port that another program holds for itself as access denied.
        const bool held = ec == asio::error::address_in_use ||
                          (kAccessDeniedIsTaken && ec == asio::error::access_denied);
        // The same words on every OS, whose own differ.
        error = "cannot listen on " + bindText + " port " + std::to_string(endpoint.port()) + ": " +
                (held ? "another program is using port " + std::to_string(endpoint.port())
                      : ec.message());
        if (taken != nullptr)
            *taken = held;
        Close();
        return false;
    }
    return true;
}

uint16_t Reception::Port() const {
    ErrorCode ignored;
    return acceptor_.local_endpoint(ignored).port();
}

void Reception::Start(Accepted accepted) {
    accepted_ = std::move(accepted);
    Accept();
}

void Reception::Close() {
    ErrorCode ignored;
    acceptor_.close(ignored);
}

void Reception::Accept() {
    acceptor_.async_accept([this](ErrorCode ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (OutOfDescriptors(ec))
            return PauseAccepting(ec);
        acceptPauseLength_ = {};
        if (!ec) {
            // The page's messages and the vibrations are small writes: Nagle's rule would hold
            // a vibration until the page acknowledged the one before.
            ErrorCode ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            accepted_(std::move(socket));
        }
        Accept();
    });
}

// Accepting again at once would fail again at once: first close a connection that has not shown
// the code, which frees a descriptor; when there is none, wait, longer each time.
void Reception::PauseAccepting(const ErrorCode& ec) {
    const Clock::time_point now = Clock::now();
    if (lastStarvationLog_ == Clock::time_point::min() ||
        now - lastStarvationLog_ >= kStarvationLogPeriod) {
        lastStarvationLog_ = now;
        log_("cannot accept connections (" + ec.message() +
             "); closing those without the code, then idle ones, and waiting");
    }
    if (waiting_.CloseOne(now) || (served_ != nullptr && served_->CloseOne(now)))
        return Accept();
    acceptPauseLength_ =
        acceptPauseLength_ == Clock::duration::zero()
            ? Clock::duration(kFirstAcceptPause)
            : std::min<Clock::duration>(acceptPauseLength_ * 2, kLongestAcceptPause);
    acceptPause_.expires_after(acceptPauseLength_);
    acceptPause_.async_wait([this](ErrorCode waited) {
        if (!waited && acceptor_.is_open())
            Accept();
    });
}

CodeVerdict Reception::CheckCode(const tcp::endpoint& from, std::string_view offered,
                                 std::string_view offeredToken, bool mint, std::string& token,
                                 Clock::duration& wait) {
    // A paired page's code is looked at at once, without drawing on the guesses: its address
    // (which a reload asks for) still holds the code, and one without is not the page's.
    if (tokens_.Holds(offeredToken))
        return CodeMatches(offered, code_) ? CodeVerdict::kRight : CodeVerdict::kWrong;
    if (offered.empty())
        return CodeVerdict::kWrong;
    const std::string address = Describe(from);
    const Clock::time_point now = Clock::now();
    wait = guesses_.Wait(address, now);
    if (wait > Clock::duration::zero())
        return CodeVerdict::kWait;
    if (!CodeMatches(offered, code_)) {
        guesses_.Wrong(address, now);
        return CodeVerdict::kWrong;
    }
    guesses_.Right(address);
    if (mint) {
        token = NewPairingToken();
        std::string why;
        if (!token.empty() && !tokens_.Add(token, why))
            log_("cannot keep a paired page's token (" + why + "): it holds until the host stops");
    }
    return CodeVerdict::kRight;
}

void Reception::ForgetTokens() {
    std::string why;
    if (!tokens_.Forget(why))
        log_("cannot forget the paired pages' tokens in the folder (" + why + ")");
}

void Reception::Refuse(const tcp::endpoint& from, const std::string& why) {
    const std::string line = refusals_.Refused(Describe(from), why);
    if (!line.empty())
        log_(line);
    if (!refusalPeriodRunning_)
        EndRefusalPeriodLater();
}

void Reception::EndRefusalPeriodLater() {
    refusalPeriodRunning_ = true;
    refusalPeriod_.expires_after(kRefusalPeriod);
    refusalPeriod_.async_wait([this](ErrorCode ec) {
        if (ec)
            return;
        for (const std::string& line : refusals_.EndPeriod(DescribeSeconds(kRefusalPeriod)))
            log_(line);
        refusalPeriodRunning_ = false;
        if (!refusals_.Quiet())
            EndRefusalPeriodLater();
    });
}

}  // namespace bowpad::phone
