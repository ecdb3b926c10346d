// Opens the tests' FifoInt.dll from a folder of the bin directory and binds its controls.
#pragma once

#include <string>
#include <vector>

#include "platform/library.h"
#include "support/fake_fifo.h"

namespace testing_support {

// Folders (under the bin directory) holding each build of the tests' FIFO library.
constexpr const wchar_t* kFakeFifoDir = L"fake_fifo";                 // all six entry points
constexpr const wchar_t* kFakeFifoNoClientDir = L"fake_fifo_no_cln";  // lacks FifoClnStart

class FakeFifo {
  public:
    explicit FakeFifo(const wchar_t* folder = kFakeFifoDir);
    ~FakeFifo();
    FakeFifo(const FakeFifo&) = delete;
    FakeFifo& operator=(const FakeFifo&) = delete;

    bool Loaded() const { return library_ != nullptr; }
    // The data directory to hand to Mod_SetDataInfo (no trailing separator).
    const std::wstring& DataDirectory() const { return directory_; }

    void Reset() { reset_(); }
    void SetRefuseOpen(bool refuse) { setRefuseOpen_(refuse ? 1 : 0); }
    void SetStatus(int status, bool signal = true) { setStatus_(status, signal ? 1 : 0); }
    void Queue(const wchar_t* message) { queue_(message); }
    std::vector<std::wstring> Written();
    fakefifo::Counters Counters();
    std::wstring ServerName();

  private:
    std::wstring directory_;
    bowpad::platform::Handle library_ = nullptr;
    fakefifo::ResetFn reset_ = nullptr;
    fakefifo::SetRefuseOpenFn setRefuseOpen_ = nullptr;
    fakefifo::SetStatusFn setStatus_ = nullptr;
    fakefifo::QueueMessageFn queue_ = nullptr;
    fakefifo::WrittenCountFn writtenCount_ = nullptr;
    fakefifo::CopyWrittenFn copyWritten_ = nullptr;
    fakefifo::GetCountersFn getCounters_ = nullptr;
    fakefifo::CopyServerNameFn copyServerName_ = nullptr;
};

}  // namespace testing_support

#include "support/wait_for.h"
