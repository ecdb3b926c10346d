#include "module/settings.h"

#include <wchar.h>

#include <climits>
#include <string>

#include "bowpad/module_api.h"
#include "module/module_state.h"
#include "module/wide_text.h"

namespace bowpad {
namespace {

// A grid size of 0 (or text without digits) means the game's small grid.
constexpr int32_t kZeroGridSize = 30;

void ReadInteger(HostInterface& host, const wchar_t* key, int32_t& value, bool zeroIsSmallGrid) {
    std::wstring text = host.GetSetting(key);
    if (text.empty())
        return;
    value = ParseIntegerSetting(text.c_str());
    if (zeroIsSmallGrid && value == 0)
        value = kZeroGridSize;
}

}  // namespace

int32_t ParseIntegerSetting(const wchar_t* text) {
    long long value = wcstoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

void ReadSettings(HostInterface& host, ModuleState& state) {
    std::wstring name = host.GetSetting(L"FifoSvrName");
    CopyWide(state.fifoServerName, kServerNameChars,
             name.empty() ? kDefaultChannelName : name.c_str());
    ReadInteger(host, L"GridSizeX", state.gridSizeX, true);
    ReadInteger(host, L"GridSizeY", state.gridSizeY, true);
    ReadInteger(host, L"AngleTransformType", state.angleTransformType, false);
    ReadInteger(host, L"ReduceRate", state.reduceRate, false);
}

}  // namespace bowpad
