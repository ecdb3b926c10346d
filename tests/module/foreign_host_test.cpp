// The module's shared library driven by a host that shares nothing with it but the binary
// interface: its host object comes from foreign_host.cpp, built without RTTI from its own
// declaration of the interface. Every call the module makes on the host must reach it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/foreign_host.h"
#include "platform/library.h"
#include "support/fake_fifo_client.h"
#include "support/test_paths.h"

namespace {

using foreignhost::Calls;
using testing_support::WaitFor;

#if defined(_WIN32)
const wchar_t* const kModuleFile = L"bowpad.dll";
#else
const wchar_t* const kModuleFile = L"libbowpad.so";
#endif

// The exports as this host declares them: its own host type in Mod_Init_V3.
using SetDataInfoFn = void (*)(const wchar_t* dataDirectory);
using InitFn = int (*)(foreignhost::Host* host);
using ExitFn = void (*)();

class ForeignHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Loaded());
        library = bowpad::platform::OpenLibrary(testing_support::BinPath(kModuleFile).c_str());
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(bowpad::platform::LookupFunction(library, "Mod_SetDataInfo", setDataInfo));
        ASSERT_TRUE(bowpad::platform::LookupFunction(library, "Mod_Init_V3", init));
        ASSERT_TRUE(bowpad::platform::LookupFunction(library, "Mod_Exit", exitModule));
    }
    void TearDown() override {
        if (running)
            exitModule();
        foreignhost::DestroyHost(host);
        if (library != nullptr)
            bowpad::platform::CloseLibrary(library);
    }

    testing_support::FakeFifo fifo;
    foreignhost::Host* host = foreignhost::MakeHost(L"foreign-host");
    bowpad::platform::Handle library = nullptr;
    SetDataInfoFn setDataInfo = nullptr;
    InitFn init = nullptr;
    ExitFn exitModule = nullptr;
    bool running = false;
};

TEST_F(ForeignHostTest, EveryHostCallOfTheModuleReachesAHostBuiltWithoutItsHeader) {
    setDataInfo(fifo.DataDirectory().c_str());
    ASSERT_EQ(init(host), 0);
    running = true;
    const Calls started = foreignhost::Recorded(host);
    EXPECT_EQ(started.registrations, 1);
    EXPECT_EQ(started.major, 3);
    EXPECT_EQ(started.minor, 0);
    EXPECT_TRUE(started.allCallbacks);
    EXPECT_EQ(started.settingsRead,
              (std::vector<std::wstring>{L"FifoSvrName", L"GridSizeX", L"GridSizeY",
                                         L"AngleTransformType", L"ReduceRate"}));
    // The setting's text came back whole through the foreign object.
    EXPECT_EQ(fifo.ServerName(), L"foreign-host");

    // The two calls the worker makes, each on a request of the game.
    fifo.Queue(L"Vibration");
    EXPECT_TRUE(WaitFor([&] { return foreignhost::Recorded(host).vibrations == 1; }));
    fifo.Queue(L"CloseGame");
    EXPECT_TRUE(WaitFor([&] { return !foreignhost::Recorded(host).commands.empty(); }));
    exitModule();
    running = false;
    const Calls ended = foreignhost::Recorded(host);
    EXPECT_EQ(ended.vibrations, 1);
    EXPECT_EQ(ended.commands, std::vector<std::wstring>{L"0 CloseGame"});
}

}  // namespace
