#pragma once

// The protocol between the page and the shell that needs no window: which addresses belong to
// the program, how a page call is read and its reply written, the options of the native
// dialogs, and the scripts the shell runs in the page.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"

namespace qm::shell {

inline constexpr const char* app_scheme = "quillmarsh";
inline constexpr const char* app_start_uri = "quillmarsh://localhost/";
// The user-script allow list: the bridge goes into the program's own pages only.
inline constexpr const char* app_uri_pattern = "quillmarsh://localhost/*";

// Sent with every asset. Scripts, styles, fonts, images and connections come from the
// program's own origin only; nothing may be framed, embedded or posted elsewhere. Styles also
// allow inline text: the interface's libraries (the toast stack, the dialogs' scroll lock) insert
// <style> elements whose text is made at run time, so neither a nonce nor a hash can name them.
inline constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; img-src 'self'; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The HTTP headers of every answer of the program's scheme, in order: the Content-Type (also
// as a header, or fetch() sees none), the policy above, and "X-Content-Type-Options: nosniff"
// so that no answer is ever read as a type other than the one it names.
std::vector<std::pair<std::string, std::string>> scheme_response_headers(
    std::string_view content_type);

// The refusal of a page call that does not come from the top frame of the program's own page.
inline constexpr std::string_view foreign_page_refusal =
    "Commands are accepted only from the application's own page";

// The page-call names the shell answers itself; no command of the table has them.
inline constexpr std::string_view call_dialog_open = "shell:dialog_open";
inline constexpr std::string_view call_dialog_save = "shell:dialog_save";
inline constexpr std::string_view call_dialog_message = "shell:dialog_message";
inline constexpr std::string_view call_open_url = "shell:open_url";
// Test service mode only: emits the given events from a runtime thread, then replies from it.
inline constexpr std::string_view call_test_emit = "shell:test_emit";

// True when `uri` is on the program's own origin, quillmarsh://localhost: no user information,
// no port, then the end, a path, a query or a fragment. Scheme and host are compared exactly
// (the web view writes them in lower case).
bool is_app_uri(std::string_view uri);

// True when `url` matches one of the link opener's scope patterns ("https://*", where "*"
// stands for any text, also none). The scheme of the URL is compared without regard to ASCII
// case; the rest exactly.
bool is_link_allowed(std::span<const std::string> scopes, std::string_view url);

struct PageCall {
    std::string cmd;
    // Always an object: missing or null arguments read as {}.
    nlohmann::json args;
};

// Reads the JSON object {cmd, args}. Repeated keys are kept as the strict parser marks them, so
// that the command readers can refuse them. The refusal text when the message is not such an
// object.
std::expected<PageCall, std::string> parse_page_call(std::string_view message);

// Reads what the bridge posts: the frame key, a line break, then the call's JSON text. The
// message handler is reachable from every frame of the view, but the key lives only in the
// bridge, which is injected into the top frame alone; a message without the key (a child
// frame's) is refused with foreign_page_refusal.
std::expected<PageCall, std::string> read_page_message(std::string_view message,
                                                       std::string_view frame_key);

// The one string the page's promise receives: "1" or "0" (ok or not) and the value's JSON text.
std::string encode_reply(const commands::Reply& reply);

// A refusal the page receives as a plain string.
commands::Reply refusal(std::string_view text);
// "Command {name} not found".
commands::Reply not_found_reply(std::string_view name);
// Chosen paths: one text, a list when `multiple`, or null when the user chose nothing.
commands::Reply paths_reply(const std::vector<std::string>& paths, bool multiple);

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

struct OpenDialogOptions {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
};

struct SaveDialogOptions {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
};

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
    std::optional<std::string> title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
};

// The glob patterns of one filter extension ("csv" or ".csv"). The dialog's patterns are
// case-sensitive, so the lower-case and upper-case forms are both given (and the text as
// written when it is mixed); "*" matches every file.
std::vector<std::string> extension_patterns(std::string_view extension);

// Readers of the dialog options the page sends ({title?, filters?: [{name, extensions}],
// multiple?, directory?, defaultPath?}; the message dialog {title?, message, kind?, buttons?});
// a missing or null member takes its default. A refusal is the reply the page gets, a plain
// string naming the member and the command.
std::expected<OpenDialogOptions, commands::Reply> read_open_dialog_options(
    const nlohmann::json& args);
std::expected<SaveDialogOptions, commands::Reply> read_save_dialog_options(
    const nlohmann::json& args);
std::expected<MessageDialogOptions, commands::Reply> read_message_dialog_options(
    const nlohmann::json& args);
// The `url` of an open-url call.
std::expected<std::string, commands::Reply> read_open_url(const nlohmann::json& args);

struct TestEmit {
    std::string name;
    std::vector<nlohmann::json> payloads;
};
// The test hook's {name, payloads: [..]}.
std::expected<TestEmit, commands::Reply> read_test_emit(const nlohmann::json& args);

// The script injected at document start into the top frame of the program's pages: defines
// window.__QM__, whose calls carry `frame_key` (hexadecimal digits, new for every start).
std::string bridge_script(std::string_view frame_key);

// The body of the function the shell calls in the page for each event, with the arguments
// `name` and `payload` (the payload's JSON text). A page without the bridge ignores it.
std::string_view dispatch_function_body();

}  // namespace qm::shell
