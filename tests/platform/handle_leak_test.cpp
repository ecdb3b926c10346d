// The DLLs as their users load them, many times in one process: the module started with the
// tests' FIFO library, stopped and unloaded again; the project's FifoInt.dll carrying a message
// between a server and a client, stopped and unloaded. No cycle may leave a handle behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "bowpad/fifo_api.h"
#include "bowpad/module_api.h"
#include "support/fake_fifo_client.h"
#include "support/open_resources.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

using testing_support::BinPath;
using testing_support::FakeFifo;
using testing_support::OpenResourceCount;
using testing_support::TestHost;
using testing_support::WaitFor;

TEST(HandleCountTest, SeesAHandleOpenedAndClosed) {
    int before = OpenResourceCount();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(OpenResourceCount(), before + 1);
    CloseHandle(event);
    EXPECT_EQ(OpenResourceCount(), before);
}

using SetDataInfoFn = void (*)(const wchar_t*);
using InitFn = int (*)(bowpad::HostInterface*);
using ExitFn = void (*)();

template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// One host session: load both libraries, start the module, let its worker read one message
// from the channel, stop, unload.
void RunSession() {
    const std::wstring modulePath = BinPath(L"bowpad.dll");
    {
        FakeFifo fifo;
        ASSERT_TRUE(fifo.Loaded());
        HMODULE module = LoadLibraryW(modulePath.c_str());
        ASSERT_NE(module, nullptr);
        auto setDataInfo = Entry<SetDataInfoFn>(module, "Mod_SetDataInfo");
        auto init = Entry<InitFn>(module, "Mod_Init_V3");
        auto exit = Entry<ExitFn>(module, "Mod_Exit");
        ASSERT_NE(setDataInfo, nullptr);
        ASSERT_NE(init, nullptr);
        ASSERT_NE(exit, nullptr);

        TestHost host;
        setDataInfo(fifo.DataDirectory().c_str());
        EXPECT_EQ(init(&host), 0);
        EXPECT_EQ(fifo.Counters().svrStartCalls, 1);
        fifo.Queue(L"Scene:Menu");
        EXPECT_TRUE(WaitFor([&] { return fifo.Counters().readCalls >= 1; }));
        exit();
        EXPECT_EQ(fifo.Counters().stopCalls, 1);
        EXPECT_TRUE(FreeLibrary(module));
    }
    // Both really went: a library that stays loaded would hide what its unloading leaks.
    EXPECT_EQ(GetModuleHandleW(modulePath.c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"FifoInt.dll"), nullptr);
}

TEST(HandleLeakTest, LoadStartStopUnloadCyclesLeaveNoHandle) {
    // The first session may open what a process keeps for good (the console, the loader's own).
    RunSession();
    ASSERT_FALSE(HasFailure());
    const int before = OpenResourceCount();
    constexpr int kSessions = 30;
    for (int i = 0; i < kSessions && !HasFailure(); ++i)
        RunSession();
    EXPECT_EQ(OpenResourceCount(), before) << "after " << kSessions << " sessions";
}

// One game link through the project's FifoInt.dll: a server and a client in this process, one
// message from the client to the server, both stopped, the library unloaded.
void RunFifoSession(const std::wstring& libraryPath, const wchar_t* channelName) {
    namespace fifo = bowpad::fifo;
    {
        HMODULE library = LoadLibraryW(libraryPath.c_str());
        ASSERT_NE(library, nullptr);
        auto serverStart = Entry<fifo::StartFn>(library, "FifoSvrStart");
        auto clientStart = Entry<fifo::StartFn>(library, "FifoClnStart");
        auto read = Entry<fifo::ReadFn>(library, "FifoRead");
        auto write = Entry<fifo::WriteFn>(library, "FifoWrite");
        auto stop = Entry<fifo::StopFn>(library, "FifoStop");
        ASSERT_TRUE(serverStart && clientStart && read && write && stop);

        void* serverStatus = nullptr;
        void* serverRead = nullptr;
        void* server = serverStart(channelName, 500, &serverStatus, &serverRead);
        ASSERT_NE(server, nullptr);
        void* clientStatus = nullptr;
        void* clientRead = nullptr;
        void* client = clientStart(channelName, 2000, &clientStatus, &clientRead);
        EXPECT_NE(client, nullptr);
        if (client != nullptr) {
            EXPECT_EQ(write(client, L"Scene:Menu"), 1);
            EXPECT_EQ(WaitForSingleObject(serverRead, 5000), WAIT_OBJECT_0);
            wchar_t message[fifo::kReceiveBufferChars] = {};
            EXPECT_EQ(read(server, message), 1);
            EXPECT_STREQ(message, L"Scene:Menu");
            stop(client);
        }
        stop(server);
        EXPECT_TRUE(FreeLibrary(library));
    }
    EXPECT_EQ(GetModuleHandleW(libraryPath.c_str()), nullptr);
}

TEST(HandleLeakTest, FifoLibraryCyclesLeaveNoHandle) {
    const std::wstring path = BinPath(L"FifoInt.dll");
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "FifoInt.dll is not built";
    }
    const std::wstring name = L"bowpad-leak-" + std::to_wstring(GetCurrentProcessId());
    RunFifoSession(path, name.c_str());
    ASSERT_FALSE(HasFailure());
    const int before = OpenResourceCount();
    constexpr int kSessions = 20;
    for (int i = 0; i < kSessions && !HasFailure(); ++i)
        RunFifoSession(path, name.c_str());
    EXPECT_EQ(OpenResourceCount(), before) << "after " << kSessions << " sessions";
}

}  // namespace
