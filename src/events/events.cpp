/*
 * Hands events to the sink and turns each kind of delivery failure, a returned text or an
 * exception, into a line on standard error.
 */
#include "events/events.h"

#include <fmt/format.h>

#include <cstdio>

#include "json/reader.h"

namespace qm::events {

void report_emit_failure(std::string_view name, std::string_view error) {
    std::string line = fmt::format("[events] failed to emit {}: {}\n", name, error);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void emit_text(EventSink& sink, std::string_view name, std::string payload_json) {
    std::optional<std::string> error;
    try {
        // The payload is moved into the sink, so a failed delivery cannot be tried again from
        // here.
        error = sink.deliver(name, std::move(payload_json));
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown delivery failure";
    }
    if (error) report_emit_failure(name, *error);
}

void emit_value(EventSink& sink, std::string_view name, const nlohmann::json& payload) {
    emit_text(sink, name, json::dump(payload));
}

}  // namespace qm::events
