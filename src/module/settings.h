// The host settings read at start-up.
#pragma once

#include <cstdint>

namespace bowpad {

class HostInterface;
struct ModuleState;

// The standard wide-string-to-integer conversion: leading blanks, an optional sign, decimal
// digits up to the first other character; no digits gives 0. Saturates at the 32-bit range so
// that both targets agree.
int32_t ParseIntegerSetting(const wchar_t* text);

// Reads "FifoSvrName", "GridSizeX", "GridSizeY", "AngleTransformType" and "ReduceRate", in that
// order. An empty value keeps the current one (the server name falls back to its default).
void ReadSettings(HostInterface& host, ModuleState& state);

}  // namespace bowpad
