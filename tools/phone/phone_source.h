// A phone's browser as a live input source for a host.
//
// The source serves one small page and a WebSocket endpoint. A phone that opens the page (the
// address and a QR code of it are printed at start) streams its accelerometer and touches; the
// source hands them to an InputSink on its own thread, exactly as a trace replay would, and
// reports the phone going away as the disconnect device event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phone/page/protocol_numbers.h"

namespace bowpad::phone {

class PhoneServer;  // phone_server.h

// How long the server waits on a peer. Tests shorten them.
struct PhoneTimings {
    std::chrono::milliseconds silenceLimit{kSilenceLimitMs};  // a paired phone this quiet is gone
    // From the accept to a request with the pairing code: a phone on the local network needs a
    // fraction of it, and a stranger's idle socket is gone three times sooner than a request's.
    std::chrono::milliseconds codeTimeout{5000};
    std::chrono::milliseconds requestTimeout{
        15000};  // for each request, and the socket's handshake
    // After a response that ends a connection, what the peer still sends is read and dropped for
    // this long: closing with unread data resets the connection, and the peer may lose the
    // response.
    std::chrono::milliseconds linger{2000};
    // Between one request and the next on a connection that showed the code: a page asks again
    // at once, and an idle connection holds a descriptor.
    std::chrono::milliseconds keepAliveIdle{5000};
};

struct PhoneOptions {
    // Listening address; empty: every interface, or 127.0.0.1 with insecureLocalhost. Plain HTTP
    // is served on 127.0.0.1 and ::1 without asking; everywhere else HTTPS.
    std::string bind;
    uint16_t port = 8443;  // 0: any free port (the printed address names it)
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
    PhoneTimings timings;
};

// One touch as the page reports it: phase 0 down, 1 move, 3 up; count is the number of fingers
// on the screen; time in seconds; x, y in CSS pixels of the page.
struct PhoneTouch {
    int phase = 0;
    int count = 0;
    double time = 0;
    int x = 0;
    int y = 0;
};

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

// The device event of a phone that went away (page closed, network lost, silent for too long).
constexpr uint16_t kDisconnectEvent = 2;

// Receives the source's own account (address, QR code lines, phone connected or gone, refusals),
// one line at a time, on any of the source's threads.
using LogLine = std::function<void(const std::string& line)>;

class PhoneSource {
  public:
    // Without a log, lines go to standard output after "phone: ".
    PhoneSource(const PhoneOptions& options, InputSink& sink, LogLine log = nullptr);
    ~PhoneSource();
    PhoneSource(const PhoneSource&) = delete;
    PhoneSource& operator=(const PhoneSource&) = delete;

    // Takes the kept pairing code, binds, prepares the certificate, and prints the address, the
    // pairing code and the QR code.
    // On failure returns false with a one-line reason.
    bool Start(std::string& error);
    // The page's address with the pairing code in it, as printed; empty before Start.
    std::string PageAddress() const;
    // Serves until Stop. Call after a successful Start.
    void Run();
    // Both may be called from any thread.
    void Stop();
    void Vibrate();  // asks the connected phone, if any, to vibrate
    // Prints the address and its QR code again, unless a phone is connected (the player asked).
    void ShowAddress();
    // Forgets every phone that paired: a new pairing code, kept, and no page's token lets it in
    // any more; a connected phone is let go. Then the new address is printed.
    void ForgetPhones();
    // The game's scene, for the page to show; a phone that connects later is told it too.
    void SetScene(const std::string& scene);
    // Whether the game is on the module's channel, for the page to say.
    void SetGamePresent(bool present);
    // In place of Stop at the session's end: the page is told why ("game": the game closed the
    // session; "host": the host was stopped) before its socket closes, then the server stops.
    void End(const std::string& why);

  private:
    std::unique_ptr<PhoneServer> server_;
};

}  // namespace bowpad::phone
