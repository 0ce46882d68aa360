/*
 * Checks match_generated against a table of hand-worked cases and against a slow reference that
 * applies the rule literally. Both functions take the candidates and the row windows and return
 * one optional candidate index per row, in row order. The table runs through both of them, so the
 * reference is itself pinned down before the random test relies on it. The random test then counts
 * matched and unmatched rows, so agreement on files that hardly match is not enough to pass.
 */
#include "domain/imports/generated_matches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

namespace qm::domain::imports {
namespace {

using GeneratedMatchList = std::vector<std::optional<size_t>>;

// The rule as stated, one row at a time: count the candidates not taken yet that have the row's
// amount and a date inside its window; exactly one is taken.
GeneratedMatchList generated_matches_row_by_row(const std::vector<GeneratedCandidate>& candidates,
                                                const std::vector<RowWindow>& rows) {
    // Carries over from row to row, which makes the result depend on row order: once a row has
    // taken a candidate, later rows no longer count it.
    std::vector<bool> taken(candidates.size(), false);
    GeneratedMatchList out;
    for (const RowWindow& row : rows) {
        std::vector<size_t> fitting;
        for (size_t i = 0; i < candidates.size(); ++i) {
            const GeneratedCandidate& c = candidates[i];
            if (!taken[i] && c.amount_minor == row.amount_minor && c.date >= row.first &&
                c.date <= row.last) {
                fitting.push_back(i);
            }
        }
        // No fit and several fits both give nullopt and mark nothing as taken, so a tie stays open
        // for a later row. In the table, 11-07 to 11-13 fits candidates 2 and 3 and takes neither;
        // 11-11 to 11-17 then fits only 3 and takes it.
        if (fitting.size() == 1) {
            taken[fitting.front()] = true;
            out.emplace_back(fitting.front());
        } else {
            out.emplace_back(std::nullopt);
        }
    }
    return out;
}

TEST(GeneratedMatches, TakesTheOnlyFittingCandidateNotTakenBefore) {
    const std::vector<GeneratedCandidate> candidates = {
        {"2024-03-08", -1000},  // 0
        {"2024-05-13", -1000},  // 1
        {"2024-11-09", -1000},  // 2
        {"2024-11-11", -1000},  // 3
        {"2024-11-11", -999},   // 4
    };
    struct Case {
        const char* name;
        std::vector<RowWindow> rows;
        GeneratedMatchList want;
    };
    const Case cases[] = {
        {"two days away", {{"2024-03-07", "2024-03-13", -1000}}, {0}},
        {"the same row twice: the second finds it taken",
         {{"2024-03-07", "2024-03-13", -1000}, {"2024-03-07", "2024-03-13", -1000}},
         {0, std::nullopt}},
        {"bounds are inclusive", {{"2024-05-07", "2024-05-13", -1000}}, {1}},
        {"just outside", {{"2024-05-14", "2024-05-20", -1000}}, {std::nullopt}},
        {"two fitting: none taken, both stay",
         {{"2024-11-07", "2024-11-13", -1000}, {"2024-11-11", "2024-11-17", -1000}},
         {std::nullopt, 3}},
        {"another amount", {{"2024-11-11", "2024-11-11", -998}}, {std::nullopt}},
        {"the other amount on the same day", {{"2024-11-11", "2024-11-11", -999}}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match_generated(candidates, c.rows), c.want);
        EXPECT_EQ(generated_matches_row_by_row(candidates, c.rows), c.want);
    }
    EXPECT_EQ(match_generated({}, cases[0].rows), GeneratedMatchList{std::nullopt});
}

// Seeded random files against the row-by-row rule: few amounts and few days, so that windows
// overlap, candidates share dates and amounts, and rows take candidates that later rows then
// miss; some files spread wide, some crowd into a week.
TEST(GeneratedMatches, ChoosesAsTheRowByRowRuleOnRandomFiles) {
    std::mt19937_64 rng(20241217);
    // Yields 0 to n - 1. The distribution needs its lower bound not to exceed its upper one, so n
    // must be at least 1.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int attached = 0;
    int unmatched = 0;
    for (int file = 0; file < 400; ++file) {
        SCOPED_TRACE(file);
        const int days = 1 + pick(file % 4 == 0 ? 7 : 60);
        const int amounts = 1 + pick(4);
        // Months of 28 days keep each date valid, and zero padding makes string order equal date
        // order. Offset 30 gives 2024-02-03; the largest, 59 + 3 = 62, gives 2024-03-07.
        auto day = [&](int offset) {
            return fmt::format("2024-{:02}-{:02}", 1 + offset / 28, 1 + offset % 28);
        };
        std::vector<GeneratedCandidate> candidates(static_cast<size_t>(pick(40)));
        for (auto& c : candidates) c = {day(pick(days)), -100 * (1 + pick(amounts))};
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& a, const auto& b) { return a.date < b.date; });
        std::vector<RowWindow> rows(static_cast<size_t>(1 + pick(60)));
        for (auto& r : rows) {
            const int at = pick(days);
            const int before = pick(4);
            const int after = pick(4);
            // A negative offset would format as day 00, hence the clamp at 0. The extra amount is
            // one that no candidate has: with amounts = 2, candidates hold -100 or -200 while a
            // row may also ask for -300.
            r = {day(std::max(0, at - before)), day(at + after), -100 * (1 + pick(amounts + 1))};
        }
        const GeneratedMatchList want = generated_matches_row_by_row(candidates, rows);
        ASSERT_EQ(match_generated(candidates, rows), want);
        for (const auto& m : want) m ? ++attached : ++unmatched;
    }
    // The files exercised both outcomes.
    EXPECT_GT(attached, 1000);
    EXPECT_GT(unmatched, 1000);
}

}  // namespace
}  // namespace qm::domain::imports
