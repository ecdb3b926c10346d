// What strangers may cost the phone server: connections that have not shown the pairing code,
// guesses of the code, and the log lines their refusals take. Plain bookkeeping without sockets
// or clocks of its own, so that each rule can be tried on its own; the server holds one of each.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bowpad::phone {

using AdmissionClock = std::chrono::steady_clock;

// How often something happened lately: a count that halves every half-life.
class RecentCount {
  public:
    double At(AdmissionClock::time_point now, AdmissionClock::duration halfLife) const;
    void Add(AdmissionClock::time_point now, AdmissionClock::duration halfLife) {
        count_ = At(now, halfLife) + 1;
        at_ = std::max(at_, now);
    }

  private:
    double count_ = 0;
    AdmissionClock::time_point at_{};
};

// A record for each address, for at most capacity addresses: the one used least recently makes
// room for a new one, in constant time however many addresses come and go.
template <class Record>
class AddressRecords {
  public:
    explicit AddressRecords(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

    const Record* Find(const std::string& address) const {
        auto found = index_.find(address);
        return found == index_.end() ? nullptr : &found->second->second;
    }
    // The address's record, made empty if there was none, and now the most recently used.
    Record& Use(const std::string& address) {
        if (auto found = index_.find(address); found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        if (order_.size() >= capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(address, Record{});
        index_.emplace(address, order_.begin());
        return order_.front().second;
    }
    void Erase(const std::string& address) {
        if (auto found = index_.find(address); found != index_.end()) {
            order_.erase(found->second);
            index_.erase(found);
        }
    }
    size_t Size() const { return order_.size(); }

  private:
    using Order = std::list<std::pair<std::string, Record>>;  // the most recently used first

    size_t capacity_;
    Order order_;
    std::unordered_map<std::string, typename Order::iterator> index_;
};

// Slots for connections that have not shown the pairing code yet. One address holds at most
// perAddress of them and all addresses together at most limit. A new connection makes room by
// closing the oldest of its own address when that is full; else, when all are taken, it closes
// one in this order:
// - a stranger's before one of an address that showed the code lately (a phone's next request,
//   its socket, a reload), as long as those hold no more than half the slots;
// - one past the grace period before any younger;
// - of the busiest address, the one that opened the most connections lately;
// - the oldest.
// So a stranger holding connections open costs a bounded number of descriptors; the rest of a
// phone's visit is spared once its first request has shown the code; and that first
// connection, its address's one, is closed only after every connection of an address that
// opened more lately and every older one of an address that opened as few: however many
// addresses strangers spread over, theirs at best go in turn with the phone's, oldest first.
class WaitingConnections {
  public:
    using Clock = AdmissionClock;
    using Ticket = uint64_t;  // 0 is never handed out
    using Close = std::function<void()>;

    struct Rules {
        // All together and from one address. A phone's browser opens up to six at once; both
        // stay far below the usual 1,024 descriptors of a process.
        size_t limit = 64;
        size_t perAddress = 8;
        Clock::duration grace = std::chrono::seconds(1);  // a phone shows its code sooner
        Clock::duration arrivalHalfLife = std::chrono::seconds(1);
        double mostArrivals = 16;  // at that half-life: about eleven a second
        size_t addresses = 4096;   // whose arrivals are remembered; the least recent makes room
        Clock::duration vouchedFor = std::chrono::minutes(10);  // after the code was shown
        size_t vouchedAddresses = 64;
    };

    WaitingConnections() : WaitingConnections(Rules{}) {}
    explicit WaitingConnections(Rules rules);

    // Whether a connection from address that has just been accepted is worth anything: an
    // address that opened more than mostArrivals lately (a phone opens a few) is turned away
    // before a byte of it is read, a TLS handshake least of all.
    bool Welcome(const std::string& address, Clock::time_point now) const;
    // Takes a slot for a new connection from address; close ends that connection when its slot
    // is needed (it is called at most once, and the slot is free from then on).
    Ticket Admit(const std::string& address, Clock::time_point now, Close close);
    // The connection showed the code or is gone. Unknown tickets are ignored.
    void Release(Ticket ticket);
    // A connection from address showed the code (or a paired page's token): its next ones are
    // spared for a while.
    void Vouch(const std::string& address, Clock::time_point now);
    // Closes the connection a newcomer would, to free its descriptor; false if there is none.
    bool CloseOne(Clock::time_point now);

    size_t Count() const { return entries_.size(); }
    size_t CountFrom(const std::string& address) const;

  private:
    struct Entry {
        std::string address;
        Clock::time_point admitted;
        Close close;
        bool vouched = false;
    };
    using Entries = std::map<Ticket, Entry>;  // tickets grow, so the oldest comes first

    Entries::iterator OldestFrom(const std::string& address);
    Entries::iterator ToClose(Clock::time_point now);
    void Evict(Entries::iterator entry);
    void Forget(Entries::iterator entry);

    Rules rules_;
    Ticket next_ = 1;
    Entries entries_;
    std::unordered_map<std::string, size_t> counts_;  // waiting connections per address
    AddressRecords<RecentCount> arrivals_;            // connections opened lately, per address
    AddressRecords<Clock::time_point> vouched_;       // when each showed the code last
    size_t vouchedCount_ = 0;                         // waiting connections of those
};

// TLS handshakes in progress, at most limit, the rest waiting their turn; of those waiting the
// one whose address has the fewest handshakes in progress and waiting goes first, then the
// oldest. A handshake costs the server's thread milliseconds of work, which a paired phone's
// messages wait behind: few at once keep that wait short, and a flood from some addresses
// leaves a phone's address first in line.
class HandshakeTurns {
  public:
    using Go = std::function<void()>;
    explicit HandshakeTurns(size_t limit = 4) : limit_(std::max<size_t>(limit, 1)) {}

    // Runs go now if a turn is free, else once one is; the handshake then holds it until
    // Done. Returns a ticket for Done (and for a connection that goes while it waits).
    uint64_t Ask(const std::string& address, Go go);
    // The handshake ended, or the connection went: its turn, or its place in line, is free.
    void Done(uint64_t ticket);

    size_t InProgress() const { return running_.size(); }
    size_t Waiting() const { return waiting_.size(); }

  private:
    struct Waiter {
        std::string address;
        Go go;
    };
    void Next();

    size_t limit_;
    uint64_t next_ = 1;
    std::map<uint64_t, std::string> running_;             // ticket: address
    std::map<uint64_t, Waiter> waiting_;                  // the oldest first
    std::unordered_map<std::string, size_t> perAddress_;  // running and waiting
};

// How often the pairing code may be guessed. An address gets a few wrong codes free, then has to
// wait before each further one, twice as long as before each time; while it waits, a code from
// it is refused without being looked at. All addresses, however many, spend from one budget of
// wrong codes, and none is heard while it is empty. Its last part is a reserve, shared out by
// how many wrong codes each address gave lately: one that gave none draws on all of it, each
// wrong code leaves an address less of it, and strangers that ask fast, or have used up their
// free wrong codes, none. So guessers that ask as slowly as a phone, each taking the wrong
// codes as the budget refills, leave the rest to a phone that comes with the right one, or one
// that showed a stale code once or twice, whose own record then says how long it waits; and
// strangers get one wrong code from the reserve per address they have never guessed from.
class CodeGuesses {
  public:
    using Clock = AdmissionClock;

    // What the rules are held to, so that every wait is a duration (see Clamped).
    static constexpr double kLeastRefillPerSecond = 1.0 / 3600;  // one wrong code an hour
    static constexpr double kLongestBudgetWaitS = 24 * 60 * 60;

    struct Rules {
        int freeWrongCodes = 5;
        Clock::duration firstWait = std::chrono::seconds(1);
        Clock::duration longestWait = std::chrono::seconds(10);
        Clock::duration forgetAfter = std::chrono::minutes(10);  // without a wrong code
        double budget = 30;                // wrong codes all addresses may give in a burst
        double budgetRefillPerSecond = 1;  // at least one an hour
        double reserve = 20;               // of the budget, for addresses that ask slowly
        double reservePerWrong = 4;  // what each recent wrong code of an address leaves it less
        // An address asks fast when its requests of late, a count that halves every
        // requestHalfLife, are more than fastRequests: a phone's page asks about once a second.
        double fastRequests = 30;
        Clock::duration requestHalfLife = std::chrono::seconds(10);
        // Records kept, a few hundred kilobytes; the least recently used makes room. Strangers on
        // no more addresses than this are each known to ask fast.
        size_t addresses = 4096;
    };

    CodeGuesses() : CodeGuesses(Rules{}) {}
    // Rules beyond what they are held to are clamped to it: a refill of at least
    // kLeastRefillPerSecond, a first wait of a tick or more and a longest no shorter, no negative
    // counts.
    explicit CodeGuesses(Rules rules);

    // A code from address has come, to be checked if this is zero; else how long the address has
    // to wait. Every call counts as one request of the address.
    Clock::duration Wait(const std::string& address, Clock::time_point now);
    void Wrong(const std::string& address, Clock::time_point now);
    void Right(const std::string& address);  // clears the address's record

    size_t Remembered() const { return records_.Size(); }

  private:
    struct Record {
        int wrong = 0;
        Clock::time_point last;   // the latest wrong code
        Clock::time_point until;  // no code is heard before this
        RecentCount requests;
        RecentCount wrongLately;  // halving every forgetAfter
    };

    void Refill(Clock::time_point now);
    Record& RecordFor(const std::string& address, Clock::time_point now);
    Clock::duration WaitAfter(int wrong) const;

    Rules rules_;
    double budget_;
    Clock::time_point refilled_;
    AddressRecords<Record> records_;
};

// How often something may be told: a burst of lines, then one each period; what comes between
// is counted, for the next line to say.
class LineBudget {
  public:
    using Clock = AdmissionClock;
    LineBudget(size_t burst, Clock::duration period) : burst_(burst), period_(period) {}

    // Whether a line may be told now; if not, it is counted.
    bool Allow(Clock::time_point now);
    // How many were not told since the last line that was, and from now none.
    size_t TakeLeftOut() { return std::exchange(leftOut_, 0); }

  private:
    size_t burst_;
    Clock::duration period_;
    double tokens_ = -1;  // before the first line: the whole burst
    Clock::time_point at_{};
    size_t leftOut_ = 0;
};

// Messages a link may deliver: rate a second, in bursts of up to burst; the rest are dropped and
// counted. Plain bookkeeping, on a clock given to it.
class MessageRate {
  public:
    using Clock = AdmissionClock;
    MessageRate(double rate, double burst) : rate_(rate), burst_(burst), tokens_(burst) {}

    // Whether the message that came now is taken; if not, it counts as dropped.
    bool Take(Clock::time_point now);
    size_t Dropped() const { return dropped_; }
    // How long until the next message would be taken: a link far past its rate is read no
    // sooner, which slows its sender at the socket.
    Clock::duration UntilNext() const;

  private:
    double rate_, burst_, tokens_;
    Clock::time_point at_{};
    bool started_ = false;
    size_t dropped_ = 0;
};

// Refusals as log lines that stay few whatever strangers send: an address's first refusal for
// each reason in a period is logged at once, those that follow are suppressed and summed in one
// line for the address when the period ends. Up to logged addresses are told apart this way in a
// period; the refusals of the others are summed in one line, and those of the first counted of
// them that were refused far less often than the rest (a phone among a flood's strangers) are
// named in a line each.
class RefusalLog {
  public:
    explicit RefusalLog(size_t logged = 8, size_t counted = 64);

    // The line to log now, or empty when the refusal waits for the period's end.
    std::string Refused(const std::string& address, const std::string& why);
    // Ends a period (its length as the lines name it, such as "5 s"): the lines that sum up what
    // was not logged yet.
    std::vector<std::string> EndPeriod(const std::string& length);
    // Nothing suppressed: the next period need not be ended.
    bool Quiet() const { return logged_.empty() && counted_.empty() && uncounted_ == 0; }

  private:
    using Suppressed = std::map<std::string, size_t>;  // refusals not logged yet, by reason

    void Count(const std::string& address, const std::string& why);
    std::vector<std::string> SumOthers(const std::string& length);

    size_t loggedLimit_;
    size_t countedLimit_;
    std::map<std::string, Suppressed> logged_;   // addresses logged at once in this period
    std::map<std::string, Suppressed> counted_;  // addresses beyond those, their refusals counted
    size_t uncounted_ = 0;                       // refusals of addresses beyond both
};

}  // namespace bowpad::phone
