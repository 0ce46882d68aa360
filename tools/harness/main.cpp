// qm-harness: runs page commands without the window. Reads one JSON request per line,
// {"cmd": name, "args": {…}}, runs it through the command dispatcher against the data folder
// of the environment, and prints one JSON line per emitted event, {"event": name, "payload": …},
// then one per reply, {"ok": true, "value": …} or {"ok": false, "error": …}, flushing after
// each reply. A request that repeats one of its keys is refused without running. The output format
// is stable: scripts, benchmarks and reviews read it.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "db/connection.h"
#include "domain/app/backup/backup.h"
#include "json/reader.h"
#include "json/writer.h"
#include "mcp/server.h"
#include "process_memory.h"
#include "runtime.h"
#include "services/native_services.h"

namespace {

std::mutex output_mutex;

void write_line(const std::string& line) {
    std::lock_guard<std::mutex> guard(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PrintingSink final : public qm::events::EventSink {
  public:
    std::optional<std::string> deliver(std::string_view name, std::string payload_json) override {
        qm::json::Writer w;
        w.begin_object();
        w.key("event");
        w.string(name);
        w.key("payload");
        w.raw(payload_json);
        w.end_object();
        write_line(w.take());
        return std::nullopt;
    }
};

std::string reply_line(const qm::commands::Reply& reply) {
    return fmt::format("{{\"ok\":{},\"{}\":{}}}", reply.ok ? "true" : "false",
                       reply.ok ? "value" : "error", reply.json);
}

std::string error_line(std::string_view message) {
    qm::json::Writer w;
    w.begin_object();
    w.key("ok");
    w.boolean(false);
    w.key("error");
    w.string(message);
    w.end_object();
    return w.take();
}

[[noreturn]] void fatal(std::string_view what, const qm::AppError& error) {
    std::fprintf(stderr, "%s: %s\n", std::string(what).c_str(), error.debug().c_str());
    std::exit(101);
}

}  // namespace

int main() {
    using namespace qm;
    process_memory::reuse_large_blocks();
    auto connection = db::connection::open_default_connection();
    if (!connection) fatal("Failed to open database", connection.error());
    auto token_store = services::native_services::mcp_token_store();
    if (!token_store) fatal("Failed to create data directory", token_store.error());
    auto data_dir = db::connection::get_data_dir();
    if (!data_dir) fatal("data dir", data_dir.error());
    // What killed runs of this or any other program on the folder left behind; folders that a
    // running one holds stay.
    domain::app::backup::sweep_data_folder(*data_dir);
    if (auto kept = domain::app::backup::kept_copies_notice(*data_dir)) {
        std::fprintf(stderr, "%s\n", kept->c_str());
    }

    state::AppState state(std::move(*connection));
    mcp::McpServer server(*token_store, *data_dir / mcp::settings_file_name);
    auto picker = services::native_services::file_picker_service();
    PrintingSink sink;
    runtime::Runtime& runtime = runtime::Runtime::shared();
    commands::Context context{state, sink, &server, picker.get(), &runtime};

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = json::parse_strict(line);
        // The strict parser keeps the first of a repeated key; which one the sender meant is
        // unknown, so such a request runs nothing.
        if (request && request->is_object()) {
            if (auto repeated = request->find(json::duplicate_keys_member);
                repeated != request->end() && repeated->is_array() && !repeated->empty()) {
                write_line(error_line(fmt::format("invalid request: duplicate field `{}`",
                                                  repeated->front().get<std::string>())));
                continue;
            }
        }
        if (!request || !request->is_object() || !request->contains("cmd") ||
            !(*request)["cmd"].is_string()) {
            write_line(
                error_line(request ? "invalid request: expected {\"cmd\": text, \"args\": object}"
                                   : "invalid request: " + request.error()));
            continue;
        }
        std::string name = (*request)["cmd"].get<std::string>();
        // Moved, never copied: a copy of a JSON value recurses once per level of nesting.
        nlohmann::json args = nlohmann::json::object();
        if (auto it = request->find("args"); it != request->end()) args = std::move(*it);
        auto reply = commands::invoke(context, name, args);
        write_line(reply ? reply_line(*reply)
                         : error_line(fmt::format("Command {} not found", name)));
    }
    runtime.shutdown();
    return 0;
}
