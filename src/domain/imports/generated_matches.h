#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Which transaction a recurring rule generated each row of a bank file attaches to. A row
// attaches when exactly one generated transaction that no earlier row of the file took has the
// row's amount and a date inside the row's window; otherwise it becomes a new transaction and
// takes none. The rows are matched in file order against the candidates found once for the whole
// file, so a file costs one index range and a binary search per row, however its dates cluster.
namespace qm::domain::imports {

struct GeneratedCandidate {
    std::string date;  // "YYYY-MM-DD"
    int64_t amount_minor = 0;
};

struct RowWindow {
    // Inclusive bounds, compared as text.
    std::string first;
    std::string last;
    int64_t amount_minor = 0;
};

// Per row, in the rows' order, the index of the candidate it attaches to, or none. The
// candidates must be ordered by date (the ties in any fixed order: only uniqueness is asked).
std::vector<std::optional<size_t>> match_generated(std::span<const GeneratedCandidate> candidates,
                                                   std::span<const RowWindow> rows);

}  // namespace qm::domain::imports
