// One touch as the tools carry it, from a page's message or a trace line to the host's touch
// record (module_api.h's HostTouch): the phone's source and the trace name it for their own.
#pragma once

namespace bowpad::tools {

struct Touch {
    int phase = 0;    // kTouchDown, kTouchMove or kTouchUp (module_api.h); 0..255
    int count = 0;    // the fingers on the screen, the record's second byte; 0..255
    double time = 0;  // the phone's own time stamp, seconds
    int x = 0;        // -32768..65535 (a page's CSS pixels), passed on as 16 bits
    int y = 0;
};

}  // namespace bowpad::tools
