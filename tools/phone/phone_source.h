// A phone's browser as a live input source for a host.
//
// The source serves one small page and a WebSocket endpoint. A phone that opens the page (the
// address and a QR code of it are printed at start) streams its accelerometer and touches; the
// source hands them to an InputSink on its own thread, exactly as a trace replay would, and
// reports the phone going away (page closed, network lost, silent for too long) as the device
// event kEventDisconnect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/touch.h"
#include "phone/page/protocol_numbers.h"

namespace bowpad::phone {

class PhoneServer;  // phone_server.h

// A paired phone this quiet is gone: a few of the page's alive messages may be late or lost.
constexpr int kSilenceLimitMs = 2000;
static_assert(kSilenceLimitMs >= 4 * kAliveMs, "the page says it is alive well inside the limit");

// How long the server waits on a peer. Tests shorten them.
struct PhoneTimings {
    std::chrono::milliseconds silenceLimit{kSilenceLimitMs};
    // From the accept to a request with the pairing code: a phone on the local network needs a
    // fraction of it, and a stranger's idle socket is gone three times sooner than a request's.
    std::chrono::milliseconds codeTimeout{5000};
    std::chrono::milliseconds requestTimeout{
        15000};  // for each request, and the socket's handshake
    // After a response that ends a connection, what the peer still sends is read and dropped for
    // this long: closing with unread data resets the connection, and the peer may lose the
    // response.
    std::chrono::milliseconds linger{2000};
    // How often this machine's addresses are looked at while the host runs.
    std::chrono::milliseconds networkCheck{30000};
    // Between one request and the next on a connection that showed the code: a page asks again
    // at once, and an idle connection holds a descriptor.
    std::chrono::milliseconds keepAliveIdle{5000};
};

// What the page is reached at and whether a phone is on it, for a host that draws a screen of its
// own in place of the source's lines about the address.
struct PageView {
    std::string address;  // with the pairing code in it
    std::string code;
    bool ownAuthority = false;  // HTTPS from this machine's own authority: a phone warns once
    bool loopback = false;      // an address of this machine alone, for a browser on it
    bool phoneConnected = false;
};
using PageWatcher = std::function<void(const PageView& view)>;

struct PhoneOptions {
    // Listening address; empty: every interface, or 127.0.0.1 with insecureLocalhost. Plain HTTP
    // is served on 127.0.0.1 and ::1 without asking; everywhere else HTTPS.
    std::string bind;
    uint16_t port = 8443;  // 0: any free port (the printed address names it)
    // port is the default, not the player's choice: the port kept from an earlier start goes
    // first, and one that another program holds gives way to a free one, kept for the next start.
    bool defaultPort = false;
    std::string host;      // host name or address to print; empty: this machine's own
    std::string certFile;  // both given: serve HTTPS with them instead of our own
    std::string keyFile;
    bool insecureLocalhost = false;  // plain HTTP; only with a loopback bind address
    std::string configDirectory;     // empty: $XDG_CONFIG_HOME/bowpad or ~/.config/bowpad
    bool newCode = false;            // a new pairing code instead of the one kept there
    // This machine's addresses as the certificate and the printed address take them; empty: the
    // OS's. Tests give their own, to change them between two starts.
    std::vector<std::string> localAddresses;
    bool colourQr = false;  // the lines go to a terminal: the QR code brings its colours
    // Set: told the page's view at the start and at every change, on the source's threads; the
    // log then names the address once, without its QR code and the words on trust.
    PageWatcher pageWatcher;
    PhoneTimings timings;
};

// One touch as the page reports it, x and y in CSS pixels of the page; the trace's record too.
using PhoneTouch = tools::Touch;

// The options' own rules, before anything is opened: --cert and --key together, a listening
// address that is an IP address, plain HTTP on a loopback one alone. False with the reason.
bool CheckPhoneOptions(const PhoneOptions& options, std::string& error);

// Receives the phone's input, on the source's thread. Acceleration is in g, in the axes of the
// trace format.
class InputSink {
  public:
    virtual void OnAccel(double x, double y, double z) = 0;
    virtual void OnTouch(const PhoneTouch& touch) = 0;
    virtual void OnKey(uint16_t code, uint16_t state) = 0;
    virtual void OnEvent(uint16_t type, int32_t value) = 0;

  protected:
    ~InputSink() = default;
};

// Receives the source's own account (address, QR code lines, phone connected or gone, refusals),
// one line at a time, on any of the source's threads.
using LogLine = std::function<void(const std::string& line)>;

class PhoneSource {
  public:
    // Without a log, lines go to standard output after "phone: ".
    PhoneSource(const PhoneOptions& options, InputSink& sink, LogLine log = nullptr);
    // Closes every connection; neither the sink nor the log hears from the source any more once
    // Run has returned.
    ~PhoneSource();
    PhoneSource(const PhoneSource&) = delete;
    PhoneSource& operator=(const PhoneSource&) = delete;

    // Takes the kept pairing code, binds, prepares the certificate, and prints the address, the
    // pairing code and the QR code.
    // On failure returns false with a one-line reason.
    bool Start(std::string& error);
    // The page's address with the pairing code in it, as printed; empty before Start.
    std::string PageAddress() const;
    // Serves until Stop or End. Call after a successful Start.
    void Run();
    // The six below may be called from any thread: they post to the server's.
    void Stop();
    void Vibrate();         // asks the connected phone, if any, to vibrate
    void Shake(int level);  // tells the connected phone, if any, of a shake the game heard of
    // Prints the address and its QR code again, unless a phone is connected (the player asked).
    void ShowAddress();
    // Forgets every phone that paired: a new pairing code, kept, and no page's token lets it in
    // any more; a connected phone is let go. Then the new address is printed.
    void ForgetPhones();
    // The game's scene, for the page to show; a phone that connects later is told it too.
    void SetScene(const std::string& scene);
    // Whether the game is on the module's channel, for the page to say.
    void SetGamePresent(bool present);
    // The game closed its round ("CloseGame"): the page says so and waits for the next game.
    void SetGameOver();
    // This machine's addresses from now on, in place of the OS's: a seam for tests of a machine
    // that moves to another network while the host runs (followed at timings.networkCheck).
    void SetLocalAddresses(std::vector<std::string> addresses);
    // In place of Stop at the session's end: the page is told why ("game": the game closed the
    // session; "host": the host was stopped) before its socket closes, then the server stops.
    void End(const std::string& why);

  private:
    std::unique_ptr<PhoneServer> server_;
};

}  // namespace bowpad::phone
