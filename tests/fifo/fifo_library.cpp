#include "fifo/fifo_library.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <unistd.h>
#endif

#include "platform/library.h"
#include "support/test_paths.h"

namespace fifotest {
FifoLibrary::FifoLibrary() {
    library_ = bowpad::platform::OpenLibrary(testing_support::BinPath(L"FifoInt.dll").c_str());
    bound_ = library_ != nullptr &&
             bowpad::platform::LookupFunction(library_, "FifoSvrStart", svrStart) &&
             bowpad::platform::LookupFunction(library_, "FifoClnStart", clnStart) &&
             bowpad::platform::LookupFunction(library_, "FifoRead", read) &&
             bowpad::platform::LookupFunction(library_, "FifoWrite", write) &&
             bowpad::platform::LookupFunction(library_, "FifoStop", stop) &&
             bowpad::platform::LookupFunction(library_, "FifoStatus", status) &&
             bowpad::platform::LookupFunction(library_, "FifoPeerStatus", peerStatus);
}

FifoLibrary::~FifoLibrary() {
    bowpad::platform::CloseLibrary(library_);
}

bool WaitSignalled(void* event, int timeoutMs) {
    if (event == nullptr)
        return false;
#if defined(_WIN32)
    return WaitForSingleObject(event, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
#else
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(event));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) {
            return false;
        }
        uint64_t value;
        if (::read(fd, &value, sizeof value) == sizeof value)
            return true;
        if (errno != EAGAIN && errno != EINTR)
            return false;
    }
#endif
}

RuntimeDirectory::RuntimeDirectory() {
#if !defined(_WIN32)
    char pattern[] = "/tmp/bowpad-fifo-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    path_ = pattern;
    const char* previous = getenv("XDG_RUNTIME_DIR");
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_)
        previous_ = previous;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
#endif
}

RuntimeDirectory::~RuntimeDirectory() {
#if !defined(_WIN32)
    if (path_.empty())
        return;
    if (hadPrevious_) {
        setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
#endif
}

std::wstring UniqueChannelName() {
    static std::atomic<int> counter{0};
#if defined(_WIN32)
    unsigned long process = GetCurrentProcessId();
#else
    unsigned long process = static_cast<unsigned long>(getpid());
#endif
    return L"bowpad-test-" + std::to_wstring(process) + L"-" + std::to_wstring(++counter);
}

Endpoint::Endpoint(FifoLibrary& library, Role role, const std::wstring& name, int timeoutMs)
    : library_(library) {
    auto start = role == Role::Server ? library.svrStart : library.clnStart;
    fifo_ = start(name.c_str(), timeoutMs, &statusEvent_, &readEvent_);
}

std::optional<int> Endpoint::NextStatus(int timeoutMs) {
    if (!WaitSignalled(statusEvent_, timeoutMs))
        return std::nullopt;
    return Status();
}

std::optional<std::wstring> Endpoint::Next(int timeoutMs) {
    if (!WaitSignalled(readEvent_, timeoutMs))
        return std::nullopt;
    wchar_t buffer[bowpad::fifo::kReceiveBufferChars];
    if (library_.read(fifo_, buffer) != 1)
        return std::nullopt;
    return std::wstring(buffer);
}

void Endpoint::Stop() {
    if (fifo_ != nullptr)
        library_.stop(fifo_);
    fifo_ = nullptr;
}

}  // namespace fifotest
