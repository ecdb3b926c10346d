// What waits for the paired phone's socket: bounded, whatever is sent to a page that never reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone/server/outbox.h"

namespace {

using bowpad::phone::Outbox;
using bowpad::phone::Outgoing;

// Writes what the outbox holds, in order, as the link does once its socket takes data again.
std::vector<std::string> Drain(Outbox& outbox) {
    std::vector<std::string> written;
    for (bool more = outbox.Size() > 0; more; more = outbox.Pop())
        written.push_back(outbox.Front());
    return written;
}

TEST(OutboxTest, BehindTheMessageBeingWrittenEachKindWaitsOnceWithItsNewest) {
    Outbox outbox;
    EXPECT_TRUE(outbox.Put(Outgoing::kPong, "pong 0")) << "nothing was being written";
    for (int n = 1; n <= 100000; ++n)
        EXPECT_FALSE(outbox.Put(Outgoing::kPong, "pong " + std::to_string(n)));
    EXPECT_FALSE(outbox.Put(Outgoing::kScene, "Menu"));
    EXPECT_FALSE(outbox.Put(Outgoing::kVibration, "vibrate"));
    EXPECT_FALSE(outbox.Put(Outgoing::kVibration, "vibrate"));
    EXPECT_FALSE(outbox.Put(Outgoing::kScene, "Target"));
    EXPECT_EQ(outbox.Size(), 4u);
    EXPECT_EQ(Drain(outbox),
              (std::vector<std::string>{"pong 0", "pong 100000", "Target", "vibrate"}));

    // Empty again: the next message is written at once, and one of its kind can wait behind it.
    EXPECT_TRUE(outbox.Put(Outgoing::kScene, "Menu"));
    EXPECT_FALSE(outbox.Put(Outgoing::kScene, "Target"));
    EXPECT_EQ(Drain(outbox), (std::vector<std::string>{"Menu", "Target"}));
}

}  // namespace
