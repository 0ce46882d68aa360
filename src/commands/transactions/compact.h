#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/repositories/transactions.h"
#include "errors.h"
#include "json/writer.h"
#include "types/dto.h"

namespace qm::commands::transactions {

// The distinct texts of a column in order of first use, each found by its index.
class TextDictionary {
  public:
    uint32_t find_or_add(std::string_view text);
    // Each text once, in order of first use.
    const std::vector<const std::string*>& texts() const { return texts_; }

  private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> index_;
    // The keys of `index_`, whose nodes never move.
    std::vector<const std::string*> texts_;
};

// Writes TransactionDto records in the register's compact form into an object the caller has
// opened: "columns" (the record's 27 keys in declaration order), "rows" (per record an array of
// its values in column order, an absent value as null) and "dictionaries" (per dictionary column
// its distinct texts in order of first use; a row holds the index into that list instead of the
// text, and null stays null). Each row is written as it comes, so a long list is never held.
class CompactRowWriter final : public db::repositories::transactions::RowVisitor {
  public:
    // Writes "columns" and opens "rows".
    explicit CompactRowWriter(qm::json::Writer& out);
    ~CompactRowWriter() override;
    CompactRowWriter(const CompactRowWriter&) = delete;
    CompactRowWriter& operator=(const CompactRowWriter&) = delete;

    void expect(size_t rows) override;
    [[nodiscard]] Result<void> row(types::dto::TransactionDto&& txn) override;
    // Closes "rows" and writes "dictionaries", every dictionary column present; call once, and
    // add no row after.
    void finish();

  private:
    struct Dictionaries;

    qm::json::Writer& out_;
    std::unique_ptr<Dictionaries> dictionaries_;
};

// The columns whose texts go through a dictionary, in column order: the texts that repeat from
// row to row (ids of the ledger, accounts, categories and imports, names, payees, memos, dates,
// and the times that whole batches share: an import gives all its rows one entry time, a bulk
// edit one update time, a reconciliation one reconciled time). Row, pair, occurrence and posting
// ids stay plain: they are unique. A column of unique texts costs a few bytes a row more as a
// dictionary; one that repeats saves most of its bytes (a fifth of a whole account's reply for
// the entry times of the benchmark ledger).
std::span<const std::string_view> compact_dictionary_columns();

}  // namespace qm::commands::transactions
