// Cuts a stream of high-passed x accelerations into strokes and reports each completed one.
#pragma once

#include <cstdint>

namespace bowpad {

enum StrokeDirection : int32_t {
    NoStroke = 0,
    Positive = 1,  // the stroke's first value was 0.0 or greater
    Negative = 2,
};

// The stroke under way: how many values it took, its direction and its extreme value.
struct PeakTracker {
    int32_t count = 0;
    int32_t direction = NoStroke;
    double peak = 0.0;

    void Clear();
    void Update(double value);
};

struct ShakeResult {
    bool strokeDone = false;
    int32_t direction = NoStroke;
    double peak = 0.0;
};

// The module's detector: a quiet band of +-0.1 and strokes from +-0.3, in the host's acceleration
// units (g), and a waiting shake that ends at the third quiet event.
constexpr double kShakeQuietBand = 0.1;
constexpr double kShakeStrokeThreshold = 0.3;
constexpr int32_t kShakeQuietLimit = 3;

class ShakeDetector {
  public:
    ShakeDetector(double quiet, double stroke, int32_t limit);
    ShakeResult Step(double value);

    double quietHigh;
    double quietLow;
    double strokeHigh;
    double strokeLow;
    int32_t quietLimit;
    double window[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t windowPos = 0;
    // 0 idle; +k stroke k under way; -k stroke k ended, waiting for the next.
    int32_t strokeState = 0;
    PeakTracker currentStroke;
    int32_t quietCount = 0;
};

}  // namespace bowpad
