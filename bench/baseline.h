// The baselines the module is measured against: the least a host thread and a worker must do to
// hand one record over, or one text on to another process.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

#include "input/records.h"

namespace bench {

// A ring of records behind a plain mutex, with the module queues' drop-oldest rule and size.
template <typename Record>
class BareRing {
  public:
    void Push(const Record& record) {
        std::lock_guard<std::mutex> guard(mutex_);
        slots_[write_] = record;
        write_ = (write_ + 1) % kSlots;
        if (write_ == read_)
            read_ = (read_ + 1) % kSlots;
    }
    bool Pop(Record& out) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (read_ == write_)
            return false;
        out = slots_[read_];
        read_ = (read_ + 1) % kSlots;
        return true;
    }

  private:
    static constexpr int kSlots = 101;
    std::mutex mutex_;
    Record slots_[kSlots];
    int read_ = 0;
    int write_ = 0;
};

// Three rings, each with its eventfd, and a worker that waits on the three and drains whichever
// is signalled: the module's host-side hand-over without the filter and the handlers.
class HandOverBaseline {
  public:
    HandOverBaseline();
    ~HandOverBaseline();
    HandOverBaseline(const HandOverBaseline&) = delete;
    HandOverBaseline& operator=(const HandOverBaseline&) = delete;

    void Push(const bowpad::MotionSample& sample);
    void Push(const bowpad::TouchRecord& touch);
    void Push(const bowpad::KeyRecord& key);

  private:
    void Drain();

    BareRing<bowpad::MotionSample> motion_;
    BareRing<bowpad::TouchRecord> touches_;
    BareRing<bowpad::KeyRecord> keys_;
    int events_[4] = {-1, -1, -1, -1};  // motion, touch, key, stop
    std::thread worker_;
};

// An eventfd and a worker that, for each signal, sends one fixed text on a SOCK_SEQPACKET
// socket: the module's way from a host thread to the game without queue, handler or FIFO.
class WakeAndSendBaseline {
  public:
    WakeAndSendBaseline(int socket, const char* text);
    ~WakeAndSendBaseline();
    WakeAndSendBaseline(const WakeAndSendBaseline&) = delete;
    WakeAndSendBaseline& operator=(const WakeAndSendBaseline&) = delete;

    void Signal();

  private:
    void Serve();

    int socket_;
    const char* text_;
    int event_ = -1;
    int stop_ = -1;
    std::thread worker_;
};

}  // namespace bench
