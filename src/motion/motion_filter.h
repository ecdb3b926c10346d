// Turns raw accelerometer samples into filtered motion: a high-passed acceleration, a low-passed
// gravity estimate, the angles between gravity and the phone's axes, and the high-pass length.
// One filter serves the whole module and is never reset.
#pragma once

#include "input/records.h"

namespace bowpad {

// What start-up sets the low-pass factor from: samples at 50 per second, a cut-off at 20 per
// second, which give 2/7.
constexpr float kLowPassRateHz = 50.0f;
constexpr float kLowPassCutoffHz = 20.0f;

class MotionFilter {
  public:
    // The discretised first-order RC factor dt / (dt + rc), dt = 1/rate, rc = 1/cutoff.
    void SetLowPassFactor(float rate, float cutoff);
    void SetRaw(double x, double y, double z);
    void UpdateGravity();
    void UpdateHighPass();
    void UpdateAngles();

    // The current output, as the accelerometer callback queues it.
    MotionSample Sample() const { return MotionSample(highPass, gravity, angles, magnitude); }

    Vec3 highPass;
    Vec3 gravity;
    Vec3 angles;
    double magnitude = 0.0;
    Vec3 raw;
    Vec3 previousRaw;
    Vec3 savedGravity{0.0, 0.0, 1.0};  // the last gravity estimate that was not exactly zero
    double lowPassFactor = 0.0588;
    double highPassFactor = 0.94;
};

}  // namespace bowpad
