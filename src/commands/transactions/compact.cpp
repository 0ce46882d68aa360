/*
 * Turns transaction records into JSON arrays, replacing the texts of chosen columns by small
 * numbers. Which column uses which dictionary is settled at compile time from the record's field
 * list. The constructor, the row calls and finish write to one JSON writer that stays open between
 * them, so they must run in that order; the indexes handed out during the rows only gain their
 * meaning from the lists that finish writes.
 */
#include "commands/transactions/compact.h"

#include <array>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/record.h"

namespace qm::commands::transactions {
namespace {

using types::dto::TransactionDto;

// clang-format off
constexpr std::array<std::string_view, 17> dictionary_column_names{
    "ledger_id", "account_id", "category_id", "payee", "memo", "date", "transfer_account_id",
    "transfer_type", "import_id", "cleared_at", "reconciled_at", "account_name",
    "category_display", "display_payee", "transfer_account_name", "created_at", "updated_at"};
// clang-format on

constexpr int dictionary_slot(std::string_view column) {
    // The result is the position in the name list, so "ledger_id" gives 0 and "category_id" gives
    // 2; -1 marks a column written plainly.
    for (size_t i = 0; i < dictionary_column_names.size(); ++i) {
        if (dictionary_column_names[i] == column) return static_cast<int>(i);
    }
    return -1;
}

template <size_t I>
constexpr std::string_view column_name() {
    return std::get<I>(qm::json::fields_of<TransactionDto>()).key;
}

// Every dictionary column is a column, listed in column order: the dictionaries are written in
// that order, and the slots are counted by it.
constexpr bool dictionary_columns_in_column_order() {
    constexpr size_t count = qm::json::field_count<TransactionDto>();
    size_t next = 0;
    // Walks the record's fields from first to last and advances `next` on each match. A misspelt
    // name, or one listed before a field that precedes it, leaves `next` stuck below the array's
    // size, and the build stops at the assertion.
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((next < dictionary_column_names.size() && column_name<I>() == dictionary_column_names[next]
              ? ++next
              : next),
         ...);
    }
    (std::make_index_sequence<count>{});
    return next == dictionary_column_names.size();
}
static_assert(dictionary_columns_in_column_order());

}  // namespace

// A new text gets the current list size as its index, so "a", "b", "a" return 0, 1, 0. The
// transparent hash lets the lookup use the view directly; a string is built only for a new text.
uint32_t TextDictionary::find_or_add(std::string_view text) {
    auto found = index_.find(text);
    if (found != index_.end()) return found->second;
    const auto next = static_cast<uint32_t>(texts_.size());
    auto [it, added] = index_.emplace(std::string(text), next);
    texts_.push_back(&it->first);
    return next;
}

struct CompactRowWriter::Dictionaries {
    std::array<TextDictionary, dictionary_column_names.size()> columns;
};

CompactRowWriter::CompactRowWriter(qm::json::Writer& out)
    : out_(out), dictionaries_(std::make_unique<Dictionaries>()) {
    out_.key("columns");
    out_.begin_array();
    qm::json::for_each_field<TransactionDto>([&](auto, const auto& f) { out_.string(f.key); });
    out_.end_array();
    out_.key("rows");
    out_.begin_array();
}

// Defined here because destroying the unique_ptr needs the complete Dictionaries type. It closes
// nothing: without a call to finish the JSON stays open.
CompactRowWriter::~CompactRowWriter() = default;

void CompactRowWriter::expect(size_t rows) {
    // About a fifth of a record's plain text: enough for the rows in one block.
    out_.reserve(out_.size() + rows * 192);
}

Result<void> CompactRowWriter::row(TransactionDto&& txn) {
    out_.begin_array();
    qm::json::for_each_field<TransactionDto>([&](auto index, const auto& f) {
        // Worked out per field during compilation, so no column name is compared while rows are
        // written.
        constexpr int slot = dictionary_slot(column_name<decltype(index)::value>());
        const auto& value = txn.*(f.member);
        using V = std::remove_cvref_t<decltype(value)>;
        if constexpr (slot < 0) {
            qm::json::write_value(out_, value);
        } else if constexpr (std::is_same_v<V, std::string>) {
            out_.unsigned_integer(dictionaries_->columns[slot].find_or_add(value));
        } else {
            static_assert(std::is_same_v<V, std::optional<std::string>>,
                          "a dictionary column holds text");
            // An absent text is never put in the dictionary, which keeps it distinct from an empty
            // one: that gets an index like other texts.
            if (value) {
                out_.unsigned_integer(dictionaries_->columns[slot].find_or_add(*value));
            } else {
                out_.null();
            }
        }
    });
    out_.end_array();
    return {};
}

void CompactRowWriter::finish() {
    out_.end_array();
    out_.key("dictionaries");
    out_.begin_object();
    // Lists follow the same slot order the rows used. With no rows at all, each column still gets
    // its key and an empty list.
    for (size_t slot = 0; slot < dictionary_column_names.size(); ++slot) {
        out_.key(dictionary_column_names[slot]);
        out_.begin_array();
        for (const std::string* text : dictionaries_->columns[slot].texts()) out_.string(*text);
        out_.end_array();
    }
    out_.end_object();
}

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const std::string_view> compact_dictionary_columns() {
    return dictionary_column_names;
}

}  // namespace qm::commands::transactions
