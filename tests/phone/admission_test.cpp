// The phone server's limits on strangers, without sockets: waiting connections, code guesses and
// the refusal lines, on a clock the tests move by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "phone/admission/admission.h"

namespace {

using bowpad::phone::CodeGuesses;
using bowpad::phone::RefusalLog;
using bowpad::phone::WaitingConnections;
using namespace std::chrono_literals;
using Clock = CodeGuesses::Clock;

class WaitingConnectionsTest : public testing::Test {
  protected:
    // Admits a connection named name from address now; its closing is noted in closed.
    WaitingConnections::Ticket Admit(const std::string& address, const std::string& name) {
        return slots.Admit(address, now, [this, name] { closed.push_back(name); });
    }

    WaitingConnections slots{WaitingConnections::Rules{4, 2}};
    std::vector<std::string> closed;
    Clock::time_point now = Clock::time_point() + 1h;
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

TEST_F(WaitingConnectionsTest, ReleasedSlotsAreFreeAndCloseOneGoesInOrderOnce) {
    auto first = Admit("10.0.0.1", "a1");
    Admit("10.0.0.2", "b1");
    Admit("10.0.0.3", "c1");
    Admit("10.0.0.4", "d1");
    slots.Release(first);
    slots.Release(first);  // again, and unknown tickets: ignored
    slots.Release(12345);
    Admit("10.0.0.5", "e1");
    EXPECT_TRUE(closed.empty());

    while (slots.CloseOne(now)) {
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"b1", "c1", "d1", "e1"}));
    EXPECT_EQ(slots.Count(), 0u);
    EXPECT_FALSE(slots.CloseOne(now));
}

TEST_F(WaitingConnectionsTest, ThoseWaitingPastTheGraceGoBeforeOneThatJustArrived) {
    Admit("10.0.0.1", "a1");
    Admit("10.0.0.2", "b1");
    Admit("10.0.0.3", "c1");
    now += 5s;
    Admit("10.0.0.9", "phone");
    for (const char* address : {"10.0.0.4", "10.0.0.5", "10.0.0.6"}) {
        now += 10ms;
        Admit(address, address);
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"a1", "b1", "c1"}));
    EXPECT_EQ(slots.CountFrom("10.0.0.9"), 1u);
}

// A phone's page showed the code; its next connections (the socket, a reload) come while every
// slot is taken, its address now the busiest: strangers' connections go first, until those of
// addresses that showed the code hold more than half the slots, or ten minutes have passed.
TEST_F(WaitingConnectionsTest, AnAddressThatShowedTheCodeIsSparedUntilItHoldsHalf) {
    slots.Vouch("10.0.0.9", now);
    Admit("10.0.0.9", "socket");
    Admit("10.0.0.1", "a1");
    Admit("10.0.0.2", "b1");
    Admit("10.0.0.3", "c1");
    Admit("10.0.0.9", "reload");
    EXPECT_EQ(closed, std::vector<std::string>{"a1"});
    Admit("10.0.0.4", "d1");
    EXPECT_EQ(closed, (std::vector<std::string>{"a1", "b1"}));

    // A third would hold three of four slots: the oldest of them goes like a stranger's.
    slots.Vouch("10.0.0.8", now);
    Admit("10.0.0.8", "other");
    EXPECT_EQ(closed, (std::vector<std::string>{"a1", "b1", "c1"}));
    Admit("10.0.0.5", "e1");
    EXPECT_EQ(closed, (std::vector<std::string>{"a1", "b1", "c1", "socket"}));

    now += 10min;
    Admit("10.0.0.9", "late");
    EXPECT_EQ(closed.back(), "d1");
    now += 2s;
    Admit("10.0.0.6", "f1");
    EXPECT_EQ(closed.back(), "late") << "no longer spared, and the busiest";
}

// 64 addresses each hold a connection and open a hundred more a second, all held open until
// closed; a phone on an address of its own shows the code 30 ms after it connects.
TEST(WaitingConnectionsFlood, APhoneThatJustArrivedKeepsItsSlotWhileEveryAddressFloods) {
    WaitingConnections slots;  // the server's rules
    Clock::time_point now = Clock::time_point() + 1h;
    const auto stranger = [](int i) { return "127.0.1." + std::to_string(1 + i % 64); };
    const auto closeStranger = [] {};
    for (int i = 0; i < 64; ++i)
        slots.Admit(stranger(i), now, closeStranger);
    now += 10s;

    const auto step = std::chrono::duration_cast<Clock::duration>(1s) / 6400;
    const int showsCode = static_cast<int>(30ms / step);
    int admitted = 0;
    for (int phone = 0; phone < 20; ++phone) {
        bool closed = false;
        WaitingConnections::Ticket ticket = 0;
        for (int n = 0; n < 1600 + showsCode; ++n) {
            if (n == 1600)
                ticket = slots.Admit("127.0.0.200", now, [&] { closed = true; });
            slots.Admit(stranger(n), now, closeStranger);
            now += step;
        }
        if (!closed) {
            ++admitted;
            slots.Release(ticket);
        }
    }
    EXPECT_EQ(admitted, 20);
    EXPECT_LE(slots.Count(), 64u);
}

// One address opens connections as fast as it can: past a few a second it is turned away
// before its handshake, however many it tries; another address, or one that showed the code
// (four times as many), is still welcome.
TEST(WaitingConnectionsWelcome, TurnsAwayAnAddressThatOpensFasterThanAPhone) {
    WaitingConnections slots;
    Clock::time_point now = Clock::time_point() + 1h;
    int welcomed = 0;
    for (int n = 0; n < 10000; ++n, now += 1ms) {
        if (slots.Welcome("10.0.0.1", now)) {
            ++welcomed;
            slots.Release(slots.Admit("10.0.0.1", now, [] {}));
        }
    }
    EXPECT_GE(welcomed, 50);
    EXPECT_LE(welcomed, 16 + 12 * 10) << "the first burst, then about eleven a second";
    EXPECT_TRUE(slots.Welcome("10.0.0.2", now));
    slots.Vouch("10.0.0.3", now);
    int vouched = 0;
    for (int n = 0; n < 40; ++n) {
        if (slots.Welcome("10.0.0.3", now)) {
            ++vouched;
            slots.Release(slots.Admit("10.0.0.3", now, [] {}));
        }
    }
    EXPECT_GT(vouched, 16);
}

// Handshakes in turn: two at once; of those waiting, the address with the fewest first.
TEST(HandshakeTurnsTest, AFloodsAddressWaitsBehindAPhonesAndTurnsComeBack) {
    bowpad::phone::HandshakeTurns turns(2);
    std::vector<std::string> started;
    std::vector<uint64_t> tickets;
    for (int i = 0; i < 6; ++i) {
        tickets.push_back(turns.Ask(
            "10.0.0.1", [&started, i] { started.push_back("flood" + std::to_string(i)); }));
    }
    const uint64_t phone = turns.Ask("10.0.0.9", [&started] { started.push_back("phone"); });
    EXPECT_EQ(started, (std::vector<std::string>{"flood0", "flood1"}));
    EXPECT_EQ(turns.Waiting(), 5u);
    turns.Done(tickets[0]);
    EXPECT_EQ(started.back(), "phone") << "the least busy address first";
    turns.Done(tickets[3]);  // one that went while it waited
    turns.Done(phone);
    EXPECT_EQ(started.back(), "flood2");
    turns.Done(12345);  // unknown: ignored
    EXPECT_EQ(turns.InProgress(), 2u);
    EXPECT_EQ(turns.Waiting(), 2u);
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

TEST_F(CodeGuessesTest, AnEmptyBudgetStopsEveryAddressUntilItRefills) {
    // Thirty addresses, one wrong code each: the shared budget is spent.
    for (int i = 0; i < 30; ++i)
        Guess("10.0.1." + std::to_string(i));
    EXPECT_GT(guesses.Wait("10.0.1.0", now), Clock::duration::zero());
    EXPECT_LE(guesses.Wait("10.0.1.0", now), 5s) << "a wrong code leaves it less of the reserve";
    EXPECT_GT(guesses.Wait("10.0.2.1", now), Clock::duration::zero()) << "a new address";
    EXPECT_LE(guesses.Wait("10.0.2.1", now), 1s);

    // It refills at one wrong code a second.
    now += 1s;
    Guess("10.0.2.1");
    EXPECT_GT(guesses.Wait("10.0.2.2", now), Clock::duration::zero());
    now += 30s;
    for (int i = 1; i < 26; ++i)
        Guess("10.0.1." + std::to_string(i));
}

// A budget that never refills: the wait is for one wrong code an hour, not a division by zero.
TEST(CodeGuessesRules, ARefillOfNoneWaitsAnHourForTheNextWrongCode) {
    for (double refill : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(refill);
        CodeGuesses::Rules rules;
        rules.budget = 1;
        rules.reserve = 0;
        rules.budgetRefillPerSecond = refill;
        CodeGuesses guesses(rules);
        Clock::time_point now = Clock::time_point() + 1h;
        ASSERT_EQ(guesses.Wait("10.0.0.1", now), Clock::duration::zero());
        guesses.Wrong("10.0.0.1", now);
        const Clock::duration wait = guesses.Wait("10.0.0.2", now);
        EXPECT_GT(wait, 59min);
        EXPECT_LE(wait, 1h);
        EXPECT_EQ(guesses.Wait("10.0.0.2", now + 1h), Clock::duration::zero());
    }
}

// Strangers give wrong codes as fast as they are heard, 26,000 requests a second from many
// addresses in turn: 2,000, which are remembered, and 10,000, more than are, so that each comes
// back forgotten.
TEST(CodeGuessesFromManyAddresses, GetNoMoreWrongCodesThanTheBudgetTogether) {
    struct Case {
        int addresses;
        bool phoneHeard;  // the strangers each known to ask fast, the reserve stays a phone's
    };
    for (const Case& many : {Case{2000, true}, Case{10000, false}}) {
        SCOPED_TRACE(many.addresses);
        CodeGuesses guesses;
        Clock::time_point now = Clock::time_point() + 1h;
        int judged = 0;
        const auto step = std::chrono::duration_cast<Clock::duration>(1s) / 26000;
        for (int n = 0; n < 10 * 26000; ++n) {
            const int a = n % many.addresses;
            const std::string address = "10." + std::to_string(a / 62500) + "." +
                                        std::to_string(a / 250 % 250) + "." +
                                        std::to_string(a % 250);
            if (guesses.Wait(address, now) == Clock::duration::zero()) {
                guesses.Wrong(address, now);
                ++judged;
            }
            now += step;
        }
        EXPECT_LE(judged, 30 + 10 + 1) << "the burst and ten seconds of refill";
        EXPECT_LE(guesses.Remembered(), CodeGuesses::Rules{}.addresses);
        if (many.phoneHeard) {
            EXPECT_EQ(guesses.Wait("10.9.9.9", now), Clock::duration::zero()) << "a phone";
        }
    }
}

// Strangers on 20 addresses send 3,000 requests a second with wrong codes; then a phone whose
// page was left open with an old code sends it twice, and after that the right one every second.
TEST_F(CodeGuessesTest, StrangersThatAskFastLeaveAPhoneToItsOwnRecord) {
    int stranger = 0;
    const auto strangersFor = [&](Clock::duration length) {
        const auto step = std::chrono::duration_cast<Clock::duration>(1s) / 3000;
        for (const auto end = now + length; now < end; now += step) {
            const std::string address = "10.0.3." + std::to_string(stranger++ % 20);
            if (guesses.Wait(address, now) == Clock::duration::zero())
                guesses.Wrong(address, now);
        }
    };
    strangersFor(10s);
    const std::string phone = "10.0.4.1";
    for (int stale = 0; stale < 2; ++stale) {
        SCOPED_TRACE(stale);
        Guess(phone);
        strangersFor(1s);
    }
    int heard = 0;
    for (int right = 0; right < 60; ++right) {
        if (guesses.Wait(phone, now) == Clock::duration::zero()) {
            ++heard;
            guesses.Right(phone);
        }
        strangersFor(1s);
    }
    EXPECT_EQ(heard, 60);
    EXPECT_EQ(guesses.Wait("10.0.4.2", now), Clock::duration::zero()) << "a new phone";
}

// Rules out of their range are held to it, as the waiting connections' are: a budget that never
// refills would divide the wait by zero, a first wait of nothing never grow.
TEST(CodeGuessesRules, OutOfRangeAreClampedAndEveryWaitIsADuration) {
    for (double refill : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(refill);
        CodeGuesses::Rules rules;
        rules.budget = 2;
        rules.reserve = 0;
        rules.budgetRefillPerSecond = refill;
        rules.firstWait = Clock::duration::zero();
        CodeGuesses guesses(rules);
        Clock::time_point now = Clock::time_point() + 1h;
        for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
            ASSERT_EQ(guesses.Wait(address, now), Clock::duration::zero());
            guesses.Wrong(address, now);
        }
        // The budget is spent: it refills at the least rate, so the wait is long but a duration.
        const Clock::duration wait = guesses.Wait("10.0.0.3", now);
        EXPECT_GT(wait, 100s);
        EXPECT_LE(wait, std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(CodeGuesses::kLongestBudgetWaitS)));
        EXPECT_EQ(guesses.Wait("10.0.0.3", now + wait), Clock::duration::zero());
    }
    // A first wait of nothing still grows once the free codes are used.
    CodeGuesses::Rules rules;
    rules.firstWait = Clock::duration::zero();
    rules.freeWrongCodes = -3;  // none free
    CodeGuesses guesses(rules);
    const Clock::time_point now = Clock::time_point() + 1h;
    guesses.Wrong("10.0.0.9", now);
    EXPECT_GT(guesses.Wait("10.0.0.9", now), Clock::duration::zero());
}

// Guessers that each look like a phone: about one request a second from each of many addresses,
// each giving wrong codes while it is heard. Then phones come with the right code, one a second,
// each from an address of its own. Before, the phones got in 3 of 30 times beside 25 guessing
// addresses, 1 of 30 beside 100 and never beside 2,000: every refilled wrong code went to
// whoever asked first.
TEST(CodeGuessesFromSlowGuessers, LeaveAFirstPairingItsTurn) {
    for (const int addresses : {25, 100}) {
        SCOPED_TRACE(addresses);
        CodeGuesses guesses;
        Clock::time_point now = Clock::time_point() + 1h;
        const auto step = std::chrono::duration_cast<Clock::duration>(1s) / addresses;
        int guesser = 0, heard = 0;
        const auto guessFor = [&](Clock::duration length) {
            for (const auto end = now + length; now < end; now += step) {
                const std::string address = "10.1." + std::to_string(guesser / 250 % 250) + "." +
                                            std::to_string(guesser % 250);
                guesser = (guesser + 1) % addresses;
                if (guesses.Wait(address, now) == Clock::duration::zero())
                    guesses.Wrong(address, now);
            }
        };
        guessFor(60s);
        for (int phone = 0; phone < 30; ++phone) {
            const std::string address = "10.2.0." + std::to_string(phone);
            if (guesses.Wait(address, now) == Clock::duration::zero()) {
                ++heard;
                guesses.Right(address);
            }
            guessFor(1s);
        }
        // (Strangers on addresses they never guessed from take one wrong code each from the
        // reserve, as a first pairing does: beside thousands, a phone that paired before comes
        // in by its token.)
        EXPECT_EQ(heard, 30);
    }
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
    EXPECT_EQ(guesses.Remembered(), 3u);
    EXPECT_GT(guesses.Wait("10.0.0.2", now), Clock::duration::zero());
    EXPECT_GT(guesses.Wait("10.0.0.4", now), Clock::duration::zero());
    EXPECT_EQ(guesses.Wait("10.0.0.1", now), Clock::duration::zero());
    EXPECT_EQ(guesses.Remembered(), 3u);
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
    EXPECT_EQ(CountContaining(summary,
                              "refused 19200 connections from more than 64 other "
                              "addresses in the last 5 s"),
              1u);
}

TEST(RefusalLogTest, APhoneRefusedAmongAFloodsAddressesIsNamed) {
    RefusalLog refusals;
    std::vector<std::string> lines;
    for (int round = 0; round < 100; ++round) {
        for (int address = 0; address < 64; ++address) {
            if (round == 50 && address == 32)
                lines.push_back(refusals.Refused("10.0.9.1", "too many connections wait"));
            lines.push_back(refusals.Refused("10.0.0." + std::to_string(address), "why"));
        }
    }
    for (std::string& line : refusals.EndPeriod("5 s"))
        lines.push_back(std::move(line));
    EXPECT_EQ(CountContaining(lines, "10.0.9.1"), 1u);
    EXPECT_EQ(CountContaining(lines,
                              "refused 1 connection from 10.0.9.1 in the last 5 s (too "
                              "many connections wait: 1)"),
              1u);
    EXPECT_EQ(CountContaining(lines, "refused 5601 connections from 57 other addresses"), 1u);
}

}  // namespace
