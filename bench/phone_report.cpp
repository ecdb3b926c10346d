/*
 * Turns the figures of each measurement into named lines for the notes: a goal carries its text
 * and whether it was met, a record only its text. Where a baseline sets the goal it is the
 * same-shape one; the bare one is there for comparison. Measurements with an incomplete block go
 * to the notes as incomplete, without ratios, except the burst, where lost messages are the very
 * result.
 */
#include "phone_report.h"

#include <cstdio>

namespace bench {
namespace {

std::string Ratio(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

// "<= 1.2x"
std::string WithinGoal() {
    // Built from the constant the checks use, so text and verdict move together; it shows one
    // decimal, so a finer goal would be printed rounded.
    char text[32];
    std::snprintf(text, sizeof text, "<= %.1fx", kSameShapeGoalRatio);
    return text;
}

// "...: p99 1.05x, p50 1.10x" against one baseline.
std::string LatencyLine(const Compared& c, Path baseline) {
    // Host divided by baseline: above 1 the host is the slower one.
    return LatencyText(c, baseline) + ": p99 " + Ratio(c.P99Ratio(baseline)) + ", p50 " +
           Ratio(c.P50Ratio(baseline));
}

std::string CpuLine(const Figures& figures, Path baseline) {
    const double host = CpuPercent(figures[Path::Host]);
    const double other = CpuPercent(figures[baseline]);
    char text[200];
    // A host at 0.600 % against a baseline at 0.500 % ends in "= 1.20x".
    std::snprintf(text, sizeof text, "host %.3f %% of a core vs the %s baseline %.3f %% = %s", host,
                  PathName(baseline), other, Ratio(host / other).c_str());
    return text;
}

// The shared process's CPU in each path's blocks, where it is known.
std::string SharedCpuLine(const Figures& figures) {
    // Begins with a semicolon because it is appended to CpuLine's text.
    char text[200];
    std::snprintf(text, sizeof text,
                  "; wineserver %.3f %% in the host's blocks, %.3f %% in the same-shape "
                  "baseline's, %.3f %% in the bare baseline's",
                  SharedCpuPercent(figures[Path::Host]), SharedCpuPercent(figures[Path::SameShape]),
                  SharedCpuPercent(figures[Path::Bare]));
    return text;
}

// "host …, same-shape …, bare …"
template <typename Describe>
std::string ByPath(Describe describe) {
    std::string text;
    for (Path path : kPaths)
        text += std::string(text.empty() ? "" : ", ") + PathName(path) + " " + describe(path);
    return text;
}

// The host's p99 held against the same-shape baseline's; the bare baseline's a record.
void ReportLatency(PhoneNotes& notes, const std::string& name, const Compared& c) {
    // Only p99 decides; p50 is printed beside it without a goal.
    notes.Goal(name, LatencyLine(c, Path::SameShape), "p99 " + WithinGoal(),
               c.P99Ratio(Path::SameShape) <= kSameShapeGoalRatio);
    notes.Record(name + "/bare", LatencyLine(c, Path::Bare));
}

void ReportBurst(PhoneNotes& notes, const std::string& name, Figures& figures) {
    // RunBlock keeps no latencies from a block that failed, so with drops these figures describe
    // the complete blocks alone.
    const Compared c = Compare(figures);
    const std::string delivered = ByPath([&](Path path) {
        return std::to_string(figures[path].received) + " of " + std::to_string(figures[path].sent);
    });
    const PathFigures& host = figures[Path::Host];
    // The sums alone are not enough: blocks with 99 and 101 receipts for 100 sends each add up to
    // 200 of 200, but complete is false. Only the host is judged; a baseline's losses show in the
    // text.
    notes.Goal(name,
               delivered + " delivered; " + LatencyText(c, Path::SameShape) + ", p99 " +
                   Ratio(c.P99Ratio(Path::SameShape)) + ", bare p99 " +
                   Ratio(c.P99Ratio(Path::Bare)),
               "none dropped", host.complete && host.received == host.sent);
}

}  // namespace

std::string IncompleteText(const Figures& figures) {
    std::string text;
    for (Path path : kPaths) {
        // Has to be read before the text grows; it puts "answered" after the first path only, as
        // in "host 90 of 100 answered, same-shape 100 of 100".
        const bool first = text.empty();
        text += std::string(first ? "" : ", ") + PathName(path) + " " +
                std::to_string(figures[path].received) + " of " +
                std::to_string(figures[path].sent) + (first ? " answered" : "");
    }
    return text;
}

void ReportMotion(PhoneNotes& notes, PhonePaths& rig, const std::string& name, int perSecond,
                  Figures& figures) {
    // Has to come before the check for completeness, which would turn a burst with drops into an
    // incomplete measurement instead of a missed goal.
    if (perSecond >= 1000)
        return ReportBurst(notes, name, figures);
    if (!figures.Complete())
        return notes.Incomplete(name, figures);
    ReportLatency(notes, name, Compare(figures));
    const double host = CpuPercent(figures[Path::Host]);
    // Compares with a product, not a quotient, so a baseline reading of 0 divides nothing here.
    // With a goal of 1.2, 0.55 % against 0.50 % passes, as the limit is 0.60 %.
    notes.Goal(
        name + "/cpu",
        CpuLine(figures, Path::SameShape) + (rig.SharedKnown() ? SharedCpuLine(figures) : ""),
        WithinGoal(), host <= kSameShapeGoalRatio * CpuPercent(figures[Path::SameShape]));
    notes.Record(name + "/cpu_bare", CpuLine(figures, Path::Bare));
    // Where the rig gives no thread times, the shares here are empty and the wake-ups below are
    // zeros.
    notes.Record(name + "/cpu_by_thread", ByPath([&](Path path) {
                     return ThreadShares(figures[path].threads, rig.MainThread(path));
                 }));
    notes.Record(name + "/wakeups", ByPath([&](Path path) { return WakeUps(figures[path]); }));
}

void ReportTouchUp(PhoneNotes& notes, const std::string& name, Figures& figures) {
    if (!figures.Complete())
        return notes.Incomplete(name, figures);
    ReportLatency(notes, name, Compare(figures));
}

// Here the host's p99 is held against a motion p99 that the caller passes in nanoseconds, not
// against a baseline. Zero or less means there is none, and the line becomes a record without a
// verdict.
void ReportVibration(PhoneNotes& notes, const std::string& name, Figures& figures,
                     double motionP99Ns) {
    if (!figures.Complete())
        return notes.Incomplete(name, figures);
    const Compared c = Compare(figures);
    const std::string line = LatencyLine(c, Path::SameShape);
    if (motionP99Ns <= 0) {
        notes.Record(name, line + " (no motion figure to compare with)");
    } else {
        char goal[100];
        std::snprintf(goal, sizeof goal, "p99 <= motion's at 60/s, %.0f us", motionP99Ns / 1000);
        notes.Goal(name, line, goal, c[Path::Host].p99 <= motionP99Ns);
    }
    notes.Record(name + "/bare", LatencyLine(c, Path::Bare));
}

void ReportIdle(PhoneNotes& notes, PhonePaths& rig, const std::string& name,
                const IdleFigures& idle) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "host %.3f %% of a core vs the same-shape baseline %.3f %% and the bare "
                  "baseline %.3f %%, keep-alives only",
                  idle.percent[static_cast<int>(Path::Host)],
                  idle.percent[static_cast<int>(Path::SameShape)],
                  idle.percent[static_cast<int>(Path::Bare)]);
    // Copied out first, because text is reused for the shared process's part.
    std::string line = text;
    if (rig.SharedKnown()) {
        std::snprintf(text, sizeof text, "; wineserver %.3f %%", idle.sharedPercent);
        line += text;
    }
    notes.Record(name, line);
}

}  // namespace bench
