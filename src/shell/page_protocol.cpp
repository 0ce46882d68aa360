/*
 * Defines the text exchanged between the web page and the shell. A call arrives as the frame key,
 * a newline and a JSON object; read_page_message checks the key, parse_page_call yields the
 * command and its arguments, and the read_ functions turn those arguments into typed options or a
 * ready refusal. Answers are built as a Reply and flattened by encode_reply into the form that the
 * script from bridge_script decodes. Events go the other way through the script's dispatch, and a
 * large payload can be parked under a number that the page later fetches with the same frame key.
 */
#include "shell/page_protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "types/text.h"

namespace qm::shell {

// The page's form of a filter, holding bare extensions; read_filters turns it into a FileFilter
// with glob patterns.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};
QM_RECORD(DialogFilter, name, extensions)

namespace {

// Has no trailing slash, so a prefix match alone also fits a longer host name; users of it must
// check what follows.
constexpr std::string_view app_origin = "quillmarsh://localhost";

// `*` matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    // `star` remembers the last `*` seen and `resume` the text position its run currently ends at.
    // On a mismatch the run grows by one character and matching restarts after the star. With
    // "a*c" and "abcc", the star first covers "b", then "bc" because the pattern ended before the
    // text did, and the last "c" completes the match.
    size_t p = 0;
    size_t t = 0;
    size_t star = std::string_view::npos;
    size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Only trailing stars may be left over, since they match an empty run; any other remainder
    // means the text was too short.
    return p == pattern.size();
}

// Changes only A to Z, whatever the locale, so bytes of multi-byte UTF-8 characters stay as they
// are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A missing or null member keeps `out` as it is.
template <class T>
std::optional<commands::Reply> read_member(const nlohmann::json& args, std::string_view command,
                                           std::string_view key, T& out) {
    auto it = args.find(std::string(key));
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (auto reason = json::read_value(*it, out)) {
        return commands::argument_error_reply(key, command, *reason);
    }
    return std::nullopt;
}

std::optional<commands::Reply> read_filters(const nlohmann::json& args, std::string_view command,
                                            std::vector<FileFilter>& out) {
    std::vector<DialogFilter> filters;
    // A missing or null "filters" leaves the list empty, which is valid and adds no filter to the
    // dialog.
    if (auto refused = read_member(args, command, "filters", filters)) return refused;
    for (const DialogFilter& filter : filters) {
        FileFilter converted{.name = filter.name, .patterns = {}};
        for (const std::string& extension : filter.extensions) {
            // One extension can give several patterns, because the letter case is spelled out in
            // them.
            for (std::string& pattern : extension_patterns(extension)) {
                converted.patterns.push_back(std::move(pattern));
            }
        }
        out.push_back(std::move(converted));
    }
    return std::nullopt;
}

// Maps a string member to an enum value by exact, case-sensitive name. A missing or null member
// keeps the default already in `out`; an unknown name is refused with the accepted ones listed, as
// in "unknown variant `x`, expected one of `info`, `warning`, `error`".
template <class Enum, size_t N>
std::optional<commands::Reply> read_choice(
    const nlohmann::json& args, std::string_view command, std::string_view key,
    const std::array<std::pair<std::string_view, Enum>, N>& choices, Enum& out) {
    std::optional<std::string> text;
    if (auto refused = read_member(args, command, key, text)) return refused;
    if (!text) return std::nullopt;
    for (const auto& [name, value] : choices) {
        if (*text == name) {
            out = value;
            return std::nullopt;
        }
    }
    std::string expected;
    for (const auto& [name, value] : choices) {
        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
    }
    return commands::argument_error_reply(
        key, command, fmt::format("unknown variant `{}`, expected one of {}", *text, expected));
}

}  // namespace

// "nosniff" holds the web view to the declared content type, so each response needs the right one.
std::vector<std::pair<std::string, std::string>> scheme_response_headers(
    std::string_view content_type) {
    return {{"Content-Type", std::string(content_type)},
            {"Content-Security-Policy", content_security_policy},
            {"X-Content-Type-Options", "nosniff"}};
}

bool is_app_uri(std::string_view uri) {
    if (!uri.starts_with(app_origin)) return false;
    std::string_view rest = uri.substr(app_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_link_allowed(std::span<const std::string> scopes, std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string normalized = ascii_lower(url.substr(0, colon));
    normalized.append(url.substr(colon));
    for (const std::string& scope : scopes) {
        if (glob_match(scope, normalized)) return true;
    }
    return false;
}

// Expects the JSON part of a message, without the key line. Members other than `cmd` and `args`
// are ignored, and the returned `args` is always an object, so the readers can look up members
// without checking its type.
std::expected<PageCall, std::string> parse_page_call(std::string_view message) {
    auto parsed = json::parse_strict(message);
    if (!parsed) return std::unexpected(fmt::format("Invalid command call: {}", parsed.error()));
    nlohmann::json& call = *parsed;
    if (!call.is_object() || call.contains(json::duplicate_keys_member)) {
        return std::unexpected(std::string("Invalid command call: expected {cmd, args}"));
    }
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        return std::unexpected(std::string("Invalid command call: `cmd` must be a string"));
    }
    PageCall result{.cmd = cmd->get<std::string>(), .args = nlohmann::json::object()};
    auto args = call.find("args");
    // Absent and null arguments both leave the empty object set above.
    if (args != call.end() && !args->is_null()) {
        if (!args->is_object()) {
            return std::unexpected(std::string("Invalid command call: `args` must be an object"));
        }
        result.args = std::move(*args);
    }
    return result;
}

std::expected<PageCall, std::string> read_page_message(std::string_view message,
                                                       std::string_view frame_key) {
    // Splits at the first newline, matching the script's key + "\n" + message; the key itself can
    // therefore hold no newline.
    size_t newline = message.find('\n');
    // An empty key refuses every message; without that test, a message starting with a newline
    // would match it.
    if (frame_key.empty() || newline == std::string_view::npos ||
        message.substr(0, newline) != frame_key) {
        return std::unexpected(std::string(foreign_page_refusal));
    }
    return parse_page_call(message.substr(newline + 1));
}

// One status character and then the JSON text: a successful null becomes "1null". The script's
// invoke tests the first character and parses the rest, so both sides must change together.
std::string encode_reply(const commands::Reply& reply) {
    std::string text = reply.ok ? "1" : "0";
    text += reply.json;
    return text;
}

// The writer quotes and escapes the text, so the page's promise is rejected with a plain string.
commands::Reply refusal(std::string_view text) {
    json::Writer w;
    w.string(text);
    return commands::Reply{false, w.take()};
}

commands::Reply not_found_reply(std::string_view name) {
    return refusal(fmt::format("Command {} not found", name));
}

commands::Reply paths_reply(const std::vector<std::string>& paths, bool multiple) {
    json::Writer w;
    // No path means the dialog was cancelled; the page gets null then, even when it asked for
    // several files.
    if (paths.empty()) {
        w.null();
    } else if (multiple) {
        w.begin_array();
        for (const std::string& path : paths) w.string(path);
        w.end_array();
    } else {
        w.string(paths.front());
    }
    return commands::Reply{true, w.take()};
}

// Spells out the letter cases for GTK's case-sensitive patterns: ".Jpg" gives "*.jpg", "*.JPG" and
// "*.Jpg", while "png" gives only "*.png" and "*.PNG". An empty extension, "." or "*" gives "*",
// which matches every file.
std::vector<std::string> extension_patterns(std::string_view extension) {
    if (extension.starts_with('.')) extension.remove_prefix(1);
    if (extension.empty() || extension == "*") return {"*"};
    std::vector<std::string> patterns;
    for (const std::string& form :
         {ascii_lower(extension), text::ascii_upper(extension), std::string(extension)}) {
        std::string pattern = "*." + form;
        // Drops a form equal to an earlier one, as when the extension is already all lower case.
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
            patterns.push_back(std::move(pattern));
        }
    }
    return patterns;
}

std::expected<OpenDialogOptions, commands::Reply> read_open_dialog_options(
    const nlohmann::json& args) {
    OpenDialogOptions options;
    // The braced list runs all the reads, in order, before the loop starts. With several bad
    // members the page is told of the first one in this order.
    for (auto refused :
         {read_member(args, call_dialog_open, "title", options.title),
          read_filters(args, call_dialog_open, options.filters),
          read_member(args, call_dialog_open, "multiple", options.multiple),
          read_member(args, call_dialog_open, "directory", options.directory),
          read_member(args, call_dialog_open, "defaultPath", options.default_path)}) {
        if (refused) return std::unexpected(*refused);
    }
    return options;
}

std::expected<SaveDialogOptions, commands::Reply> read_save_dialog_options(
    const nlohmann::json& args) {
    SaveDialogOptions options;
    for (auto refused :
         {read_member(args, call_dialog_save, "title", options.title),
          read_filters(args, call_dialog_save, options.filters),
          read_member(args, call_dialog_save, "defaultPath", options.default_path)}) {
        if (refused) return std::unexpected(*refused);
    }
    return options;
}

std::expected<MessageDialogOptions, commands::Reply> read_message_dialog_options(
    const nlohmann::json& args) {
    static constexpr std::array<std::pair<std::string_view, MessageKind>, 3> kinds = {{
        {"info", MessageKind::info},
        {"warning", MessageKind::warning},
        {"error", MessageKind::error},
    }};
    static constexpr std::array<std::pair<std::string_view, MessageButtons>, 3> buttons = {{
        {"ok", MessageButtons::ok},
        {"ok_cancel", MessageButtons::ok_cancel},
        {"yes_no", MessageButtons::yes_no},
    }};
    MessageDialogOptions options;
    // Kept optional so that a missing message can be told from an empty one, which is accepted.
    std::optional<std::string> message;
    for (auto refused :
         {read_member(args, call_dialog_message, "title", options.title),
          read_member(args, call_dialog_message, "message", message),
          read_choice(args, call_dialog_message, "kind", kinds, options.kind),
          read_choice(args, call_dialog_message, "buttons", buttons, options.buttons)}) {
        if (refused) return std::unexpected(*refused);
    }
    // Comes after the loop, so a member of the wrong type is reported before a missing message.
    if (!message) {
        return std::unexpected(
            refusal(fmt::format("command {} missing required key message", call_dialog_message)));
    }
    options.message = std::move(*message);
    return options;
}

// Only extracts the string; whether the link may be opened is decided by is_link_allowed through
// open_link.
std::expected<std::string, commands::Reply> read_open_url(const nlohmann::json& args) {
    std::optional<std::string> url;
    if (auto refused = read_member(args, call_open_url, "url", url)) {
        return std::unexpected(*refused);
    }
    if (!url) {
        return std::unexpected(
            refusal(fmt::format("command {} missing required key url", call_open_url)));
    }
    return *url;
}

// `name` is required, while `payloads` may be missing or null and then gives an empty list. Its
// elements can be any JSON values and are copied in order.
std::expected<TestEmit, commands::Reply> read_test_emit(const nlohmann::json& args) {
    std::optional<std::string> name;
    if (auto refused = read_member(args, call_test_emit, "name", name)) {
        return std::unexpected(*refused);
    }
    if (!name) {
        return std::unexpected(
            refusal(fmt::format("command {} missing required key name", call_test_emit)));
    }
    TestEmit emit{.name = std::move(*name), .payloads = {}};
    auto payloads = args.find("payloads");
    if (payloads != args.end() && !payloads->is_null()) {
        if (!payloads->is_array()) {
            return std::unexpected(commands::argument_error_reply(
                "payloads", call_test_emit, json::invalid_type(*payloads, "a sequence")));
        }
        emit.payloads.assign(payloads->begin(), payloads->end());
    }
    return emit;
}

// Builds the script that defines window.__QM__ once per document; a second run returns early. Its
// invoke sends the key with each call and resolves or rejects by the reply's first character. Its
// dispatch walks a copy of the listeners, so a callback may add or remove some, and one that
// throws is logged without stopping the others.
std::string bridge_script(std::string_view frame_key) {
    // Replies are one string, "1" or "0" and the JSON text of the value, so that a refusal
    // reaches the page as the value itself (a string or the error envelope), never as an Error.
    // The key sits in the outer function's scope: the functions the page can see (and print)
    // name it but do not hold its text, and the page's own code never sees a whole message.
    static constexpr std::string_view script = R"js((function () {
  "use strict";
  if (window.__QM__) return;
  var key = "@FRAME_KEY@";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.qm;
  var post = handler && handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var listeners = new Map();

  function invoke(cmd, args) {
    if (!handler) return Promise.reject("The native bridge is not available");
    var message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(key + "\n" + message).then(function (reply) {
      var value = JSON.parse(reply.slice(1));
      if (reply.charAt(0) === "1") return value;
      throw value;
    });
  }

  function listen(name, callback) {
    var entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    var entry = { callback: callback };
    entries.add(entry);
    return function () {
      entries.delete(entry);
    };
  }

  // A payload the shell parked: the members `head` holds at once, anything else read whole from
  // the program's scheme the first time it is asked for (synchronously, so that listeners see an
  // ordinary object).
  function parkedPayload(head, parked) {
    var whole = null;
    function load() {
      if (whole === null) {
        var request = new XMLHttpRequest();
        request.open("GET", "@EVENT_PATH@" + parked + "?key=" + key, false);
        request.send();
        if (request.status !== 200) throw new Error("The event's payload is no longer kept");
        whole = JSON.parse(request.responseText);
      }
      return whole;
    }
    var own = Object.prototype.hasOwnProperty;
    return new Proxy({}, {
      get: function (target, name) {
        return own.call(head, name) ? head[name] : load()[name];
      },
      has: function (target, name) {
        return own.call(head, name) || name in load();
      },
      ownKeys: function () {
        return Reflect.ownKeys(load());
      },
      getOwnPropertyDescriptor: function (target, name) {
        return Object.getOwnPropertyDescriptor(load(), name);
      }
    });
  }

  function dispatch(name, payload, parked) {
    var entries = listeners.get(name);
    if (!entries) return;
    if (typeof parked === "number" && parked >= 0) payload = parkedPayload(payload, parked);
    Array.from(entries).forEach(function (entry) {
      try {
        entry.callback(payload);
      } catch (error) {
        console.error(error);
      }
    });
  }

  Object.defineProperty(window, "__QM__", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      dispatch: dispatch,
      dialogOpen: function (options) { return invoke("shell:dialog_open", options || {}); },
      dialogSave: function (options) { return invoke("shell:dialog_save", options || {}); },
      dialogMessage: function (options) { return invoke("shell:dialog_message", options || {}); },
      openUrl: function (url) { return invoke("shell:open_url", { url: url }); }
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)js";
    std::string out(script);
    constexpr std::string_view placeholder = "@FRAME_KEY@";
    // The key is pasted unescaped into a JavaScript string literal and later into a query, so it
    // must hold no quotes, backslashes, line breaks or characters special in a URL. If a
    // placeholder is renamed in the script alone, find returns npos and replace throws
    // std::out_of_range.
    out.replace(out.find(placeholder), placeholder.size(), frame_key);
    constexpr std::string_view path_placeholder = "@EVENT_PATH@";
    // The same path is the prefix that parked_payload_request looks for, which keeps the page's
    // requests and their parsing in step.
    out.replace(out.find(path_placeholder), path_placeholder.size(), event_payload_path);
    return out;
}

// The body of a function whose arguments `name`, `payload` and `parked` the caller must supply.
// `payload` is JSON text, and `parked` is a payload's number, or negative when the payload is
// complete. A document without the bridge ignores the event.
std::string_view dispatch_function_body() {
    static constexpr std::string_view body =
        "if (window.__QM__) window.__QM__.dispatch(name, JSON.parse(payload), parked);\n"
        "return null;";
    return body;
}

namespace {

// Collects the plain members at the top of an object and stops at the first member holding an
// object or a list (returning false stops the parser where it is).
class LeadingMembers final : public nlohmann::json_sax<nlohmann::json> {
  public:
    nlohmann::json members = nlohmann::json::object();
    // Set only when the parser stopped at a nested member. It tells that stop apart from malformed
    // text, a top-level value that is no object, and an object without nested members, which also
    // end the parse early.
    bool nested_found = false;

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(value); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(); }
    // The parser reports a key before its value, so the name is held for the add call that
    // follows.
    bool key(string_t& name) override {
        key_ = name;
        return true;
    }
    // Reaching the end of the top object means nothing nested was found; there is nothing more to
    // collect.
    bool end_object() override { return false; }
    // A list at the top level is refused without setting nested_found; inside the object it counts
    // as the nested member.
    bool start_array(std::size_t) override { return opened_ && open(); }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool add(nlohmann::json value) {
        if (!opened_) return false;  // not an object
        members[key_] = std::move(value);
        return true;
    }
    // The first call is for the top object itself and lets parsing go on; the second is for a
    // nested object or list and ends it.
    bool open() {
        if (!opened_) {
            opened_ = true;
            return true;
        }
        nested_found = true;
        return false;
    }

    bool opened_ = false;
    std::string key_;
};

}  // namespace

// For {"a":1,"b":[2],"c":3} this returns {"a":1}: "c" is left out because it follows the nested
// "b". When the first member is nested the result is "{}". Such an object fits the `head` of the
// script's parkedPayload, where asking for a member outside it loads the whole payload.
std::optional<std::string> leading_plain_members(std::string_view object_json) {
    LeadingMembers reader;
    // The parser stops at the nested member, so the rest of the text is never read; a member
    // repeated before it keeps its last value, as the page's own parser would.
    (void)nlohmann::json::sax_parse(object_json.begin(), object_json.end(), &reader,
                                    nlohmann::json::input_format_t::json, false);
    if (!reader.nested_found) return std::nullopt;
    return reader.members.dump();
}

// Stores a payload and returns its number, dropping the oldest ones while the total exceeds
// kept_bytes. If the limit were 100, parking 60 and then 50 bytes would make 110, so the first
// goes and 50 remain.
int64_t ParkedPayloads::park(std::string payload) {
    // The size is counted before the move below, which leaves `payload` without its text.
    bytes_ += payload.size();
    payloads_.emplace_back(next_, std::move(payload));
    // The newest payload stays even when it alone exceeds the limit; otherwise the number returned
    // here would already be useless.
    while (payloads_.size() > 1 && bytes_ > kept_bytes) {
        bytes_ -= payloads_.front().second.size();
        payloads_.pop_front();
    }
    // Numbers only go up and are not reused, so a late request cannot get another event's payload.
    return next_++;
}

// The pointer refers to the stored string and is valid only until a later park drops that payload.
// Null means the number was dropped or never given out.
const std::string* ParkedPayloads::find(int64_t number) const {
    for (const auto& [parked, payload] : payloads_) {
        if (parked == number) return &payload;
    }
    return nullptr;
}

// Accepts exactly the address the script builds: origin, event path, number, "?key=" and the key.
// With the key "k1", an ending of "7?key=k1" gives 7, while "7x?key=k1" and "7?key=k1&a" give
// nothing.
std::optional<int64_t> parked_payload_request(std::string_view uri, std::string_view frame_key) {
    if (!uri.starts_with(app_origin)) return std::nullopt;
    uri.remove_prefix(app_origin.size());
    if (!uri.starts_with(event_payload_path)) return std::nullopt;
    uri.remove_prefix(event_payload_path.size());
    int64_t number = 0;
    // Fails when no digits come first or the number overflows. A minus sign is parsed, so negative
    // values are turned away separately.
    auto [end, error] = std::from_chars(uri.data(), uri.data() + uri.size(), number);
    if (error != std::errc() || number < 0) return std::nullopt;
    std::string_view rest(end, static_cast<size_t>(uri.data() + uri.size() - end));
    constexpr std::string_view key_part = "?key=";
    // The rest must equal the key to its last character, and an empty key matches no request.
    if (frame_key.empty() || !rest.starts_with(key_part) ||
        rest.substr(key_part.size()) != frame_key) {
        return std::nullopt;
    }
    return number;
}

}  // namespace qm::shell
