/*
 * Parses YNAB export files for the page and later imports the data the page sends back. The parse
 * command reads the files itself and returns the records without storing them. The execute command
 * opens no export: it works from its input alone, converts it and hands it to the import that
 * takes its own snapshot. Both hold the state lock from their first step to their return.
 */
#include "commands/imports/ynab.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "db/repositories/ledgers.h"
#include "domain/imports/snapshot.h"
#include "domain/imports/ynab/parse.h"
#include "domain/imports/ynab/run.h"
#include "events/announce.h"
#include "types/text.h"

namespace qm::commands::imports {
namespace {

namespace ynab = domain::imports::ynab;

// The whole file as UTF-8 text, or the reason it is not.
std::expected<std::string, std::string> read_text_file(const std::string& path) {
    // Binary mode keeps the bytes as they are in the file. A missing file on Linux, for example,
    // gives "No such file or directory (os error 2)".
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        const int error = errno;
        return std::unexpected(fmt::format(
            "{} (os error {})", std::error_code(error, std::generic_category()).message(), error));
    }
    std::string content;
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // read from a broken one. errno is saved before fclose, which may change it.
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        return std::unexpected(fmt::format(
            "{} (os error {})", std::error_code(error, std::generic_category()).message(), error));
    }
    // Checked on the whole text, not per chunk, because a multi-byte character can lie across the
    // border of two 64 KiB reads.
    if (!text::is_valid_utf8(content)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return content;
}

}  // namespace

Result<ynab::YnabParseResponse> import_ynab_parse(Context& context, std::string ledger_id,
                                                  std::string register_csv_path,
                                                  std::optional<std::string> plan_csv_path,
                                                  std::optional<std::string> date_format) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto ledger, db::repositories::ledgers::get(lock.db(), ledger_id));
    const uint32_t minor_unit = ledger.currency_minor_unit;

    auto register_text = read_text_file(register_csv_path);
    if (!register_text) {
        return fail(ErrorKind::ImportError,
                    fmt::format("Failed to read register CSV: {}", register_text.error()));
    }
    ynab::YnabParseResponse response;
    QM_TRY_ASSIGN(response.register_result,
                  ynab::parse_register(*register_text, date_format.value_or("MDY"), minor_unit));
    // Without a plan path, response.plan keeps its initial value. With one, a plan that cannot be
    // read or parsed fails the whole call, and the register result already parsed is not returned.
    // The date format applies to the register only.
    if (plan_csv_path) {
        auto plan_text = read_text_file(*plan_csv_path);
        if (!plan_text) {
            return fail(ErrorKind::ImportError,
                        fmt::format("Failed to read plan CSV: {}", plan_text.error()));
        }
        QM_TRY_ASSIGN(response.plan, ynab::parse_plan(*plan_text, minor_unit));
    }
    return response;
}

Result<ynab::YnabImportResult> import_ynab_execute(Context& context, ynab::YnabExecuteInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto folder, domain::imports::default_snapshot_dir());
    // Copied out before input is moved from on the next line; the import and the announcement both
    // still need it.
    const std::string ledger_id = input.ledger_id;
    const ynab::YnabImportData data = ynab::to_import_data(std::move(input));
    QM_TRY_ASSIGN(auto result, domain::imports::ynab::ynab_import_with_snapshot(
                                   lock.db(), ledger_id, data, folder));
    // Runs for every result that came back, also one whose success is false; whether an event is
    // sent therefore depends on changes_of and announce, not on a test here.
    events::announce(context.events, lock.db(),
                     domain::imports::ynab::changes_of(ledger_id, result));
    return result;
}

}  // namespace qm::commands::imports
