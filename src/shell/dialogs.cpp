/*
 * Shows the window's file and message dialogs and the start-up failure notice, and opens links.
 * The dialogs asked for by the page return as soon as they are on screen: the reply function moves
 * to the heap and travels as the data pointer of the "response" signal. The event loop later runs
 * the response handler, which takes that object back, reads the user's choice, releases the dialog
 * and sends the answer. The failure notice and link opening keep no such state and finish before
 * they return.
 */
#include "shell/dialogs.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "callback_barrier.h"
#include "types/text.h"

namespace qm::shell {
namespace {

// Created in show_file_dialog, carried through the signal's data pointer and deleted by
// answer_file_dialog.
struct FileDialogState {
    commands::ReplyFn reply;
    // Sets the shape of the answer: with true even a single chosen path is sent as a JSON array.
    bool multiple = false;
};

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& filter : filters) {
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (const std::string& pattern : filter.patterns) {
            gtk_file_filter_add_pattern(file_filter, pattern.c_str());
        }
        // A new filter has a floating reference, which the chooser takes over, so it is not
        // released here.
        gtk_file_chooser_add_filter(chooser, file_filter);
    }
}

void answer_file_dialog(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes ownership first, so the state is freed on every way out, an exception included.
    std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item != nullptr; item = item->next) {
            // File names on Linux are plain bytes and need not be UTF-8, while the JSON reply must
            // be.
            paths.push_back(text::to_valid_utf8(static_cast<const char*>(item->data)));
        }
        // The caller owns both the list and its strings; the paths were copied above.
        g_slist_free_full(files, g_free);
    }
    // Drops the reference from gtk_file_chooser_native_new. This has to follow the reading of the
    // file names, which needs the dialog.
    g_object_unref(dialog);
    try {
        state->reply(paths_reply(paths, state->multiple));
    } catch (const std::exception& error) {
        state->reply(refusal(error.what()));
    }
}

// GTK calls this from C code, which a C++ exception must not unwind through, hence the barrier
// around the real work.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    callback_barrier("file dialog", [&] { answer_file_dialog(dialog, response, data); });
}

void show_file_dialog(GtkFileChooserNative* dialog, bool multiple, commands::ReplyFn reply) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Ownership passes to the signal handler, which deletes the state when the dialog is answered.
    auto* state = new FileDialogState{std::move(reply), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void answer_message_dialog(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<commands::ReplyFn> reply(static_cast<commands::ReplyFn*>(data));
    // The answer depends only on `response`, so the dialog can go before the reply runs.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Closing the window gives another response code, such as GTK_RESPONSE_DELETE_EVENT, and so
    // counts as false.
    bool confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    try {
        (*reply)(commands::Reply{true, confirmed ? "true" : "false"});
    } catch (const std::exception& error) {
        (*reply)(refusal(error.what()));
    }
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    callback_barrier("message dialog", [&] { answer_message_dialog(dialog, response, data); });
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      commands::ReplyFn reply) {
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title ? options.title->c_str() : nullptr, parent, action, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    add_filters(chooser, options.filters);
    if (options.default_path) {
        std::error_code error;
        // An existing folder is opened itself; anything else is taken as a file to preselect. The
        // error_code form makes an unreadable path count as "not a folder" instead of throwing.
        if (std::filesystem::is_directory(*options.default_path, error)) {
            gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
        }
    }
    show_file_dialog(dialog, options.multiple, std::move(reply));
}

void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      commands::ReplyFn reply) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr, parent,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    // "/home/a/notes.md" opens the folder "/home/a" with "notes.md" as the proposed name. A bare
    // "notes.md" sets only the name, and "/home/a/" only the folder.
    if (options.default_path) {
        std::filesystem::path path(*options.default_path);
        if (path.has_parent_path()) {
            gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        }
        if (path.has_filename())
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
    show_file_dialog(dialog, false, std::move(reply));
}

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options,
                         commands::ReplyFn reply) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
    if (options.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
    GtkButtonsType buttons = GTK_BUTTONS_OK;
    if (options.buttons == MessageButtons::ok_cancel) buttons = GTK_BUTTONS_OK_CANCEL;
    if (options.buttons == MessageButtons::yes_no) buttons = GTK_BUTTONS_YES_NO;
    // The message is passed through "%s" so that a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, buttons, "%s", options.message.c_str());
    if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
    // The heap copy of the reply belongs to answer_message_dialog from here on.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                     new commands::ReplyFn(std::move(reply)));
    gtk_widget_show(dialog);
}

void show_start_failure(const std::string& message) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                               "%s", "Quillmarsh cannot reach its open window");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Quillmarsh");
    // Runs a nested event loop until the dialog is answered, so no response handler is needed.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

commands::Reply open_link(GtkWindow* parent, std::span<const std::string> scopes,
                          const std::string& url) {
    // The scopes are checked before the URL reaches the desktop's handler.
    if (!is_link_allowed(scopes, url))
        return refusal(fmt::format("Not allowed to open url {}", url));
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(parent, url.c_str(), GDK_CURRENT_TIME, &error)) {
        std::string message = fmt::format("Failed to open url {}: {}", url,
                                          error != nullptr ? error->message : "unknown error");
        // The error's text is already copied into `message`, so the GError can be freed.
        g_clear_error(&error);
        return refusal(message);
    }
    return commands::Reply{true, "null"};
}

}  // namespace qm::shell
