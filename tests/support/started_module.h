// Fixtures for tests that drive the module through its exports: the module-wide state that
// outlives a start is put back to its state after load, and the recording mouse stands in for
// the pointer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bowpad/module_api.h"
#include "module/module_state.h"
#include "support/fake_fifo_client.h"
#include "support/module_reset.h"
#include "support/recording_mouse.h"
#include "support/test_host.h"
#include "support/wait_for.h"

namespace testing_support {

// The state that survives Mod_Exit, reset before a test and restored after it (which also
// stops the module if the test left it running).
class ModuleStateReset : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_.Reset();
        RecordingMouse::Install();
    }
    void TearDown() override {
        RecordingMouse::Release();
        Mod_Exit();
        RecordingMouse::Restore();
        saved_.Restore();
    }

  private:
    SavedInputState saved_;
};

// A module started on the tests' FIFO library, in the Ready scene.
class StartedModuleTest : public ModuleStateReset {
  protected:
    void SetUp() override {
        ModuleStateReset::SetUp();
        ASSERT_TRUE(fifo.Loaded());
        Mod_SetDataInfo(fifo.DataDirectory().c_str());
        ASSERT_EQ(Mod_Init_V3(&host), 0);
        ASSERT_NE(bowpad::gModule.channelReadEvent, nullptr);
    }

    // The game moves to the scene. Returns once the worker has read the message: anything
    // signalled from then on is served after the message's handler has stored the scene.
    void EnterScene(const wchar_t* scene) {
        const int readsBefore = fifo.Counters().readCalls;
        fifo.Queue((std::wstring(L"Scene:") + scene).c_str());
        ASSERT_TRUE(
            testing_support::WaitFor([&] { return fifo.Counters().readCalls > readsBefore; }));
    }

    std::vector<std::wstring> Written() { return fifo.Written(); }
    size_t CountWritten(const std::wstring& message) {
        size_t count = 0;
        for (const std::wstring& written : fifo.Written())
            count += written == message ? 1 : 0;
        return count;
    }

    testing_support::FakeFifo fifo;
    testing_support::TestHost host;
};

}  // namespace testing_support
