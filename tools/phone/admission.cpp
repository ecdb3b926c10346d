#include "admission.h"

#include <algorithm>
#include <utility>

namespace bowpad::phone {

WaitingConnections::WaitingConnections(size_t limit, size_t perAddress)
    : limit_(std::max<size_t>(limit, 1)), perAddress_(std::max<size_t>(perAddress, 1)) {}

WaitingConnections::Ticket WaitingConnections::Admit(const std::string& address, Close close) {
    if (CountFrom(address) >= perAddress_) {
        Evict(OldestFrom(address));
    } else if (entries_.size() >= limit_) {
        Evict(OldestFrom(Busiest()));
    }
    const Ticket ticket = next_++;
    entries_.emplace(ticket, Entry{address, std::move(close)});
    ++counts_[address];
    return ticket;
}

void WaitingConnections::Release(Ticket ticket) {
    if (auto entry = entries_.find(ticket); entry != entries_.end())
        Forget(entry);
}

bool WaitingConnections::CloseOldest() {
    if (entries_.empty())
        return false;
    Evict(entries_.begin());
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

const std::string& WaitingConnections::Busiest() const {
    return std::max_element(counts_.begin(), counts_.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

void WaitingConnections::Evict(Entries::iterator entry) {
    // Forgotten first: closing may end up releasing the same ticket, which is then unknown.
    Close close = std::move(entry->second.close);
    Forget(entry);
    if (close)
        close();
}

void WaitingConnections::Forget(Entries::iterator entry) {
    auto count = counts_.find(entry->second.address);
    if (--count->second == 0)
        counts_.erase(count);
    entries_.erase(entry);
}

CodeGuesses::CodeGuesses(Rules rules)
    : rules_(rules), budget_(rules.budget), refilled_(Clock::time_point::min()) {}

CodeGuesses::Clock::duration CodeGuesses::Wait(const std::string& address, Clock::time_point now) {
    Refill(now);
    auto record = records_.find(address);
    if (record == records_.end())
        return Clock::duration::zero();
    if (now - record->second.last >= rules_.forgetAfter) {
        records_.erase(record);
        return Clock::duration::zero();
    }
    if (record->second.until > now)
        return record->second.until - now;
    if (budget_ < 1) {
        const std::chrono::duration<double> toOne((1 - budget_) / rules_.budgetRefillPerSecond);
        return std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(toOne),
                                         Clock::duration(1));
    }
    return Clock::duration::zero();
}

void CodeGuesses::Wrong(const std::string& address, Clock::time_point now) {
    Refill(now);
    budget_ = std::max(budget_ - 1, 0.0);
    Record& record = RecordFor(address, now);
    ++record.wrong;
    record.last = now;
    if (record.wrong >= rules_.freeWrongCodes)
        record.until = now + WaitAfter(record.wrong);
}

void CodeGuesses::Right(const std::string& address) {
    records_.erase(address);
}

void CodeGuesses::Refill(Clock::time_point now) {
    if (refilled_ != Clock::time_point::min() && now > refilled_) {
        const double seconds = std::chrono::duration<double>(now - refilled_).count();
        budget_ = std::min(rules_.budget, budget_ + seconds * rules_.budgetRefillPerSecond);
    }
    refilled_ = std::max(refilled_, now);
}

CodeGuesses::Record& CodeGuesses::RecordFor(const std::string& address, Clock::time_point now) {
    auto found = records_.find(address);
    if (found != records_.end()) {
        if (now - found->second.last >= rules_.forgetAfter)
            found->second = Record{};
        return found->second;
    }
    if (records_.size() >= rules_.addresses) {
        records_.erase(std::min_element(
            records_.begin(), records_.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
    return records_[address];
}

CodeGuesses::Clock::duration CodeGuesses::WaitAfter(int wrong) const {
    Clock::duration wait = rules_.firstWait;
    for (int extra = wrong - rules_.freeWrongCodes; extra > 0 && wait < rules_.longestWait;
         --extra) {
        wait *= 2;
    }
    return std::min(wait, rules_.longestWait);
}

std::string RefusalLog::Refused(const std::string& address, const std::string& why) {
    auto held = held_.find(address);
    if (held == held_.end()) {
        if (held_.size() >= addresses_) {
            ++others_;
            return {};
        }
        held = held_.emplace(address, Untold{}).first;
    }
    if (auto untold = held->second.find(why); untold != held->second.end()) {
        ++untold->second;
        return {};
    }
    held->second.emplace(why, 0);
    return "refused a connection from " + address + ": " + why;
}

std::vector<std::string> RefusalLog::EndPeriod(const std::string& length) {
    std::vector<std::string> lines;
    for (auto held = held_.begin(); held != held_.end();) {
        size_t total = 0;
        std::string reasons;
        for (auto& [why, untold] : held->second) {
            if (untold == 0)
                continue;
            total += untold;
            reasons += (reasons.empty() ? "" : ", ") + why + ": " + std::to_string(untold);
            untold = 0;
        }
        // An address quiet for a whole period is told about at once again next time.
        if (total == 0) {
            held = held_.erase(held);
            continue;
        }
        lines.push_back("refused " + std::to_string(total) + " more connections from " +
                        held->first + " in the last " + length + " (" + reasons + ")");
        ++held;
    }
    if (others_ > 0) {
        lines.push_back("refused " + std::to_string(others_) +
                        " connections from other addresses in the last " + length);
        others_ = 0;
    }
    return lines;
}

}  // namespace bowpad::phone
