// Touch records for tests, as the worker pops them and as the host hands them over.
#pragma once

#include <cstdint>
#include <cstring>

#include "bowpad/module_api.h"
#include "input/records.h"

namespace testing_support {

// Phases: bowpad::kTouchDown, kTouchMove and kTouchUp (module_api.h).
inline bowpad::TouchRecord Touch(uint8_t phase, int x, int y, double time = 0.0,
                                 uint8_t count = 1) {
    bowpad::TouchRecord record;
    record.phase = phase;
    record.count = count;
    record.time = time;
    record.x = static_cast<int16_t>(x);
    record.y = static_cast<int16_t>(y);
    return record;
}

// The host's touch record as a host fills it, its reserved bytes 0: the one record of the tests
// that hand touches to the module, through Mod_OnTouch or a loaded module's callback.
inline bowpad::HostTouch HostTouchOf(uint8_t phase, int x, int y, double time = 0.0,
                                     uint8_t count = 1) {
    bowpad::HostTouch touch;
    std::memset(&touch, 0, sizeof touch);
    touch.time = time;
    touch.x = static_cast<uint16_t>(x);
    touch.y = static_cast<uint16_t>(y);
    touch.phase = phase;
    touch.count = count;
    return touch;
}

// Hands the touch to the module the way a host does, through Mod_OnTouch.
inline int DeliverTouch(uint8_t phase, int x, int y, double time = 0.0, uint8_t count = 1) {
    const bowpad::HostTouch touch = HostTouchOf(phase, x, y, time, count);
    return Mod_OnTouch(0, &touch);
}

}  // namespace testing_support
