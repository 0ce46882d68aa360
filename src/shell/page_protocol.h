#pragma once

// The protocol between the page and the shell that needs no window: which addresses belong to
// the program, how a page call is read and its reply written, the options of the native
// dialogs, and the scripts the shell runs in the page.

#include <deque>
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
// `name`, `payload` (the payload's JSON text) and `parked` (-1, or the number of a payload kept
// by ParkedPayloads, of which `payload` holds only the leading plain members). A page without
// the bridge ignores it.
std::string_view dispatch_function_body();

// A payload at least this long reaches the page in two steps (see ParkedPayloads).
inline constexpr size_t parked_payload_bytes = 256 * 1024;

// The leading members of a JSON object text whose values are plain (text, number, true, false,
// null), as an object's JSON text, when a member holding an object or a list follows them; none
// for any other text. Reads only as far as that member: the account's id in front of the 40,000
// rows of a "running_balances_updated" payload costs a few bytes.
std::optional<std::string> leading_plain_members(std::string_view object_json);

// The large payloads of events, kept for the page to read on demand. Handing several megabytes
// to the web view's process and parsing them there takes longer than everything else a save
// does, while the page's own listeners read only a payload's leading members (the account id of
// "running_balances_updated"). Such a payload is delivered as those members, and the bridge
// gives listeners an object that answers them at once and reads the whole payload from the
// program's scheme (event_payload_path) the first time anything else is asked of it. The newest
// payloads are kept, at most `kept_bytes` of them together (always the newest one), so that the
// events of a write that touched every account are all still there when the page dispatches
// them; main thread only.
class ParkedPayloads {
  public:
    static constexpr size_t kept_bytes = 64 * 1024 * 1024;

    // The number under which `payload` can be read back.
    int64_t park(std::string payload);
    // The payload parked under `number`, or none once it has made room for later ones.
    const std::string* find(int64_t number) const;

  private:
    int64_t next_ = 0;
    size_t bytes_ = 0;
    std::deque<std::pair<int64_t, std::string>> payloads_;
};

// The path under which the bridge reads parked payloads: event_payload_path + number + "?key=" +
// the frame key.
inline constexpr std::string_view event_payload_path = "/__qm/event/";

// The number of a parked payload that `uri` asks for with the right frame key; none for any other
// address (an asset's, or one without the key).
std::optional<int64_t> parked_payload_request(std::string_view uri, std::string_view frame_key);

}  // namespace qm::shell
