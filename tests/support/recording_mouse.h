// A mouse that writes down what the touch handling asks of it instead of moving the pointer.
// Install() swaps gModule.mouse for the recorders; Restore() puts the saved table back. The
// worker may call it while a test thread reads it, so every member is guarded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "module/module_state.h"

namespace testing_support {

class RecordingMouse {
  public:
    static void Install() {
        saved_ = bowpad::gModule.mouse;
        bowpad::gModule.mouse.moveRelative = &Move;
        bowpad::gModule.mouse.leftDown = &Down;
        bowpad::gModule.mouse.leftUp = &Up;
        bowpad::gModule.mouse.sleepMilliseconds = &Sleep;
        Clear();
    }
    static void Restore() {
        Release();
        bowpad::gModule.mouse = saved_;
        std::lock_guard<std::mutex> guard(mutex_);
        note_ = nullptr;
    }

    // "move dx dy", "down", "sleep ms", "up", oldest first.
    static std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    static size_t CallCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_.size();
    }
    static void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

    // What note() returns is appended to every later entry after an "@", so a test can tell
    // what else had happened by then.
    static void SetNote(std::string (*note)()) {
        std::lock_guard<std::mutex> guard(mutex_);
        note_ = note;
    }

    // The next button press blocks its caller (the worker) until Release().
    static void HoldNextPress() {
        std::lock_guard<std::mutex> guard(mutex_);
        holdNextPress_ = true;
        holding_ = false;
    }
    // True once a press is being held, within a few seconds.
    static bool WaitUntilHolding() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [] { return holding_; });
    }
    static void Release() {
        std::lock_guard<std::mutex> guard(mutex_);
        holdNextPress_ = false;
        holding_ = false;
        changed_.notify_all();
    }

  private:
    static void Add(std::string call) {
        if (note_ != nullptr)
            call += " @" + note_();
        calls_.push_back(call);
    }
    static void Move(int dx, int dy) {
        std::lock_guard<std::mutex> guard(mutex_);
        Add("move " + std::to_string(dx) + " " + std::to_string(dy));
    }
    static void Down() {
        std::unique_lock<std::mutex> lock(mutex_);
        Add("down");
        if (!holdNextPress_)
            return;
        holdNextPress_ = false;
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [] { return !holding_; });
    }
    static void Up() {
        std::lock_guard<std::mutex> guard(mutex_);
        Add("up");
    }
    static void Sleep(unsigned milliseconds) {
        std::lock_guard<std::mutex> guard(mutex_);
        Add("sleep " + std::to_string(milliseconds));
    }

    static inline bowpad::MouseOutput saved_;
    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline std::vector<std::string> calls_;
    static inline std::string (*note_)() = nullptr;
    static inline bool holdNextPress_ = false;
    static inline bool holding_ = false;
};

}  // namespace testing_support
