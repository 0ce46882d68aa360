#include "domain/imports/generated_matches.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>

namespace qm::domain::imports {
namespace {

// The candidates of one amount in date order. Taken ones are skipped through "next free" links
// that are halved on every lookup, so runs of taken entries cost amortized logarithmic time to
// pass over at worst, instead of a walk over each of them for every later row.
struct CandidatesOfAmount {
    std::vector<size_t> candidates;  // indexes into the caller's list
    std::vector<size_t> next_free;   // per position, a position at or after it; size + 1 entries

    size_t free_at_or_after(size_t position) {
        while (next_free[position] != position) {
            next_free[position] = next_free[next_free[position]];
            position = next_free[position];
        }
        return position;
    }
};

}  // namespace

std::vector<std::optional<size_t>> match_generated(std::span<const GeneratedCandidate> candidates,
                                                   std::span<const RowWindow> rows) {
    std::unordered_map<int64_t, CandidatesOfAmount> by_amount;
    for (size_t i = 0; i < candidates.size(); ++i) {
        assert(i == 0 || candidates[i - 1].date <= candidates[i].date);
        by_amount[candidates[i].amount_minor].candidates.push_back(i);
    }
    for (auto& [amount, list] : by_amount) {
        list.next_free.resize(list.candidates.size() + 1);
        for (size_t p = 0; p < list.next_free.size(); ++p) list.next_free[p] = p;
    }

    std::vector<std::optional<size_t>> matches(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        auto found = by_amount.find(rows[r].amount_minor);
        if (found == by_amount.end()) continue;
        CandidatesOfAmount& list = found->second;
        auto date_of = [&](size_t candidate) -> const std::string& {
            return candidates[candidate].date;
        };
        const auto begin = list.candidates.begin();
        const auto low = std::lower_bound(
            begin, list.candidates.end(), rows[r].first,
            [&](size_t candidate, const std::string& first) { return date_of(candidate) < first; });
        const auto high = std::upper_bound(
            low, list.candidates.end(), rows[r].last,
            [&](const std::string& last, size_t candidate) { return last < date_of(candidate); });
        const auto end_position = static_cast<size_t>(high - begin);
        const size_t first_free = list.free_at_or_after(static_cast<size_t>(low - begin));
        if (first_free >= end_position) continue;
        if (list.free_at_or_after(first_free + 1) < end_position) continue;
        matches[r] = list.candidates[first_free];
        list.next_free[first_free] = first_free + 1;
    }
    return matches;
}

}  // namespace qm::domain::imports
