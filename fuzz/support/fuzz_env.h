// What every fuzzer of the module shares: a host, the FIFO channel on the fuzzers' library, a
// silent mouse, the reset of the module-wide input state between inputs, and the check that
// turns a broken expectation into a crash libFuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bowpad/module_api.h"
#include "loader/host_base.h"
#include "support/byte_reader.h"

namespace bowpad {
class GameChannel;
}

namespace fuzzsupport {

// Prints what was expected and aborts, so that the input is kept as a crash.
[[noreturn]] void Fail(const char* file, int line, const char* what);
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::fuzzsupport::Fail(__FILE__, __LINE__, #condition))

// Standard output goes to /dev/null (every message read and sent prints a line) unless
// BOWPAD_FUZZ_VERBOSE is set.
void QuietConsole();

// The folder holding the fuzzers' FifoInt.dll, for Mod_SetDataInfo.
const wchar_t* FifoDirectory();

// A channel opened on the fuzzers' FIFO library; the process keeps it.
bowpad::GameChannel* OpenChannel();

class FuzzHost final : public bowpad::loader::HostBase {
  public:
    // The values GetSetting returns, by key; an unknown key gets an empty string.
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    std::vector<std::wstring> keysRead;
    int registrations = 0;
    int vibrations = 0;
    int commands = 0;
    bool commandsWellFormed = true;  // every HostCommand was (0, "CloseGame")

    int RegisterCallbacks(const bowpad::CallbackTable* table) override;
    int Vibrate() override {
        ++vibrations;
        return 0;
    }
    std::wstring GetSetting(const wchar_t* key) override;
    int HostCommand(int command, const wchar_t* text) override;

    void Clear();
};

// The menu's mouse output, counted instead of sent; the click's pause is skipped.
struct MouseCounts {
    int moves = 0;
    int downs = 0;
    int ups = 0;
};
MouseCounts& Mouse();
void SilenceMouse();

// Empties the four queues and puts the filter, the shake detector, the touch state and the
// device flag back as they are when the module is loaded (filter factor as after start-up).
void ResetInputState();

// Decodes a run of wide text from the input, up to a 0x0A byte or the end:
//   0x00-0x7F, 0x80-0xEF  that character (0x00 is an embedded zero)
//   0xF0 b0 b1 b2 b3      one raw 32-bit code unit, any value
//   0xF1 c n0 n1          character c repeated n times (little-endian count)
//   other 0xF2-0xFF       that character
// Returns false when the input had nothing left.
bool ReadWideText(ByteReader& reader, std::wstring& text, size_t maxLength);

}  // namespace fuzzsupport
