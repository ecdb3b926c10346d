// Any text a host may return for the five settings, through ReadSettings and through a whole
// start-up and shutdown on the fuzzers' FIFO library. The input holds the five values in the
// order the module reads them (see ReadWideText); a value the input does not reach is not
// configured. The results are compared with the conversion the host's values are meant to get.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>

#include "bowpad/module_api.h"
#include "module/module_state.h"
#include "module/settings.h"
#include "support/fuzz_env.h"
#include "support/fuzz_fifo.h"

using bowpad::gModule;

namespace {

const wchar_t* const kKeys[] = {L"FifoSvrName", L"GridSizeX", L"GridSizeY", L"AngleTransformType",
                                L"ReduceRate"};
constexpr int kKeyCount = 5;
constexpr size_t kLongestValue = 2000;
constexpr int32_t kZeroGridSize = 30;

fuzzsupport::FuzzHost gHost;

struct Values {
    std::wstring serverName;
    int32_t gridSizeX = 60;
    int32_t gridSizeY = 60;
    int32_t angleTransformType = 1;
    int32_t reduceRate = 5;
};

Values Current() {
    Values v;
    v.serverName = gModule.fifoServerName;
    v.gridSizeX = gModule.gridSizeX;
    v.gridSizeY = gModule.gridSizeY;
    v.angleTransformType = gModule.angleTransformType;
    v.reduceRate = gModule.reduceRate;
    return v;
}

// Back to the values a freshly loaded module has.
void RestoreDefaults() {
    gModule.fifoServerName[0] = L'\0';
    gModule.gridSizeX = 60;
    gModule.gridSizeY = 60;
    gModule.angleTransformType = 1;
    gModule.reduceRate = 5;
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// The decimal conversion of the text up to its first zero: blanks, a sign, digits; saturated
// to 32 bits. False where a character beyond ASCII decides, which the C library's classification
// may read either way.
bool ExpectInteger(const std::wstring& value, int32_t& out) {
    const wchar_t* text = value.c_str();
    size_t i = 0;
    while (IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (static_cast<uint32_t>(text[i]) >= 0x80)
        return false;
    if (text[i] == L'+' || text[i] == L'-')
        negative = text[i++] == L'-';
    if (static_cast<uint32_t>(text[i]) >= 0x80)
        return false;
    long long magnitude = 0;
    for (; text[i] >= L'0' && text[i] <= L'9'; ++i) {
        if (magnitude <= INT32_MAX)
            magnitude = magnitude * 10 + (text[i] - L'0');
    }
    long long result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX)
        result = INT32_MAX;
    if (result < INT32_MIN)
        result = INT32_MIN;
    out = static_cast<int32_t>(result);
    return true;
}

void CheckInteger(const std::wstring* value, int32_t usual, bool zeroIsSmallGrid, int32_t got) {
    if (value == nullptr || value->empty()) {
        FUZZ_CHECK(got == usual);
        return;
    }
    int32_t expected = 0;
    if (!ExpectInteger(*value, expected))
        return;
    if (zeroIsSmallGrid && expected == 0)
        expected = kZeroGridSize;
    FUZZ_CHECK(got == expected);
}

void Check(const std::wstring* const (&values)[kKeyCount], const Values& got) {
    const std::wstring* name = values[0];
    if (name == nullptr || name->empty()) {
        FUZZ_CHECK(got.serverName == bowpad::kDefaultChannelName);
    } else {
        std::wstring text = name->c_str();
        FUZZ_CHECK(got.serverName == text.substr(0, bowpad::kServerNameChars - 1));
    }
    CheckInteger(values[1], 60, true, got.gridSizeX);
    CheckInteger(values[2], 60, true, got.gridSizeY);
    CheckInteger(values[3], 1, false, got.angleTransformType);
    CheckInteger(values[4], 5, false, got.reduceRate);
}

void CheckKeysRead(size_t times) {
    FUZZ_CHECK(gHost.keysRead.size() == kKeyCount * times);
    for (size_t i = 0; i < gHost.keysRead.size(); ++i) {
        FUZZ_CHECK(gHost.keysRead[i] == kKeys[i % kKeyCount]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::QuietConsole();
    Mod_SetDataInfo(fuzzsupport::FifoDirectory());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::ByteReader in(data, size);
    gHost.Clear();
    fuzzfifo::Reset();
    const std::wstring* values[kKeyCount] = {};
    std::wstring text;
    for (int k = 0; k < kKeyCount && fuzzsupport::ReadWideText(in, text, kLongestValue); ++k) {
        gHost.settings.emplace_back(kKeys[k], text);
    }
    for (int k = 0; k < static_cast<int>(gHost.settings.size()); ++k) {
        values[k] = &gHost.settings[k].second;
    }

    RestoreDefaults();
    bowpad::ReadSettings(gHost, gModule);
    const Values read = Current();
    Check(values, read);
    CheckKeysRead(1);

    // A whole start and stop reads the same values and opens the channel under that name.
    RestoreDefaults();
    FUZZ_CHECK(Mod_Init_V3(&gHost) == 0);
    const Values started = Current();
    FUZZ_CHECK(started.serverName == read.serverName && started.gridSizeX == read.gridSizeX &&
               started.gridSizeY == read.gridSizeY &&
               started.angleTransformType == read.angleTransformType &&
               started.reduceRate == read.reduceRate);
    FUZZ_CHECK(gHost.registrations == 1);
    CheckKeysRead(2);
    FUZZ_CHECK(fuzzfifo::GetCounters().svrStartCalls == 1);
    FUZZ_CHECK(!fuzzfifo::ServerNameCut() && read.serverName == fuzzfifo::ServerName());
    Mod_Exit();
    FUZZ_CHECK(fuzzfifo::GetCounters().stopCalls == 1);
    FUZZ_CHECK(gModule.controller == nullptr && gModule.gameChannel == nullptr);
    return 0;
}
