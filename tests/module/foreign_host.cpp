// Built with -fno-rtti: the host's table of virtual functions carries no type information, and
// the class it declares is not the module's own.
#include "module/foreign_host.h"

#include <mutex>
#include <utility>

namespace foreignhost {

// The module's callback table and host interface, as this host declares them for itself.
struct CallbackTable {
    uint16_t major;
    uint16_t minor;
    int (*onAccelerometer)(double x, double y, double z);
    int (*onKeyMap)(uint16_t key, uint16_t state);
    int (*onTouch)(uint32_t unused, const void* touch);
    int (*onEvent)(uint16_t type, int32_t value);
    uint32_t reserved;
};

// Only the slots the module calls are for the host to fill; the others answer 0.
class Host {
  public:
    virtual int Unused0() { return 0; }
    virtual int Register(const CallbackTable* table) = 0;
    virtual int Buzz() = 0;
    virtual int Unused3() { return 0; }
    virtual int Unused4() { return 0; }
    virtual int Unused5() { return 0; }
    virtual int Unused6() { return 0; }
    virtual int Unused7() { return 0; }
    virtual int Unused8() { return 0; }
    virtual std::wstring Setting(const wchar_t* key) = 0;
    virtual int Unused10() { return 0; }
    virtual int Command(int command, const wchar_t* text) = 0;

  protected:
    ~Host() = default;
};

namespace {

// The worker calls Buzz and Command while the test reads what was recorded.
class RecordingHost final : public Host {
  public:
    explicit RecordingHost(std::wstring serverName) : serverName_(std::move(serverName)) {}

    int Register(const CallbackTable* table) override {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.registrations++;
        calls_.major = table->major;
        calls_.minor = table->minor;
        calls_.allCallbacks = table->onAccelerometer != nullptr && table->onKeyMap != nullptr &&
                              table->onTouch != nullptr && table->onEvent != nullptr;
        return 0;
    }
    int Buzz() override {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.vibrations++;
        return 0;
    }
    std::wstring Setting(const wchar_t* key) override {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.settingsRead.push_back(key);
        return std::wstring(key) == L"FifoSvrName" ? serverName_ : std::wstring();
    }
    int Command(int command, const wchar_t* text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.commands.push_back(std::to_wstring(command) + L" " + text);
        return 0;
    }

    Calls Recorded() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

  private:
    const std::wstring serverName_;
    std::mutex mutex_;
    Calls calls_;
};

}  // namespace

Host* MakeHost(const std::wstring& serverName) {
    return new RecordingHost(serverName);
}

void DestroyHost(Host* host) {
    delete static_cast<RecordingHost*>(host);
}

Calls Recorded(Host* host) {
    return static_cast<RecordingHost*>(host)->Recorded();
}

}  // namespace foreignhost
