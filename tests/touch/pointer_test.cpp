// The Menu scene's mouse output on a real X server: an Xvfb of the test's own, watched through
// a window that covers its screen. The module opens its display once per process, so these
// tests live in a program of their own and set DISPLAY before the first mouse call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "input/gesture_controller.h"
#include "module/module_state.h"
#include "platform/library.h"
#include "platform/mouse.h"
#include "support/fake_fifo_client.h"
#include "support/started_module.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/touch_input.h"
#include "support/wait_for.h"

// Named here: Xlib's None is a macro.
constexpr auto kWithoutWorker = bowpad::GestureController::Worker::None;

// Last: Xlib's macros (None, Bool, Status) would break the declarations above.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using bowpad::gModule;
using bowpad::kTouchDown;
using bowpad::kTouchMove;
using bowpad::kTouchUp;
using testing_support::Touch;

// An Xvfb server on a display number that it picks itself (-displayfd), so that several test
// programs can run at once.
class XvfbServer {
  public:
    ~XvfbServer() { Stop(); }

    // False, with the reason, when the server cannot be started.
    bool Start(std::string& why) {
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe";
            return false;
        }
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(fds[1]);
        // -terminate: the server ends by itself once its last client has gone.
        std::vector<std::string> args = {"Xvfb",        "-displayfd", fd,    "-screen",   "0",
                                         "1024x768x24", "-nolisten",  "tcp", "-terminate"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(fds[0]);
            why = "Xvfb is not installed";
            return false;
        }
        display_ = ReadDisplayNumber(fds[0]);
        close(fds[0]);
        if (display_.empty()) {
            Stop();
            why = "Xvfb did not report a display";
            return false;
        }
        return true;
    }

    // A server still starting up can lose a SIGTERM; it then gets a SIGKILL.
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status;
        for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
            if (waited == 200)
                kill(pid_, SIGKILL);
            usleep(10000);
        }
        pid_ = -1;
    }

    // Lets the server outlive this object: it ends when its last client disconnects.
    void LeaveRunning() { pid_ = -1; }

    const std::string& Display() const { return display_; }

  private:
    static std::string ReadDisplayNumber(int fd) {
        std::string number;
        for (;;) {
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, 10000) <= 0)
                return "";
            char c;
            if (read(fd, &c, 1) != 1)
                return "";
            if (c == '\n')
                return number.empty() ? "" : ":" + number;
            number += c;
        }
    }

    pid_t pid_ = -1;
    std::string display_;
};

// What the watching window saw: "press 1", "release 1", "motion x y" (with "+b1" while the
// left button is down).
class PointerWatch {
  public:
    bool Open(const std::string& name) {
        display_ = XOpenDisplay(name.c_str());
        if (display_ == nullptr)
            return false;
        root_ = DefaultRootWindow(display_);
        window_ = XCreateSimpleWindow(display_, root_, 0, 0, 1024, 768, 0, 0, 0);
        XSelectInput(display_, window_,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
        return true;
    }

    // Puts the pointer at (x, y) and forgets every event so far.
    void Reset(int x, int y) {
        XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
        XSync(display_, False);
        testing_support::WaitFor([&] { return Position() == std::make_pair(x, y); });
        XSync(display_, True);
    }

    std::pair<int, int> Position() {
        Window root, child;
        int rootX, rootY, x, y;
        unsigned mask;
        XQueryPointer(display_, root_, &root, &child, &rootX, &rootY, &x, &y, &mask);
        return {rootX, rootY};
    }

    // Everything seen until the pointer reaches (x, y), that last motion left out. The module
    // sends its output in order on one connection, so a final move to a known place marks
    // the end of what came before it.
    std::vector<std::string> EventsUntilPointerAt(int x, int y) {
        std::vector<std::string> seen;
        bool reached = false;
        testing_support::WaitFor([&] {
            while (!reached && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MotionNotify) {
                    const XMotionEvent& motion = event.xmotion;
                    if (motion.x_root == x && motion.y_root == y) {
                        reached = true;
                        break;
                    }
                    seen.push_back("motion " + std::to_string(motion.x_root) + " " +
                                   std::to_string(motion.y_root) +
                                   ((motion.state & Button1Mask) != 0 ? " +b1" : ""));
                } else if (event.type == ButtonPress) {
                    seen.push_back("press " + std::to_string(event.xbutton.button));
                } else if (event.type == ButtonRelease) {
                    seen.push_back("release " + std::to_string(event.xbutton.button));
                }
            }
            return reached;
        });
        if (!reached)
            seen.push_back("(the pointer never reached the end mark)");
        return seen;
    }

  private:
    ::Display* display_ = nullptr;
    Window root_ = 0;
    Window window_ = 0;
};

constexpr int kStartX = 500;
constexpr int kStartY = 400;

class PointerTest : public ::testing::Test {
  protected:
    // One server and one watching window for the whole process, however often the suite is
    // set up: the module's connection, opened once, stays with the first server. Both are
    // left to the end of the process, when the server follows its last client out.
    static void SetUpTestSuite() {
        if (server_ != nullptr)
            return;
        server_ = new XvfbServer;
        if (!server_->Start(why_))
            return;
        server_->LeaveRunning();
        // Before the module's first mouse call: it opens the display named here, once.
        setenv("DISPLAY", server_->Display().c_str(), 1);
        if (!watch_.Open(server_->Display()))
            why_ = "cannot open " + server_->Display();
    }

    void SetUp() override {
        if (!why_.empty())
            GTEST_SKIP() << "no X server to watch the pointer on: " << why_;
        saved_.Reset();
        controller_.scene = bowpad::Scene::Menu;
        watch_.Reset(kStartX, kStartY);
    }
    void TearDown() override {
        if (!why_.empty())
            return;
        saved_.Restore();
    }

    void HandleEach(const std::vector<bowpad::TouchRecord>& touches) {
        for (const bowpad::TouchRecord& touch : touches) {
            gModule.touchQueue.Push(touch);
            controller_.DrainTouchQueue();
        }
    }

    // Moves one unit to the right through the module's own connection and returns what the
    // window saw before that move arrived, which it does only if the pointer was at (x, y).
    std::vector<std::string> EventsThenMarkFrom(int x, int y) {
        bowpad::platform::MouseMoveRelative(1, 0);
        return watch_.EventsUntilPointerAt(x + 1, y);
    }

    static inline XvfbServer* server_ = nullptr;
    static inline PointerWatch watch_;
    static inline std::string why_;
    bowpad::GestureController controller_{kWithoutWorker};
    testing_support::SavedInputState saved_;
};

TEST_F(PointerTest, AMenuTapClicksTheLeftButtonOnce) {
    HandleEach({Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchUp, 105, 108, 5.1)});
    EXPECT_EQ(EventsThenMarkFrom(kStartX, kStartY),
              (std::vector<std::string>{"press 1", "release 1"}));
}

TEST_F(PointerTest, ADragPressesBeforeMovingAndReleasesWithoutAClick) {
    HandleEach({Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchMove, 120, 90, 5.01, 2),
                Touch(kTouchMove, 125, 95, 5.02, 2), Touch(kTouchUp, 125, 95, 5.03)});
    EXPECT_EQ(EventsThenMarkFrom(525, 395),
              (std::vector<std::string>{"press 1", "motion 520 390 +b1", "motion 525 395 +b1",
                                        "release 1"}));
}

TEST_F(PointerTest, RelativeMovesLandWhereTheTouchesSay) {
    HandleEach({Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchMove, 130, 80, 5.1),
                Touch(kTouchMove, 90, 120, 5.2), Touch(kTouchMove, 97, 119, 5.3)});
    EXPECT_EQ(EventsThenMarkFrom(497, 419),
              (std::vector<std::string>{"motion 530 380", "motion 490 420", "motion 497 419"}));
    EXPECT_EQ(watch_.Position(), std::make_pair(498, 419));
}

// The module's handler for broken connections points into the library: unloading it must put
// the handler that was there before back.
TEST_F(PointerTest, UnloadingTheModuleRestoresTheXErrorHandler) {
    const XIOErrorHandler before = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(before);
    auto current = [] {
        XIOErrorHandler handler = XSetIOErrorHandler(nullptr);
        XSetIOErrorHandler(handler);
        return handler;
    };

    testing_support::FakeFifo fifo;
    ASSERT_TRUE(fifo.Loaded());
    const std::wstring path = testing_support::BinPath(L"libbowpad.so");
    bowpad::platform::Handle library = bowpad::platform::OpenLibrary(path.c_str());
    ASSERT_NE(library, nullptr);
    auto setDataInfo = reinterpret_cast<bowpad::SetDataInfoFn>(
        bowpad::platform::LookupSymbol(library, "Mod_SetDataInfo"));
    auto init =
        reinterpret_cast<bowpad::InitFn>(bowpad::platform::LookupSymbol(library, "Mod_Init_V3"));
    auto exit =
        reinterpret_cast<bowpad::ExitFn>(bowpad::platform::LookupSymbol(library, "Mod_Exit"));
    auto onTouch = reinterpret_cast<bowpad::TouchCallback>(
        bowpad::platform::LookupSymbol(library, "Mod_OnTouch"));
    ASSERT_TRUE(setDataInfo && init && exit && onTouch);

    testing_support::TestHost host;
    setDataInfo(fifo.DataDirectory().c_str());
    ASSERT_EQ(init(&host), 0);
    fifo.Queue(L"Scene:Menu");
    ASSERT_TRUE(testing_support::WaitFor([&] { return fifo.Counters().readCalls >= 1; }));
    const bowpad::HostTouch touch = testing_support::HostTouchOf(kTouchDown, 100, 100, 0.0, 0);
    onTouch(0, &touch);  // the Menu's first mouse output opens the module's connection
    EXPECT_TRUE(testing_support::WaitFor([&] { return current() != before; }))
        << "the module installed no handler";
    exit();
    bowpad::platform::CloseLibrary(library);
    EXPECT_EQ(current(), before);
}

// Losing the X server must not end the host: Xlib's default handling would exit the process.
// Run in a child process of its own, with a server of its own that it then kills.
void UseTheMouseWhileTheServerGoesAway() {
    XvfbServer server;
    std::string why;
    if (!server.Start(why))
        std::_Exit(2);
    setenv("DISPLAY", server.Display().c_str(), 1);
    bowpad::platform::MouseMoveRelative(1, 1);  // opens the display
    server.Stop();
    for (int i = 0; i < 20; ++i) {
        bowpad::platform::MouseMoveRelative(1, 1);
        bowpad::platform::MouseLeftDown();
        bowpad::platform::MouseLeftUp();
        usleep(5000);
    }
    std::_Exit(0);
}

TEST(PointerServerLostTest, OutputIsDroppedAndTheProcessLivesOn) {
    {
        XvfbServer probe;
        std::string why;
        if (!probe.Start(why))
            GTEST_SKIP() << "no X server to lose: " << why;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no display opened yet
    EXPECT_EXIT(UseTheMouseWhileTheServerGoesAway(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
