// A complete bowpad host in one file, built against an installed bowpad package only.
//
// It starts the module with its settings and user details, then plays one shot with the
// game: raise the bow, touch to fetch an arrow, let go to shoot. The game paces it through the
// host's own slots: each "Vibration" it sends reaches Vibrate() and lets the next step begin, and
// its "CloseGame" reaches HostCommand() and ends the session.
//
//   example-host DATA_DIR [CHANNEL]
//     DATA_DIR  the module's data directory: it loads DATA_DIR/FifoInt.dll to reach the game
//     CHANNEL   the channel the game connects to (the module's FifoSvrName setting)
#include <bowpad/module_api.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr auto kCueTimeout = std::chrono::seconds(30);
constexpr auto kSampleInterval = std::chrono::milliseconds(20);  // a phone's 50 Hz

// The host object. The module calls its slots from its worker thread, so they only record what
// happened; main() acts on it.
class ExampleHost final : public bowpad::HostInterface {
  public:
    explicit ExampleHost(std::wstring channel) : channel_(std::move(channel)) {}

    int RegisterCallbacks(const bowpad::CallbackTable* table) override {
        callbacks = *table;  // the table lives only for this call
        return 0;
    }
    int Vibrate() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++cues_;
        changed_.notify_all();
        return 0;
    }
    std::wstring GetSetting(const wchar_t* key) override {
        // Empty means "not configured": the module then uses its default.
        return std::wstring(key) == L"FifoSvrName" ? channel_ : std::wstring();
    }
    int HostCommand(int, const wchar_t* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = closed_ || std::wstring(text) == L"CloseGame";
        changed_.notify_all();
        return 0;
    }
    // Slots the module never calls.
    int Reserved0() override { return 0; }
    int Reserved3() override { return 0; }
    int Reserved4() override { return 0; }
    int Reserved5() override { return 0; }
    int Reserved6() override { return 0; }
    int Reserved7() override { return 0; }
    int Reserved8() override { return 0; }
    int Reserved10() override { return 0; }

    // Waits until the game has asked for the count-th vibration.
    bool WaitForCue(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kCueTimeout, [&] { return cues_ >= count; });
    }
    bool WaitForClose() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kCueTimeout, [&] { return closed_; });
    }

    bowpad::CallbackTable callbacks{};

  private:
    std::wstring channel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int cues_ = 0;
    bool closed_ = false;
};

// The phone held still in one pose, in g, for a number of samples.
void Hold(const ExampleHost& host, double x, double y, double z, int samples) {
    for (int i = 0; i < samples; ++i) {
        host.callbacks.onAccelerometer(x, y, z);
        std::this_thread::sleep_for(kSampleInterval);
    }
}

void Touch(const ExampleHost& host, uint8_t phase, double time) {
    bowpad::HostTouch touch{};
    touch.time = time;
    touch.x = 160;
    touch.y = 240;
    touch.phase = phase;  // 0 down, 1 move, 3 up
    touch.count = 1;
    host.callbacks.onTouch(0, &touch);
}

int Fail(const char* what) {
    std::fprintf(stderr, "example-host: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3)
        return Fail("usage: example-host DATA_DIR [CHANNEL]");
    const std::filesystem::path dataDir = argv[1];
    const std::wstring channel = argc == 3 ? std::filesystem::path(argv[2]).wstring() : L"";

    bowpad::InterfaceVersion version{};
    if (Mod_GetVersion(&version) != 0 || version.major != 3)
        return Fail("this module has another interface version");

    // The module is silent when it cannot load FifoInt.dll, and the game then hears nothing: say
    // so.
    const bool haveFifo = std::filesystem::is_regular_file(dataDir / "FifoInt.dll");
    if (!haveFifo) {
        std::fprintf(stderr, "example-host: no FifoInt.dll in %s: the module runs without a game\n",
                     dataDir.string().c_str());
    }
    Mod_SetDataInfo(dataDir.wstring().c_str());  // before Mod_Init_V3, which loads FifoInt.dll
    Mod_SetUserInfo(L"Example Player", L"not-shown", L"7", nullptr, nullptr);

    ExampleHost host(channel);
    Mod_Init_V3(&host);  // registers the callbacks, reads the settings, opens the channel

    const char* missed = nullptr;
    if (!haveFifo) {
        missed = "no game to play with";
    } else if (!host.WaitForCue(1)) {
        missed = "the game did not come";
    } else {
        Hold(host, 0.0, -1.0, 0.0, 25);   // the bow hanging at the side
        Hold(host, 0.0, 0.26, 0.97, 25);  // raised at the target: Act:Lift
        if (!host.WaitForCue(2)) {
            missed = "the game did not answer the raised bow";
        } else {
            Touch(host, 0, 1.0);  // finger down in the Lift scene: Act:FetchArrow
            if (!host.WaitForCue(3)) {
                missed = "the game did not take the arrow";
            } else {
                Touch(host, 3, 2.0);  // let go in the Target scene: Act:Shoot
                if (!host.WaitForClose())
                    missed = "the game did not close";
            }
        }
    }
    Mod_Exit();  // the host stops delivering input first
    if (missed != nullptr)
        return Fail(missed);
    std::printf("example-host: one shot played\n");
    return 0;
}
