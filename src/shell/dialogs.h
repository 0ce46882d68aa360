#pragma once

#include <gtk/gtk.h>

#include <span>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/page_protocol.h"

namespace qm::shell {

// Each shows its dialog modal to `parent` without blocking the event loop and calls `reply`
// once, on the main thread, when the dialog closes: the chosen path(s) or null for the file
// dialogs, true or false (OK or Yes against everything else) for the message dialog.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, commands::ReplyFn reply);
void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options, commands::ReplyFn reply);
void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options,
                         commands::ReplyFn reply);

// Before the program's window exists: tells the person in a dialog of its own why this start
// ends, and returns once the dialog is closed. Nothing when no display can be opened.
void show_start_failure(const std::string& message);

// Opens `url` in the system's handler when it matches one of `scopes`. Null on success; a
// plain-string refusal for a URL outside the scopes or one that no handler would open.
commands::Reply open_link(GtkWindow* parent, std::span<const std::string> scopes,
                          const std::string& url);

}  // namespace qm::shell
