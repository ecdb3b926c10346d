// The host-facing interface of the bowpad controller module (docs/integrating.md says more).
//
// Call order: Mod_GetVersion (any time); Mod_SetDataInfo before Mod_Init_V3, which loads
// FifoInt.dll from that directory; Mod_SetUserInfo (any time); Mod_Init_V3 with the host object;
// phone input through the four callbacks; the host stops its input, then Mod_Exit, which waits
// for the module's worker thread to end. Mod_Init_V3 may follow again; unload only after Mod_Exit.
//
// Threads: Mod_Init_V3 and Mod_Exit on one host thread. Mod_OnAcclermeter from one thread at a
// time (it runs the motion filter on the caller's thread); the other three callbacks from any
// threads. None of them waits for the worker. The module calls Vibrate and HostCommand on its
// worker thread (never call Mod_Exit from there), RegisterCallbacks and GetSetting on the thread
// of Mod_Init_V3.
//
// FifoInt.dll, the game link, is loaded from exactly <data directory>/FifoInt.dll at every
// Mod_Init_V3. When it is missing the module says nothing and runs without a game, so a host
// should check for it and warn. The game loads the same library and connects as the client with
// FifoClnStart to the module's FifoSvrName (fifo_api.h).
//
// Toolchain: host and module must be built with the same compiler and standard library (MinGW-w64
// i686 GCC with libstdc++ for bowpad.dll, the system g++ on Linux): GetSetting returns a
// std::wstring by value, and the module calls the host object with the compiler's member calling
// convention (thiscall on 32-bit Windows). The exports are extern "C", cdecl, undecorated.
//
// Console: the module prints one UTF-8 line per event to standard output: every command sent to
// the game ("Act:Lift", "Angle:X:Y", "Send DevStat:1", "Send DeviceType:Phone", "Shake:N", ...),
// "ReadFromClient:MESSAGE" for every message read, and the Mod_SetUserInfo lines ("Mod_SetUserInfo
// Called", "User:", "GameID:", "Mac:", "Param:"); never the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#if defined(BOWPAD_BUILDING_MODULE)
#define BOWPAD_EXPORT __declspec(dllexport)
#else
#define BOWPAD_EXPORT
#endif
#else
#define BOWPAD_EXPORT __attribute__((visibility("default")))
#endif

namespace bowpad {

// Version of the module interface: 3.0.
struct InterfaceVersion {
    uint16_t major;
    uint16_t minor;
};
static_assert(sizeof(InterfaceVersion) == 4, "two consecutive 16-bit fields");

using AccelerometerCallback = int (*)(double x, double y, double z);
using KeyMapCallback = int (*)(uint16_t key, uint16_t state);
struct HostTouch;
using TouchCallback = int (*)(uint32_t unused, const HostTouch* touch);
using EventCallback = int (*)(uint16_t type, int32_t value);

// Handed to HostInterface::RegisterCallbacks; the host copies what it needs during that call.
struct CallbackTable {
    uint16_t major;
    uint16_t minor;
    AccelerometerCallback onAccelerometer;
    KeyMapCallback onKeyMap;
    TouchCallback onTouch;
    EventCallback onEvent;
    uint32_t reserved;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(CallbackTable) == 24, "CallbackTable is 24 bytes in the 32-bit build");
static_assert(offsetof(CallbackTable, minor) == 2, "minor at 2");
static_assert(offsetof(CallbackTable, onAccelerometer) == 4, "accelerometer callback at 4");
static_assert(offsetof(CallbackTable, onKeyMap) == 8, "key-map callback at 8");
static_assert(offsetof(CallbackTable, onTouch) == 12, "touch callback at 12");
static_assert(offsetof(CallbackTable, onEvent) == 16, "event callback at 16");
static_assert(offsetof(CallbackTable, reserved) == 20, "reserved at 20");
#elif defined(__x86_64__)
static_assert(sizeof(CallbackTable) == 48, "natural alignment on x86-64");
static_assert(offsetof(CallbackTable, onAccelerometer) == 8, "accelerometer callback at 8");
static_assert(offsetof(CallbackTable, onKeyMap) == 16, "key-map callback at 16");
static_assert(offsetof(CallbackTable, onTouch) == 24, "touch callback at 24");
static_assert(offsetof(CallbackTable, onEvent) == 32, "event callback at 32");
static_assert(offsetof(CallbackTable, reserved) == 40, "reserved at 40");
#endif

// The host's touch record. Packed: the time stamp sits at byte 4 on every target. The module
// reads its fields by byte offset, never through a misaligned double.
#pragma pack(push, 1)
struct HostTouch {
    uint32_t reserved;  // never read by the module
    double time;
    uint16_t x;
    uint16_t y;
    uint8_t phase;
    uint8_t count;
};
#pragma pack(pop)
static_assert(offsetof(HostTouch, time) == 4, "time stamp at 4");
static_assert(offsetof(HostTouch, x) == 12, "x at 12");
static_assert(offsetof(HostTouch, y) == 14, "y at 14");
static_assert(offsetof(HostTouch, phase) == 16, "phase at 16");
static_assert(offsetof(HostTouch, count) == 17, "count at 17");
static_assert(sizeof(HostTouch) == 18, "no padding");

// The words of the callbacks, named once here for the module, its hosts, the phone's page (which
// its embedding step writes them into, so keep each of the form "constexpr type kName = number;")
// and the tests.
// HostTouch::phase; 2 is never sent.
constexpr uint8_t kTouchDown = 0;
constexpr uint8_t kTouchMove = 1;
constexpr uint8_t kTouchUp = 3;
// Mod_OnKeyMap's key of the phone's Back: a state other than 0 presses it.
constexpr uint16_t kBackKey = 0;
// Mod_OnEvent's types: the phone went away; the gestures reset (for a value of
// kResetValueLimit or less).
constexpr uint16_t kEventDisconnect = 2;
constexpr uint16_t kEventReset = 3;
constexpr int32_t kResetValueLimit = 1;
// FifoSvrName when the host's settings name none.
constexpr const wchar_t* kDefaultChannelName = L"Velk_Quorbel";

// The host's object. Its table of virtual functions has exactly twelve slots, in this order.
// The reserved slots are never called by the module. There is deliberately no virtual
// destructor: it would take two slots and shift every slot after it. It must outlive Mod_Exit.
// Results of the host's functions are ignored.
class HostInterface {
  public:
    virtual int Reserved0() = 0;  // slot 0
    // Once, in Mod_Init_V3: copy the callbacks; the table lives only during this call.
    virtual int RegisterCallbacks(const CallbackTable* table) = 0;  // slot 1
    // The game sent "Vibration": vibrate the phone. No arguments.
    virtual int Vibrate() = 0;    // slot 2
    virtual int Reserved3() = 0;  // slot 3
    virtual int Reserved4() = 0;  // slot 4
    virtual int Reserved5() = 0;  // slot 5
    virtual int Reserved6() = 0;  // slot 6
    virtual int Reserved7() = 0;  // slot 7
    virtual int Reserved8() = 0;  // slot 8
    // Five times in Mod_Init_V3; an empty string means "not configured" and the default applies:
    //   FifoSvrName         the channel's name, for the game to connect to  (kDefaultChannelName)
    //   GridSizeX, GridSizeY  aim scale: Angle X within +-500 * (size + 1); 0 gives 30  (60, 60)
    //   AngleTransformType  1 linear and clamped at 45 degrees, else diagonal  (1)
    //   ReduceRate          samples skipped between two aim reports  (5)
    // Numbers are read as decimal integers, like wcstol.
    virtual std::wstring GetSetting(const wchar_t* key) = 0;  // slot 9
    virtual int Reserved10() = 0;                             // slot 10
    // The game sent "CloseGame": command 0, text L"CloseGame". End the session on a thread of
    // the host's own.
    virtual int HostCommand(int command, const wchar_t* text) = 0;  // slot 11

  protected:
    ~HostInterface() = default;  // the module never deletes the host
};

}  // namespace bowpad

extern "C" {
// Writes the interface version, 3.0, and returns 0 (the release's own version is apart).
BOWPAD_EXPORT int Mod_GetVersion(bowpad::InterfaceVersion* version);
// The data directory, up to 287 characters: Mod_Init_V3 loads <dataDirectory>/FifoInt.dll.
BOWPAD_EXPORT void Mod_SetDataInfo(const wchar_t* dataDirectory);
// The user's details, for the game; a null argument changes nothing. Longer text than 99, 99,
// 9, 49 and 299 characters is cut.
BOWPAD_EXPORT void Mod_SetUserInfo(const wchar_t* user, const wchar_t* password,
                                   const wchar_t* gameId, const wchar_t* mac, const wchar_t* param);
// Starts the module: 3 for a null host, else 0 (also when FifoInt.dll cannot be loaded).
BOWPAD_EXPORT int Mod_Init_V3(bowpad::HostInterface* host);
BOWPAD_EXPORT void Mod_Exit();
// The callbacks: each queues its input (100 records per queue, the oldest dropped) and returns.
// Acceleration in g on the screen's portrait axes (x right, y up, z out of the screen); returns 1.
BOWPAD_EXPORT int Mod_OnAcclermeter(double x, double y, double z);
// kBackKey with a state other than 0 is the back key; returns 1.
BOWPAD_EXPORT int Mod_OnKeyMap(uint16_t key, uint16_t state);
// Phases kTouchDown, kTouchMove, kTouchUp; the first argument is not read; returns 1.
BOWPAD_EXPORT int Mod_OnTouch(uint32_t unused, const bowpad::HostTouch* touch);
// kEventDisconnect: the phone disconnected; kEventReset with a value of kResetValueLimit or less
// resets the gestures. Returns the type.
BOWPAD_EXPORT int Mod_OnEvent(uint16_t type, int32_t value);
}

// Signatures of the exports, for hosts that look them up by name.
namespace bowpad {
using GetVersionFn = int (*)(InterfaceVersion*);
using SetDataInfoFn = void (*)(const wchar_t*);
using SetUserInfoFn = void (*)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                               const wchar_t*);
using InitFn = int (*)(HostInterface*);
using ExitFn = void (*)();
}  // namespace bowpad
