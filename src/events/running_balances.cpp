#include <charconv>

#include "db/repositories/transactions.h"
#include "events/events.h"
#include "json/writer.h"

namespace qm::events {
namespace {

// One entry with a 36-character id and a balance of ordinary size.
constexpr size_t entry_size = 64;

// Ids are printable ASCII without quotes or backslashes: such a text needs neither a UTF-8
// check nor escapes.
bool is_plain(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') return false;
    }
    return true;
}

// Appends the row's id as a JSON string: as stored when plain, otherwise checked and escaped.
Result<void> append_id(std::string& out, const db::Statement& stmt) {
    const auto* data = stmt.column_type(0) == SQLITE_TEXT
                           ? reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), 0))
                           : nullptr;
    if (data != nullptr) {
        const std::string_view raw(data,
                                   static_cast<size_t>(sqlite3_column_bytes(stmt.handle(), 0)));
        if (is_plain(raw)) {
            out += '"';
            out.append(raw);
            out += '"';
            return {};
        }
    }
    QM_TRY_ASSIGN(std::string_view id, stmt.text_view(0));
    json::append_escaped(out, id);
    return {};
}

}  // namespace

Result<std::string> running_balances_payload_text(db::Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(db::Statement stmt, db::repositories::transactions::balance_walk(db, account_id));
    // Sized for a few hundred rows at first; larger accounts double it a few times.
    std::string out;
    out.reserve(64 + account_id.size() + 512 * entry_size);
    out += R"({"account_id":)";
    json::append_escaped(out, account_id);
    out += R"(,"transactions":[)";
    // Unsigned, so that amounts no write would accept cannot trap; every stored balance fits.
    uint64_t balance = 0;
    bool first = true;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(int64_t amount, stmt.i64(1));
        balance += static_cast<uint64_t>(amount);
        out += first ? R"({"id":)" : R"(,{"id":)";
        first = false;
        QM_TRY(append_id(out, stmt));
        out += R"(,"running_balance_minor":)";
        char digits[24];
        const auto written =
            std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(balance));
        out.append(digits, written.ptr);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace qm::events
