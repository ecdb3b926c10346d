#include "phone/admission/admission.h"

#include <cmath>
#include <tuple>

namespace bowpad::phone {
namespace {

// Those of the others named on their own at a period's end: a phone, not a flood's addresses.
constexpr size_t kSeldomNamed = 4;

size_t Total(const std::map<std::string, size_t>& byReason) {
    size_t total = 0;
    for (const auto& [why, count] : byReason)
        total += count;
    return total;
}

std::string Connections(size_t count, const char* more = "") {
    return std::to_string(count) + " " + more + (count == 1 ? "connection" : "connections");
}

// "why: 2, other: 1", of the reasons refused at least once.
std::string Reasons(const std::map<std::string, size_t>& byReason) {
    std::string reasons;
    for (const auto& [why, count] : byReason) {
        if (count > 0)
            reasons += (reasons.empty() ? "" : ", ") + why + ": " + std::to_string(count);
    }
    return reasons;
}

}  // namespace

double RecentCount::At(AdmissionClock::time_point now, AdmissionClock::duration halfLife) const {
    if (count_ == 0 || now <= at_)
        return count_;
    const double halfLives =
        std::chrono::duration<double>(now - at_) / std::chrono::duration<double>(halfLife);
    return count_ * std::exp2(-halfLives);
}

WaitingConnections::WaitingConnections(Rules rules)
    : rules_(rules), arrivals_(rules.addresses), vouched_(rules.vouchedAddresses) {
    rules_.limit = std::max<size_t>(rules_.limit, 1);
    rules_.perAddress = std::max<size_t>(rules_.perAddress, 1);
}

// Those turned away are not counted: an address gets its few connections a second however
// many it tries.
bool WaitingConnections::Welcome(const std::string& address, Clock::time_point now) const {
    const RecentCount* arrivals = arrivals_.Find(address);
    // An address that showed the code lately (a page reloaded again and again) gets more.
    const Clock::time_point* vouched = vouched_.Find(address);
    const double most = vouched != nullptr && now - *vouched < rules_.vouchedFor
                            ? 4 * rules_.mostArrivals
                            : rules_.mostArrivals;
    return arrivals == nullptr || arrivals->At(now, rules_.arrivalHalfLife) + 1 <= most;
}

WaitingConnections::Ticket WaitingConnections::Admit(const std::string& address,
                                                     Clock::time_point now, Close close) {
    arrivals_.Use(address).Add(now, rules_.arrivalHalfLife);
    if (CountFrom(address) >= rules_.perAddress) {
        Evict(OldestFrom(address));
    } else if (entries_.size() >= rules_.limit) {
        Evict(ToClose(now));
    }
    const Clock::time_point* vouched = vouched_.Find(address);
    const bool spared = vouched != nullptr && now - *vouched < rules_.vouchedFor;
    const Ticket ticket = next_++;
    entries_.emplace(ticket, Entry{address, now, std::move(close), spared});
    ++counts_[address];
    vouchedCount_ += spared;
    return ticket;
}

void WaitingConnections::Vouch(const std::string& address, Clock::time_point now) {
    vouched_.Use(address) = now;
}

void WaitingConnections::Release(Ticket ticket) {
    if (auto entry = entries_.find(ticket); entry != entries_.end())
        Forget(entry);
}

bool WaitingConnections::CloseOne(Clock::time_point now) {
    if (entries_.empty())
        return false;
    Evict(ToClose(now));
    return true;
}

size_t WaitingConnections::CountFrom(const std::string& address) const {
    auto count = counts_.find(address);
    return count == counts_.end() ? 0 : count->second;
}

WaitingConnections::Entries::iterator WaitingConnections::OldestFrom(const std::string& address) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const auto& entry) { return entry.second.address == address; });
}

// A stranger's first (while those vouched for hold at most half), then past the grace period,
// then the busiest address; of equals the oldest, which comes first.
WaitingConnections::Entries::iterator WaitingConnections::ToClose(Clock::time_point now) {
    const bool spareVouched = vouchedCount_ * 2 <= rules_.limit;
    auto chosen = entries_.end();
    std::tuple<bool, bool, double> chosenRank;
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        const RecentCount* arrivals = arrivals_.Find(entry->second.address);
        const double lately = arrivals ? arrivals->At(now, rules_.arrivalHalfLife) : 0;
        const std::tuple<bool, bool, double> rank{!(spareVouched && entry->second.vouched),
                                                  now - entry->second.admitted >= rules_.grace,
                                                  lately};
        if (chosen == entries_.end() || rank > chosenRank) {
            chosen = entry;
            chosenRank = rank;
        }
    }
    return chosen;
}

void WaitingConnections::Evict(Entries::iterator entry) {
    // Forgotten first: closing may end up releasing the same ticket, which is then unknown.
    Close close = std::move(entry->second.close);
    Forget(entry);
    if (close)
        close();
}

void WaitingConnections::Forget(Entries::iterator entry) {
    vouchedCount_ -= entry->second.vouched;
    auto count = counts_.find(entry->second.address);
    if (--count->second == 0)
        counts_.erase(count);
    entries_.erase(entry);
}

namespace {

// Rules under which every wait is a duration: a budget that refills at no rate, or not at a number,
// would divide a wait by zero; a first wait of nothing or less would never grow.
CodeGuesses::Rules Clamped(CodeGuesses::Rules rules) {
    rules.freeWrongCodes = std::max(rules.freeWrongCodes, 0);
    rules.firstWait = std::max(rules.firstWait, CodeGuesses::Clock::duration(1));
    rules.longestWait = std::max(rules.longestWait, rules.firstWait);
    if (!(rules.budget >= 0))
        rules.budget = 0;
    if (!(rules.budgetRefillPerSecond >= CodeGuesses::kLeastRefillPerSecond))
        rules.budgetRefillPerSecond = CodeGuesses::kLeastRefillPerSecond;
    if (!(rules.reserve >= 0))
        rules.reserve = 0;
    return rules;
}

}  // namespace

uint64_t HandshakeTurns::Ask(const std::string& address, Go go) {
    const uint64_t ticket = next_++;
    ++perAddress_[address];
    waiting_.emplace(ticket, Waiter{address, std::move(go)});
    Next();
    return ticket;
}

void HandshakeTurns::Done(uint64_t ticket) {
    std::string address;
    if (auto running = running_.find(ticket); running != running_.end()) {
        address = std::move(running->second);
        running_.erase(running);
    } else if (auto waiting = waiting_.find(ticket); waiting != waiting_.end()) {
        address = std::move(waiting->second.address);
        waiting_.erase(waiting);
    } else {
        return;
    }
    if (auto count = perAddress_.find(address); count != perAddress_.end() && --count->second == 0)
        perAddress_.erase(count);
    Next();
}

void HandshakeTurns::Next() {
    while (running_.size() < limit_ && !waiting_.empty()) {
        auto chosen = waiting_.begin();
        size_t fewest = perAddress_[chosen->second.address];
        for (auto waiter = std::next(waiting_.begin()); waiter != waiting_.end(); ++waiter) {
            const size_t count = perAddress_[waiter->second.address];
            if (count < fewest) {
                chosen = waiter;
                fewest = count;
            }
        }
        Go go = std::move(chosen->second.go);
        running_.emplace(chosen->first, std::move(chosen->second.address));
        waiting_.erase(chosen);
        if (go)
            go();  // may end at once, calling Done: the loop looks again
    }
}

CodeGuesses::CodeGuesses(Rules rules)
    : rules_(Clamped(rules)),
      budget_(rules_.budget),
      refilled_(Clock::time_point::min()),
      records_(rules_.addresses) {}

CodeGuesses::Clock::duration CodeGuesses::Wait(const std::string& address, Clock::time_point now) {
    Refill(now);
    Record& record = RecordFor(address, now);
    record.requests.Add(now, rules_.requestHalfLife);
    if (record.until > now)
        return record.until - now;
    const bool fast = record.wrong >= rules_.freeWrongCodes ||
                      record.requests.At(now, rules_.requestHalfLife) > rules_.fastRequests;
    const double kept =
        fast ? rules_.reserve
             : std::min(rules_.reserve,
                        record.wrongLately.At(now, rules_.forgetAfter) * rules_.reservePerWrong);
    const double needed = std::min(1 + kept, std::max(rules_.budget, 1.0));
    if (budget_ >= needed)
        return Clock::duration::zero();
    // At the least refill a budget of more than about a day's worth waits a day at the most.
    const std::chrono::duration<double> toNeeded(
        std::min((needed - budget_) / rules_.budgetRefillPerSecond, kLongestBudgetWaitS));
    return std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(toNeeded),
                                     Clock::duration(1));
}

void CodeGuesses::Wrong(const std::string& address, Clock::time_point now) {
    Refill(now);
    budget_ = std::max(budget_ - 1, 0.0);
    Record& record = RecordFor(address, now);
    ++record.wrong;
    record.wrongLately.Add(now, rules_.forgetAfter);
    record.last = now;
    if (record.wrong >= rules_.freeWrongCodes)
        record.until = now + WaitAfter(record.wrong);
}

void CodeGuesses::Right(const std::string& address) {
    records_.Erase(address);
}

void CodeGuesses::Refill(Clock::time_point now) {
    if (refilled_ != Clock::time_point::min() && now > refilled_) {
        const double seconds = std::chrono::duration<double>(now - refilled_).count();
        budget_ = std::min(rules_.budget, budget_ + seconds * rules_.budgetRefillPerSecond);
    }
    refilled_ = std::max(refilled_, now);
}

// Wrong codes older than forgetAfter are forgotten; how often the address asks is not.
CodeGuesses::Record& CodeGuesses::RecordFor(const std::string& address, Clock::time_point now) {
    Record& record = records_.Use(address);
    if (record.wrong > 0 && now - record.last >= rules_.forgetAfter) {
        record.wrong = 0;
        record.until = {};
    }
    return record;
}

CodeGuesses::Clock::duration CodeGuesses::WaitAfter(int wrong) const {
    Clock::duration wait = rules_.firstWait;
    for (int extra = wrong - rules_.freeWrongCodes; extra > 0 && wait < rules_.longestWait;
         --extra) {
        wait *= 2;
    }
    return std::min(wait, rules_.longestWait);
}

bool LineBudget::Allow(Clock::time_point now) {
    const double burst = static_cast<double>(burst_);
    if (tokens_ < 0) {
        tokens_ = burst;
    } else if (now > at_) {
        tokens_ = std::min(burst, tokens_ + std::chrono::duration<double>(now - at_) /
                                                std::chrono::duration<double>(period_));
    }
    at_ = std::max(at_, now);
    if (tokens_ >= 1) {
        tokens_ -= 1;
        return true;
    }
    ++leftOut_;
    return false;
}

bool MessageRate::Take(Clock::time_point now) {
    if (started_ && now > at_)
        tokens_ =
            std::min(burst_, tokens_ + std::chrono::duration<double>(now - at_).count() * rate_);
    started_ = true;
    at_ = std::max(at_, now);
    if (tokens_ >= 1) {
        tokens_ -= 1;
        return true;
    }
    ++dropped_;
    return false;
}

MessageRate::Clock::duration MessageRate::UntilNext() const {
    if (tokens_ >= 1)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((1 - tokens_) / rate_));
}

RefusalLog::RefusalLog(size_t logged, size_t counted)
    : loggedLimit_(logged), countedLimit_(counted) {}

std::string RefusalLog::Refused(const std::string& address, const std::string& why) {
    auto logged = logged_.find(address);
    if (logged == logged_.end()) {
        if (logged_.size() >= loggedLimit_) {
            Count(address, why);
            return {};
        }
        logged = logged_.emplace(address, Suppressed{}).first;
    }
    if (auto suppressed = logged->second.find(why); suppressed != logged->second.end()) {
        ++suppressed->second;
        return {};
    }
    logged->second.emplace(why, 0);
    return "refused a connection from " + address + ": " + why;
}

void RefusalLog::Count(const std::string& address, const std::string& why) {
    auto counted = counted_.find(address);
    if (counted == counted_.end()) {
        if (counted_.size() >= countedLimit_) {
            ++uncounted_;
            return;
        }
        counted = counted_.emplace(address, Suppressed{}).first;
    }
    ++counted->second[why];
}

std::vector<std::string> RefusalLog::EndPeriod(const std::string& length) {
    std::vector<std::string> lines;
    for (auto logged = logged_.begin(); logged != logged_.end();) {
        const size_t total = Total(logged->second);
        // An address quiet for a whole period is logged at once again next time.
        if (total == 0) {
            logged = logged_.erase(logged);
            continue;
        }
        lines.push_back("refused " + Connections(total, "more ") + " from " + logged->first +
                        " in the last " + length + " (" + Reasons(logged->second) + ")");
        for (auto& [why, suppressed] : logged->second)
            suppressed = 0;
        ++logged;
    }
    for (std::string& line : SumOthers(length))
        lines.push_back(std::move(line));
    counted_.clear();
    uncounted_ = 0;
    return lines;
}

std::vector<std::string> RefusalLog::SumOthers(const std::string& length) {
    if (counted_.empty() && uncounted_ == 0)
        return {};
    std::vector<std::pair<size_t, const std::string*>> byTotal;
    size_t countedTotal = 0;
    for (const auto& [address, byReason] : counted_) {
        byTotal.emplace_back(Total(byReason), &address);
        countedTotal += byTotal.back().first;
    }
    std::vector<std::string> lines{
        "refused " + Connections(countedTotal + uncounted_) + " from " +
        (uncounted_ > 0 ? "more than " : "") + std::to_string(counted_.size()) + " other " +
        (counted_.size() == 1 && uncounted_ == 0 ? "address" : "addresses") + " in the last " +
        length};
    // Named: those refused under a quarter as often as the others are on average, the fewest
    // first (the map gave them in the order of their addresses, which ties keep).
    std::stable_sort(byTotal.begin(), byTotal.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < byTotal.size() && i < kSeldomNamed; ++i) {
        const auto [total, address] = byTotal[i];
        if (total * counted_.size() * 4 >= countedTotal)
            break;
        lines.push_back("refused " + Connections(total) + " from " + *address + " in the last " +
                        length + " (" + Reasons(counted_.at(*address)) + ")");
    }
    return lines;
}

}  // namespace bowpad::phone
