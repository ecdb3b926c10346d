// What strangers may cost the phone server: connections that have not shown the pairing code,
// guesses of the code, and the log lines their refusals take. Plain bookkeeping without sockets
// or clocks of its own, so that each rule can be tried on its own; the server holds one of each.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace bowpad::phone {

// Slots for connections that have not shown the pairing code yet. One address holds at most
// perAddress of them and all addresses together at most limit; a new connection makes room by
// closing the oldest of its own address when that is full, else the oldest of the address that
// holds the most. So a stranger holding connections open costs a bounded number of descriptors
// and never keeps out a phone that arrives from an address of its own.
class WaitingConnections {
  public:
    using Ticket = uint64_t;  // 0 is never handed out
    using Close = std::function<void()>;

    WaitingConnections(size_t limit, size_t perAddress);

    // Takes a slot for a new connection from address; close ends that connection when its slot
    // is needed (it is called at most once, and the slot is free from then on).
    Ticket Admit(const std::string& address, Close close);
    // The connection showed the code or is gone. Unknown tickets are ignored.
    void Release(Ticket ticket);
    // Closes the oldest waiting connection, to free its descriptor; false if there is none.
    bool CloseOldest();

    size_t Count() const { return entries_.size(); }
    size_t CountFrom(const std::string& address) const;

  private:
    struct Entry {
        std::string address;
        Close close;
    };
    using Entries = std::map<Ticket, Entry>;  // tickets grow, so the oldest comes first

    Entries::iterator OldestFrom(const std::string& address);
    const std::string& Busiest() const;
    void Evict(Entries::iterator entry);
    void Forget(Entries::iterator entry);

    size_t limit_;
    size_t perAddress_;
    Ticket next_ = 1;
    Entries entries_;
    std::unordered_map<std::string, size_t> counts_;  // waiting connections per address
};

// How often the pairing code may be guessed. An address gets a few wrong codes free, then has to
// wait before each further one, twice as long as before each time; while it waits, a code from
// it is refused without being looked at. All addresses spend from one budget of wrong codes: while
// it is empty, addresses with wrong codes on record are refused too, and all others are still
// heard, so that a phone arriving from an address of its own is never slowed by strangers.
class CodeGuesses {
  public:
    using Clock = std::chrono::steady_clock;

    struct Rules {
        int freeWrongCodes = 5;
        Clock::duration firstWait = std::chrono::seconds(1);
        Clock::duration longestWait = std::chrono::seconds(10);
        Clock::duration forgetAfter = std::chrono::minutes(10);  // without a wrong code
        double budget = 30;  // wrong codes all addresses may give in a burst
        double budgetRefillPerSecond = 1;
        size_t addresses = 1024;  // records kept; the stalest makes room
    };

    CodeGuesses() : CodeGuesses(Rules{}) {}
    explicit CodeGuesses(Rules rules);

    // Zero when a code from address may be checked now, else how long it has to wait.
    Clock::duration Wait(const std::string& address, Clock::time_point now);
    void Wrong(const std::string& address, Clock::time_point now);
    void Right(const std::string& address);  // clears the address's record

  private:
    struct Record {
        int wrong = 0;
        Clock::time_point last;   // the latest wrong code
        Clock::time_point until;  // no code is heard before this
    };

    void Refill(Clock::time_point now);
    Record& RecordFor(const std::string& address, Clock::time_point now);
    Clock::duration WaitAfter(int wrong) const;

    Rules rules_;
    double budget_;
    Clock::time_point refilled_;
    std::unordered_map<std::string, Record> records_;
};

// Refusals as log lines that stay few whatever strangers send: an address's first refusal for
// each reason in a period is told at once, those that follow in one line for the address when
// the period ends. Up to addresses addresses are told apart in a period; the others share a line.
class RefusalLog {
  public:
    explicit RefusalLog(size_t addresses = 8) : addresses_(addresses) {}

    // The line to log now, or empty when the refusal waits for the period's end.
    std::string Refused(const std::string& address, const std::string& why);
    // Ends a period (its length as the lines name it, such as "5 s"): the lines that sum up what
    // was not told yet.
    std::vector<std::string> EndPeriod(const std::string& length);
    // Nothing held: the next period need not be ended.
    bool Quiet() const { return held_.empty() && others_ == 0; }

  private:
    using Untold = std::map<std::string, size_t>;  // by reason; each one told once already

    size_t addresses_;
    std::map<std::string, Untold> held_;  // addresses told about in this period
    size_t others_ = 0;                   // refusals of addresses beyond those
};

}  // namespace bowpad::phone
