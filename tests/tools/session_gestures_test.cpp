// The recorded sessions make the gestures they are meant to make, whatever the game's latency.
//
// Each session is fed in lockstep to the module's callbacks and handlers (no worker thread), while
// a stand-in game follows the commands the way bowpad-game does: "Act:Lift" brings the Lift scene,
// "Act:FetchArrow" the Target scene, a shot the Ready scene again, and the last shot (or shake)
// the menu. The game's answers arrive a given time after the command, from at once (before the
// next input) to a slow game's 200 ms. The commands written to the FIFO are then compared with the
// session's story.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bowpad/module_api.h"
#include "gamelink/game_channel.h"
#include "host/trace.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"
#include "support/fake_fifo_client.h"
#include "support/module_reset.h"
#include "support/touch_input.h"

namespace {

using bowpad::gModule;
using bowpad::host::AccelInput;
using bowpad::host::EventInput;
using bowpad::host::KeyInput;
using bowpad::host::TouchInput;

struct MouseCounts {
    int moves = 0, downs = 0, ups = 0;
};
MouseCounts gMouse;

// The scene the stand-in game moves to when it hears a command in a scene, as the game does.
struct GameRule {
    std::wstring scene;
    std::wstring heard;
    std::wstring next;
};

const std::vector<GameRule> kGameRules = {
    {L"Ready", L"Act:Lift", L"Lift"},
    {L"Lift", L"Cancel:Laydown", L"Ready"},
    {L"Lift", L"Act:FetchArrow", L"Target"},
    {L"Target", L"Act:Shoot", L"Ready"},  // or the end of the game, see StandInGame
};

struct SessionCase {
    const char* name;
    const wchar_t* opening;           // the scene the game is in when the session starts
    int shots;                        // after these the game is over and shows its menu; 0: no end
    int shakes;                       // likewise for shakes in the Shake scene
    std::vector<std::wstring> story;  // commands sent, runs of Angle reports as one "Angle"
    int mouseDowns, mouseUps;
};

void PrintTo(const SessionCase& session, std::ostream* out) {
    *out << session.name;
}

struct Pending {
    double due;
    std::wstring message;
};

class StandInGame {
  public:
    StandInGame(testing_support::FakeFifo& fifo, bowpad::GestureController& controller,
                const SessionCase& session, double latency)
        : fifo_(fifo), controller_(controller), session_(session), latency_(latency) {}

    void Tell(const std::wstring& message) {
        fifo_.Queue(message.c_str());
        controller_.DispatchGameMessage();
    }
    void MoveTo(const std::wstring& scene, double now) {
        scene_ = scene;
        pending_.push_back({now + latency_, L"Scene:" + scene});
    }
    // Looks at what the module wrote since the last call and schedules the answers.
    void Listen(double now) {
        std::vector<std::wstring> written = fifo_.Written();
        for (; heard_ < written.size(); ++heard_) {
            const std::wstring& message = written[heard_];
            if (scene_ == L"Shake" && message.rfind(L"Shake:", 0) == 0 &&
                ++shakes_ == session_.shakes) {
                MoveTo(L"Menu", now);
            }
            for (const GameRule& rule : kGameRules) {
                if (rule.scene != scene_ || rule.heard != message)
                    continue;
                bool over = rule.heard == L"Act:Shoot" && ++shots_ == session_.shots;
                MoveTo(over ? L"Menu" : rule.next, now);
                break;
            }
        }
    }
    void Answer(double now) {
        for (size_t i = 0; i < pending_.size();) {
            if (pending_[i].due <= now + 1e-9) {
                Tell(pending_[i].message);
                pending_.erase(pending_.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }

  private:
    testing_support::FakeFifo& fifo_;
    bowpad::GestureController& controller_;
    const SessionCase& session_;
    double latency_;
    std::wstring scene_;
    int shots_ = 0;
    int shakes_ = 0;
    size_t heard_ = 0;
    std::vector<Pending> pending_;
};

// Calls the module's callback for one input and runs the handler the worker would run.
struct Feeder {
    bowpad::GestureController& c;
    void operator()(const AccelInput& a) const {
        Mod_OnAcclermeter(a.x, a.y, a.z);
        c.DrainMotionQueue();
    }
    void operator()(const TouchInput& t) const {
        testing_support::DeliverTouch(static_cast<uint8_t>(t.phase), t.x, t.y, t.time,
                                      static_cast<uint8_t>(t.count));
        c.DrainTouchQueue();
    }
    void operator()(const KeyInput& k) const {
        Mod_OnKeyMap(static_cast<uint16_t>(k.key), static_cast<uint16_t>(k.state));
        c.DrainKeyQueue();
    }
    void operator()(const EventInput& e) const {
        Mod_OnEvent(static_cast<uint16_t>(e.type), e.value);
        c.HandleDeviceEvent();
    }
    void operator()(const bowpad::host::NoteInput&) const {}
};

// Runs of aim reports count as one "Angle". Reports right after a shot are left out: a slow
// game is still in the Target scene until its answer to the shot arrives.
std::vector<std::wstring> Story(const std::vector<std::wstring>& written) {
    std::vector<std::wstring> story;
    for (const std::wstring& message : written) {
        std::wstring entry = message.rfind(L"Angle:", 0) == 0 ? L"Angle" : message;
        if (entry == L"Angle" && !story.empty() &&
            (story.back() == L"Angle" || story.back() == L"Act:Shoot")) {
            continue;
        }
        story.push_back(entry);
    }
    return story;
}

std::string Show(const std::vector<std::wstring>& story) {
    std::string text;
    for (const std::wstring& entry : story)
        text += std::string(entry.begin(), entry.end()) + " ";
    return text;
}

class SessionGesturesTest : public ::testing::TestWithParam<std::tuple<SessionCase, double>> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Loaded());
        fifo.Reset();
        std::wstring path = fifo.DataDirectory() + L"/FifoInt.dll";
        channel = new bowpad::GameChannel(path.c_str(), L"sessions", &statusEvent, &readEvent);
        ASSERT_TRUE(channel->IsOpen());
        savedMouse = gModule.mouse;
        gModule.mouse.moveRelative = [](int, int) { gMouse.moves++; };
        gModule.mouse.leftDown = [] { gMouse.downs++; };
        gModule.mouse.leftUp = [] { gMouse.ups++; };
        gModule.mouse.sleepMilliseconds = [](unsigned) {};
        gMouse = MouseCounts();
        testing_support::ResetInputState();
        gModule.gameChannel = channel;
    }
    void TearDown() override {
        gModule.gameChannel = nullptr;
        delete channel;
        testing_support::ResetInputState();
        gModule.mouse = savedMouse;
    }
    testing_support::FakeFifo fifo;
    bowpad::platform::Handle statusEvent = nullptr;
    bowpad::platform::Handle readEvent = nullptr;
    bowpad::GameChannel* channel = nullptr;
    bowpad::MouseOutput savedMouse;
};

TEST_P(SessionGesturesTest, TellsItsStory) {
    const auto& [session, latency] = GetParam();
    std::ifstream in(std::string(BOWPAD_SESSIONS_DIR) + "/" + session.name + ".jsonl");
    ASSERT_TRUE(in) << session.name;
    bowpad::host::Trace trace;
    std::string error;
    ASSERT_TRUE(bowpad::host::ReadTrace(in, trace, error)) << error;

    bowpad::GestureController controller(bowpad::GestureController::Worker::None);
    StandInGame game(fifo, controller, session, latency);
    game.MoveTo(session.opening, 0.0);
    game.Answer(latency);
    for (const bowpad::host::TraceEntry& entry : trace.Entries()) {
        game.Answer(entry.t);
        std::visit(Feeder{controller}, entry.input);
        game.Listen(entry.t);
        game.Answer(entry.t);
    }
    std::vector<std::wstring> story = Story(fifo.Written());
    EXPECT_EQ(story, session.story) << "sent: " << Show(story);
    EXPECT_EQ(gMouse.downs, session.mouseDowns);
    EXPECT_EQ(gMouse.ups, session.mouseUps);
}

const SessionCase kSessions[] = {
    // After the first shot the bow stays up, which in the Ready scene is the next lift.
    {"archery-round",
     L"Ready",
     2,
     0,
     {L"DevStat:1", L"Act:Lift", L"Act:FetchArrow", L"Angle", L"Act:Shoot", L"Act:Lift",
      L"Act:FetchArrow", L"Angle", L"Act:Shoot"},
     0,
     0},
    // Two taps click, the drag presses and releases the button: three downs, three ups.
    {"menu", L"Menu", 0, 0, {L"DevStat:1", L"Esc"}, 3, 3},
    {"shake-round",
     L"Shake",
     0,
     3,
     {L"DevStat:1", L"Act:Defense", L"Shake:1", L"Shake:2", L"Shake:3"},
     0,
     0},
    // The disconnect resets the gestures but not the scene: aiming goes on once input is back,
    // and lifting the finger still shoots.
    {"disconnect-aiming",
     L"Ready",
     1,
     0,
     {L"DevStat:1", L"Act:Lift", L"Act:FetchArrow", L"Angle", L"DevStat:0", L"DevStat:1", L"Angle",
      L"Act:Shoot"},
     0,
     0},
};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<SessionCase, double>>& info) {
    std::string name = std::get<0>(info.param).name;
    for (char& c : name) {
        if (c == '-')
            c = '_';
    }
    return name + "_latency_" + std::to_string(static_cast<int>(std::get<1>(info.param) * 1000)) +
           "ms";
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionGesturesTest,
                         ::testing::Combine(::testing::ValuesIn(kSessions),
                                            ::testing::Values(0.0, 0.02, 0.06, 0.2)),
                         CaseName);

}  // namespace
