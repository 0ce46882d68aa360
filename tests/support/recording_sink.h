/*
 * Stands in for the window as an event sink, keeping delivered events in order for later
 * inspection. Deliveries and the reading methods take the same mutex, and readers get copies, so a
 * later delivery does not change a list already fetched.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/events.h"

namespace qm::testing {

// Records every event as it would reach the window; can be told to fail deliveries.
class RecordingSink : public events::EventSink {
  public:
    struct Event {
        std::string name;
        std::string payload_json;
        // Parsed on demand, so the exact text stays available for comparison; malformed text
        // throws here, not at delivery.
        nlohmann::json payload() const { return nlohmann::json::parse(payload_json); }
    };

    std::optional<std::string> deliver(std::string_view name, std::string payload_json) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // A failed delivery is not recorded, and the error stays in force for later ones until it
        // is reset with nullopt.
        if (fail_with_) return fail_with_;
        events_.push_back({std::string(name), std::move(payload_json)});
        return std::nullopt;
    }

    void fail_with(std::optional<std::string> error) { fail_with_ = std::move(error); }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> out;
        for (const auto& event : events_) out.push_back(event.name);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::optional<std::string> fail_with_;
};

}  // namespace qm::testing
