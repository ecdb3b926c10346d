// The phone server's limits on strangers, without sockets: waiting connections, code guesses and
// the refusal lines, on a clock the tests move by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admission.h"

namespace {

using bowpad::phone::CodeGuesses;
using bowpad::phone::RefusalLog;
using bowpad::phone::WaitingConnections;
using namespace std::chrono_literals;
using Clock = CodeGuesses::Clock;

class WaitingConnectionsTest : public testing::Test {
  protected:
    // Admits a connection named name from address; its closing is noted in closed.
    WaitingConnections::Ticket Admit(const std::string& address, const std::string& name) {
        return slots.Admit(address, [this, name] { closed.push_back(name); });
    }

    WaitingConnections slots{4, 2};
    std::vector<std::string> closed;
};

TEST_F(WaitingConnectionsTest, AnAddressOverItsShareLosesItsOwnOldestConnection) {
    Admit("10.0.0.1", "a1");
    Admit("10.0.0.2", "b1");
    Admit("10.0.0.1", "a2");
    Admit("10.0.0.1", "a3");
    EXPECT_EQ(closed, std::vector<std::string>{"a1"});
    EXPECT_EQ(slots.CountFrom("10.0.0.1"), 2u);
    EXPECT_EQ(slots.CountFrom("10.0.0.2"), 1u);
}

TEST_F(WaitingConnectionsTest, WhenAllAreTakenANewcomerClosesTheOldestOfTheBusiestAddress) {
    Admit("10.0.0.1", "a1");
    Admit("10.0.0.2", "b1");
    Admit("10.0.0.2", "b2");
    Admit("10.0.0.1", "a2");
    ASSERT_EQ(slots.Count(), 4u);
    // Two addresses hold two each; the tie goes to either, and only ever its oldest goes.
    Admit("10.0.0.9", "phone");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0] == "a1" || closed[0] == "b1") << closed[0];
    EXPECT_EQ(slots.CountFrom("10.0.0.9"), 1u);
    EXPECT_EQ(slots.Count(), 4u);

    // The next stranger closes the other busy address's oldest, never the phone's connection.
    Admit("10.0.0.8", "stranger");
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_TRUE(closed[1] == "a1" || closed[1] == "b1") << closed[1];
    EXPECT_NE(closed[0], closed[1]);
    EXPECT_EQ(slots.CountFrom("10.0.0.9"), 1u);
}

TEST_F(WaitingConnectionsTest, ReleasedSlotsAreFreeAndCloseOldestGoesInOrderOnce) {
    auto first = Admit("10.0.0.1", "a1");
    Admit("10.0.0.2", "b1");
    Admit("10.0.0.3", "c1");
    Admit("10.0.0.4", "d1");
    slots.Release(first);
    slots.Release(first);  // again, and unknown tickets: ignored
    slots.Release(12345);
    Admit("10.0.0.5", "e1");
    EXPECT_TRUE(closed.empty());

    while (slots.CloseOldest()) {
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"b1", "c1", "d1", "e1"}));
    EXPECT_EQ(slots.Count(), 0u);
    EXPECT_FALSE(slots.CloseOldest());
}

class CodeGuessesTest : public testing::Test {
  protected:
    // Gives one wrong code from address at now, as the server does: only when it need not wait.
    void Guess(const std::string& address) {
        ASSERT_EQ(guesses.Wait(address, now), Clock::duration::zero());
        guesses.Wrong(address, now);
    }

    CodeGuesses guesses;
    Clock::time_point now = Clock::time_point() + 1h;
};

TEST_F(CodeGuessesTest, AFewWrongCodesAreFreeThenEachCostsTwiceTheWaitOfTheLast) {
    const std::string stranger = "10.0.0.66";
    for (int i = 0; i < 4; ++i)
        Guess(stranger);
    EXPECT_EQ(guesses.Wait(stranger, now), Clock::duration::zero());
    Guess(stranger);

    std::vector<Clock::duration> waits;
    for (int i = 0; i < 6; ++i) {
        const Clock::duration wait = guesses.Wait(stranger, now);
        waits.push_back(wait);
        EXPECT_EQ(guesses.Wait(stranger, now + 1ms), wait - 1ms);
        now += wait;
        Guess(stranger);
    }
    EXPECT_EQ(waits, (std::vector<Clock::duration>{1s, 2s, 4s, 8s, 10s, 10s}));

    // Another address is heard at once all along.
    EXPECT_EQ(guesses.Wait("10.0.0.7", now), Clock::duration::zero());
}

TEST_F(CodeGuessesTest, TheRightCodeOrTenQuietMinutesClearTheRecord) {
    for (int i = 0; i < 5; ++i)
        Guess("10.0.0.1");
    for (int i = 0; i < 5; ++i)
        Guess("10.0.0.2");
    now += 1s;
    guesses.Right("10.0.0.1");
    now += 10min;
    for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
        SCOPED_TRACE(address);
        // Four more wrong codes are free again.
        for (int i = 0; i < 4; ++i)
            Guess(address);
        EXPECT_EQ(guesses.Wait(address, now), Clock::duration::zero());
    }
}

TEST_F(CodeGuessesTest, AnEmptyBudgetStopsKnownGuessersButNotANewAddress) {
    // Thirty addresses, one wrong code each: the shared budget is spent.
    for (int i = 0; i < 30; ++i)
        Guess("10.0.1." + std::to_string(i));
    EXPECT_GT(guesses.Wait("10.0.1.0", now), Clock::duration::zero());
    EXPECT_LE(guesses.Wait("10.0.1.0", now), 1s);
    EXPECT_EQ(guesses.Wait("10.0.2.1", now), Clock::duration::zero()) << "a phone of its own";

    // It refills at one wrong code a second.
    now += 1s;
    Guess("10.0.1.0");
    EXPECT_GT(guesses.Wait("10.0.1.1", now), Clock::duration::zero());
    now += 30s;
    for (int i = 1; i < 30; ++i)
        Guess("10.0.1." + std::to_string(i));
}

TEST(CodeGuessesRecords, StayBoundedAndTheStalestGoesFirst) {
    CodeGuesses::Rules rules;
    rules.addresses = 3;
    rules.freeWrongCodes = 1;
    CodeGuesses guesses(rules);
    Clock::time_point now = Clock::time_point() + 1h;
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
        guesses.Wrong(address, now);
        now += 1ms;
    }
    EXPECT_EQ(guesses.Wait("10.0.0.1", now), Clock::duration::zero());
    EXPECT_GT(guesses.Wait("10.0.0.2", now), Clock::duration::zero());
    EXPECT_GT(guesses.Wait("10.0.0.4", now), Clock::duration::zero());
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(part) != std::string::npos;
    return count;
}

TEST(RefusalLogTest, TheFirstRefusalOfAReasonIsToldAtOnceAndTheRestOncePerPeriod) {
    RefusalLog refusals;
    EXPECT_EQ(refusals.Refused("10.0.0.1", "no valid pairing code"),
              "refused a connection from 10.0.0.1: no valid pairing code");
    EXPECT_EQ(refusals.Refused("10.0.0.1", "too many wrong pairing codes"),
              "refused a connection from 10.0.0.1: too many wrong pairing codes");
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(refusals.Refused("10.0.0.1", "too many wrong pairing codes"), "");
    EXPECT_EQ(refusals.Refused("10.0.0.1", "no valid pairing code"), "");
    EXPECT_EQ(refusals.EndPeriod("5 s"),
              std::vector<std::string>{"refused 1001 more connections from 10.0.0.1 in the last "
                                       "5 s (no valid pairing code: 1, too many wrong pairing "
                                       "codes: 1000)"});
    // Still refused: counted, not told at once.
    EXPECT_EQ(refusals.Refused("10.0.0.1", "too many wrong pairing codes"), "");
    EXPECT_EQ(refusals.EndPeriod("5 s").size(), 1u);
    // A whole quiet period, and the next refusal is news again.
    EXPECT_FALSE(refusals.Quiet());
    EXPECT_TRUE(refusals.EndPeriod("5 s").empty());
    EXPECT_TRUE(refusals.Quiet());
    EXPECT_NE(refusals.Refused("10.0.0.1", "too many wrong pairing codes"), "");
}

TEST(RefusalLogTest, ManyAddressesShareOneLineBeyondTheFirstFew) {
    RefusalLog refusals(8);
    std::vector<std::string> lines;
    for (int round = 0; round < 100; ++round) {
        for (int address = 0; address < 200; ++address) {
            std::string line = refusals.Refused("10.0.0." + std::to_string(address), "why");
            if (!line.empty())
                lines.push_back(line);
        }
    }
    EXPECT_EQ(lines.size(), 8u);
    std::vector<std::string> summary = refusals.EndPeriod("5 s");
    EXPECT_EQ(summary.size(), 9u);
    EXPECT_EQ(CountContaining(summary, "refused 99 more connections from 10.0.0."), 8u);
    EXPECT_EQ(CountContaining(summary, "refused 19200 connections from other addresses"), 1u);
}

}  // namespace
