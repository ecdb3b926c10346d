// What the phone path's figures say, in the same lines on Linux, where some are held against
// goals (scripts/bench lists them after the table), and under Wine, where every line is a
// record. The host is held against the same-shape baseline; its ratios to the bare baseline are
// records.
#pragma once

#include <string>

#include "phone_measure.h"

namespace bench {

// Within this of the same-shape baseline: the host's p99 latency and its CPU.
constexpr double kSameShapeGoalRatio = 1.2;

// Where the lines go.
class PhoneNotes {
  public:
    virtual ~PhoneNotes() = default;
    // A figure and the goal it is held against ("p99 <= 1.2x"); a record where there are none.
    virtual void Goal(const std::string& name, const std::string& text, const std::string& goal,
                      bool met) = 0;
    virtual void Record(const std::string& name, const std::string& text) = 0;
    // A measurement whose blocks lost a message or got one too many, or a malformed one: it has
    // no figures. IncompleteText says what came.
    virtual void Incomplete(const std::string& name, const Figures& figures) = 0;
};

// "host 598 of 600 answered, same-shape 600 of 600, bare 600 of 600"
std::string IncompleteText(const Figures& figures);

// Motion at perSecond: latency and CPU; a burst (1,000 a second or more) only says whether
// every message was delivered, and how fast.
void ReportMotion(PhoneNotes& notes, PhonePaths& rig, const std::string& name, int perSecond,
                  Figures& figures);
void ReportTouchUp(PhoneNotes& notes, const std::string& name, Figures& figures);
// Held against the host's motion p99 at 60 a second over the same transport, in nanoseconds;
// 0 when that was not measured.
void ReportVibration(PhoneNotes& notes, const std::string& name, Figures& figures,
                     double motionP99Ns);
void ReportIdle(PhoneNotes& notes, PhonePaths& rig, const std::string& name,
                const IdleFigures& idle);

}  // namespace bench
