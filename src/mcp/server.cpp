#include "mcp/server.h"

#include <fstream>
#include <sstream>

#include "json/reader.h"

namespace qm::mcp {

bool load_config(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return false;
    auto parsed = json::parse_strict(content.str());
    // The record reader also takes the array form; the settings file is an object only.
    if (!parsed || !parsed->is_object()) return false;
    auto config = json::read_record<McpConfig>(*parsed);
    return config && config->enabled;
}

McpServer::McpServer(std::shared_ptr<McpTokenStore> token_store,
                     std::filesystem::path settings_path)
    : settings_path_(std::move(settings_path)), token_store_(std::move(token_store)) {}

void McpServer::start() {
    std::lock_guard starting(start_mutex_);
    set_error(std::nullopt);
    if (auto loaded = load_live_token(); !loaded) {
        set_error("Could not load the access token: " + loaded.error().display());
        return;
    }
    set_error(std::string(endpoint_unavailable_message));
}

Result<void> McpServer::load_live_token() {
    QM_TRY_ASSIGN(std::optional<std::string> stored, token_store_->get());
    std::string token;
    if (stored && !stored->empty()) {
        token = std::move(*stored);
    } else {
        QM_TRY_ASSIGN(token, generate_token());
        QM_TRY(token_store_->set(token));
    }
    std::unique_lock writing(live_token_->mutex);
    live_token_->value = std::move(token);
    return {};
}

void McpServer::set_error(std::optional<std::string> error) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(error);
}

std::optional<std::string> McpServer::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

std::string McpServer::live_token() const {
    std::shared_lock reading(live_token_->mutex);
    return live_token_->value;
}

std::optional<std::string> McpServer::last_request_at() const {
    std::lock_guard lock(last_request_at_->mutex);
    return last_request_at_->value;
}

}  // namespace qm::mcp
