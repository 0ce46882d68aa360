/*
 * Runs the program's window: a GTK application whose WebKit view loads the page over a custom
 * scheme. A page call arrives as a script message, has its origin and frame key checked, and is
 * then answered on the spot, by a dialog, or by a command on the worker's thread. Replies and
 * events go into one deliveries' queue, which the main loop drains, so their order holds and
 * WebKit is called on the main thread. At quit the window goes first, then the queue closes, the
 * worker finishes and the runtime stops.
 */
#include "shell/app_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "callback_barrier.h"
#include "commands/command_worker.h"
#include "commands/dispatcher.h"
#include "events/events.h"
#include "files/folder_lock.h"
#include "mcp/token.h"
#include "services/native_services.h"
#include "shell/dialogs.h"
#include "shell/page_protocol.h"
#include "types/text.h"

namespace qm::shell {
namespace {

constexpr const char* window_label = "main";
// Returned by run() in place of GApplication's own status when creating the window or the setup
// function threw.
constexpr int setup_failure_status = 101;
// At quit, how long each page command still queued may add to the wait before those not yet
// begun are given up.
constexpr std::chrono::seconds queued_command_bound{10};

// The answer to one page call. The reply object belongs to the main thread, so every answer is
// carried there through the deliveries' queue, behind the events its command emitted before it.
// The first answer wins; a call dropped without one still gets a refusal, so the page's promise
// never hangs.
class PendingReply {
  public:
    // Takes references of its own to the reply and to the page's context, because the answer may
    // come long after the signal handler that received them has returned.
    PendingReply(JSCValue* message, WebKitScriptMessageReply* reply,
                 commands::DeliveryQueue& deliveries)
        : delivery_(std::make_shared<Delivery>(
              webkit_script_message_reply_ref(reply),
              JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))))),
          deliveries_(deliveries) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Runs when the last copy of the reply function is dropped, on whichever thread that happens.
    // The refusal takes the same queue as a normal answer, and the barrier is there because an
    // exception leaving a destructor would end the process.
    ~PendingReply() {
        if (answered_.load()) return;
        callback_barrier("page reply",
                         [&] { post(encode_reply(refusal("The command ended without a reply"))); });
    }

    void answer(const commands::Reply& reply) {
        // Testing and marking are one atomic step, so of two threads that answer at once exactly
        // one posts.
        if (answered_.exchange(true)) return;
        post(encode_reply(reply));
    }

  private:
    // Holds the WebKit references until the answer is delivered, on the main thread. One that
    // is never delivered (the window closed first) hands them back to the main thread too,
    // since the last owner may be the commands' worker.
    struct Delivery {
        // Takes over the two references it is given and adds none; a non-null reply means that
        // both are still held.
        Delivery(WebKitScriptMessageReply* held_reply, JSCContext* held_context)
            : reply(held_reply), context(held_context) {}
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        ~Delivery() {
            if (reply == nullptr) return;
            if (g_main_context_is_owner(g_main_context_default())) {
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            } else {
                // The references move into a new object that outlives this one, and clearing reply
                // marks this one as empty. The context pointer stays set here but is not used
                // again.
                g_idle_add_full(G_PRIORITY_DEFAULT, release,
                                new Delivery(std::exchange(reply, nullptr), context), nullptr);
            }
        }

        // Delivers at most once, since clearing reply turns a repeat into nothing. The string
        // value is made in the page's context, so the context is released last.
        void deliver(const std::string& text) {
            if (reply == nullptr) return;
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(std::exchange(reply, nullptr));
            g_object_unref(context);
        }

        // The idle callback on the main thread. It clears reply before the delete, so the
        // destructor finds nothing left to release.
        static gboolean release(gpointer data) {
            auto* owned = static_cast<Delivery*>(data);
            webkit_script_message_reply_unref(std::exchange(owned->reply, nullptr));
            g_object_unref(owned->context);
            delete owned;
            return G_SOURCE_REMOVE;
        }

        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };

    void post(std::string text) {
        // The closure shares the Delivery and not the PendingReply, so the answer still gets out
        // after this object is gone. The destructor's refusal depends on that.
        deliveries_.post([delivery = delivery_, text = std::move(text)] {
            callback_barrier("page reply", [&] { delivery->deliver(text); });
        });
    }

    std::shared_ptr<Delivery> delivery_;
    // The queue belongs to the Shell and must outlive the calls still waiting for an answer.
    commands::DeliveryQueue& deliveries_;
    std::atomic<bool> answered_{false};
};

// Delivers events to the page on the main thread, through the deliveries' queue that the
// replies share, so the events of each thread keep their order and come before the reply of
// the command that emitted them.
class ViewEventSink final : public events::EventSink {
  public:
    explicit ViewEventSink(commands::DeliveryQueue& deliveries) : deliveries_(deliveries) {}

    // Main thread only.
    void attach(WebKitWebView* view) { view_ = view; }
    // From here on, events still in the queue are reported as failed instead of reaching a
    // destroyed view.
    void detach() { view_ = nullptr; }

    // Queues the event and returns at once, so nullopt says that it was accepted and not that the
    // page has it. A later failure is reported through report_emit_failure. view_ is read inside
    // the closure, on the main thread, which is why it needs no lock.
    std::optional<std::string> deliver(std::string_view name, std::string payload_json) override {
        deliveries_.post(
            [this, name = std::string(name), payload = std::move(payload_json)]() mutable {
                callback_barrier("event delivery", [&] {
                    if (view_ == nullptr) {
                        events::report_emit_failure(name, "the window is closed");
                    } else {
                        send(name, std::move(payload));
                    }
                });
            });
        return std::nullopt;
    }

    // Main thread only: the payloads that events delivered in two steps (see ParkedPayloads).
    const ParkedPayloads& parked() const { return parked_; }

  private:
    // Carries the event's name through WebKit's asynchronous call, so that a late failure can say
    // which event it was. Allocated in send and freed in sent.
    struct Emission {
        std::string name;
    };

    // The variant copies the text once; a payload is repaired (and copied) only when it is not
    // valid UTF-8, which the JSON writer never produces.
    static GVariant* string_variant(const std::string& text) {
        if (text::is_valid_utf8(text)) return g_variant_new_string(text.c_str());
        return g_variant_new_string(text::to_valid_utf8(text).c_str());
    }

    // A payload of parked_payload_bytes or more is parked when its leading plain members can be
    // read: the page then gets those members and the number under which to fetch the full text.
    // With -1 the payload passed along is the whole one, which is also how a large payload without
    // such members travels.
    void send(const std::string& name, std::string payload) {
        int64_t parked = -1;
        if (payload.size() >= parked_payload_bytes) {
            if (std::optional<std::string> head = leading_plain_members(payload)) {
                parked = parked_.park(std::move(payload));
                // payload was moved into the store one line up; head is a string of its own, so it
                // can take its place.
                payload = std::move(*head);
            }
        }
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        // The dictionary consumes the floating variants it is given, so none of them is released
        // by hand.
        g_variant_dict_insert_value(&arguments, "name", string_variant(name));
        g_variant_dict_insert_value(&arguments, "payload", string_variant(payload));
        g_variant_dict_insert_value(&arguments, "parked", g_variant_new_int64(parked));
        std::string_view body = dispatch_function_body();
        webkit_web_view_call_async_javascript_function(
            view_, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
            nullptr, nullptr, nullptr, on_sent, new Emission{name});
    }

    static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
        callback_barrier("event delivery", [&] { sent(source, result, data); });
    }

    static void sent(GObject* source, GAsyncResult* result, gpointer data) {
        // Taking the emission back first frees it on each way out. The function's result is of no
        // use here, but the finish call has to be made to learn of an error.
        std::unique_ptr<Emission> emission(static_cast<Emission*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
            events::report_emit_failure(emission->name, error->message);
            g_error_free(error);
        }
    }

    commands::DeliveryQueue& deliveries_;
    WebKitWebView* view_ = nullptr;
    ParkedPayloads parked_;
};

// "0.3.3" → 0, 3, 3; parts that do not read as numbers are 0.
std::array<guint, 3> version_parts(std::string_view version) {
    std::array<guint, 3> parts{};
    for (guint& part : parts) {
        size_t dot = version.find('.');
        std::string_view piece = version.substr(0, dot);
        std::from_chars(piece.data(), piece.data() + piece.size(), part);
        version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    }
    return parts;
}

// Holds the state of one application run. Its address is the callback data for GTK, WebKit and the
// deliveries' idle source, so it can be neither copied nor moved while they may still call back.
class Shell {
  public:
    Shell(const app_context::AppContext& context, ShellServices services,
          const ShellOptions& options, std::function<void(commands::Context&)> setup)
        : context_(context),
          services_(services),
          options_(options),
          setup_(std::move(setup)),
          command_context_{.state = services.state,
                           .events = sink_,
                           .mcp = &services.mcp,
                           .picker = &services.picker,
                           .runtime = &services.runtime} {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    ~Shell() {
        // Has no effect after a completed run, which has already stopped listening; it matters
        // when run() is left early by an exception.
        stop_listening();
        if (web_context_ != nullptr) g_object_unref(web_context_);
        if (app_ != nullptr) g_object_unref(app_);
    }

    int run() {
        // One program per data folder is the folder lock's matter (start-up), which needs no
        // session bus; the application registers no name, so programs on other data folders
        // (tests) never meet.
        app_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
        g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
        g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
        // GLib dispatches these from the main loop and not in signal context, so the handler may
        // call ordinary GLib functions.
        guint term = g_unix_signal_add(SIGTERM, on_quit_signal, app_);
        guint interrupt = g_unix_signal_add(SIGINT, on_quit_signal, app_);
        listen_for_second_starts();

        // The program's own switches are not for GApplication, which would take them for files.
        std::string program = "quillmarsh";
        char* argv[] = {program.data(), nullptr};
        // Blocks until the last window is gone or g_application_quit is called. After a quit the
        // window may still exist, hence the check of window_ below.
        int status = g_application_run(G_APPLICATION(app_), 1, argv);

        // Both handlers return G_SOURCE_CONTINUE, so their ids are still valid here; removing a
        // source that had already ended itself would print a critical.
        g_source_remove(term);
        g_source_remove(interrupt);
        stop_listening();
        // Sets off on_window_destroy, which detaches the sink and clears view_ and window_ before
        // the commands are waited for.
        if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
        // The window leaves the screen now, not when the commands below are done.
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
        // Nothing reaches the page any more, but what it sent is carried out: the running
        // command and the queued ones run to their ends (a write the page sent is stored), each
        // queued one within its bound. Runtime tasks may still emit into the sink or reply to
        // the page: stop them while both exist.
        deliveries_.close();
        worker_.finish(queued_command_bound);
        worker_.join();
        // Commands hold a pointer to the runtime through their context, so it stops after the
        // worker has been joined and not before.
        services_.runtime.shutdown();
        return setup_failed_ ? setup_failure_status : status;
    }

  private:
    // One shot: the source removes itself, and the queue's wake-up function adds a new one when it
    // is called again.
    static gboolean drain_deliveries(gpointer data) {
        static_cast<Shell*>(data)->deliveries_.drain();
        return G_SOURCE_REMOVE;
    }

    static void on_startup(GtkApplication* app, gpointer) {
        // A C++ exception must not unwind through GLib's C frames, which is why the callbacks here
        // run their bodies inside a barrier.
        callback_barrier("application start-up", [&] { add_accelerators(app); });
    }

    static void add_accelerators(GtkApplication* app) {
        // Accelerators set before the startup signal print GDK criticals.
        GSimpleAction* quit = g_simple_action_new("quit", nullptr);
        // Connected swapped, so g_application_quit gets the application as its first argument and
        // not the action.
        g_signal_connect_swapped(quit, "activate", G_CALLBACK(g_application_quit), app);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
        g_object_unref(quit);

        const char* quit_keys[] = {"<Primary>q", nullptr};
        const char* close_keys[] = {"<Primary>w", nullptr};
        const char* fullscreen_keys[] = {"F11", nullptr};
        // "app." names are looked up among the application's actions and "win." names among the
        // window's, so "close" and "fullscreen" must match what add_window_actions registers.
        gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
        gtk_application_set_accels_for_action(app, "win.close", close_keys);
        gtk_application_set_accels_for_action(app, "win.fullscreen", fullscreen_keys);
    }

    static void on_activate(GtkApplication*, gpointer data) {
        auto* self = static_cast<Shell*>(data);
        // A repeated activation brings the existing window forward; a second one is not created
        // and setup does not run again.
        if (self->window_ != nullptr) {
            gtk_window_present(self->window_);
            return;
        }
        try {
            // Setup comes second so that the events it emits find a view attached to the sink. A
            // throw from either step sets setup_failed_ and quits the main loop, and run() turns
            // that into the exit status.
            self->create_window();
            self->setup_(self->command_context_);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Failed to set up the window: %s\n", error.what());
            self->setup_failed_ = true;
            g_application_quit(G_APPLICATION(self->app_));
        } catch (...) {
            std::fprintf(stderr, "Failed to set up the window: unknown exception\n");
            self->setup_failed_ = true;
            g_application_quit(G_APPLICATION(self->app_));
        }
    }

    // A second start on the data folder connects here to ask for the window. Without a socket
    // (start-up said why on standard error) the window is only never brought forward.
    void listen_for_second_starts() {
        if (options_.window_socket == nullptr || options_.window_socket->fd() < 0) return;
        second_starts_ =
            g_unix_fd_add(options_.window_socket->fd(), G_IO_IN, on_second_start, this);
    }

    void stop_listening() {
        if (second_starts_ == 0) return;
        // The source goes before the socket closes, so the main loop does not poll a closed
        // descriptor. The id is set to 0, which makes a second call return at the check above.
        g_source_remove(std::exchange(second_starts_, 0));
        // A second start from now on is told at once that nothing listens.
        options_.window_socket->close();
    }

    // Each waiting second start is answered once the window has come forward. One that arrives
    // before the window exists is closed unanswered and asks again. On X11 the window is
    // presented at the server's present time, so a window manager that keeps older requests
    // from stealing the focus takes it as a new one.
    static gboolean on_second_start(gint, GIOCondition, gpointer data) {
        callback_barrier("second start", [&] {
            auto* self = static_cast<Shell*>(data);
            // One wake-up can stand for several waiting connections, so the loop accepts until
            // none is left.
            while (std::optional<files::SecondStart> second =
                       self->options_.window_socket->accept()) {
                GtkWindow* window = self->window_;
                if (window == nullptr) continue;
                // The time used when the window has no X11 surface, as on Wayland or before it is
                // realized.
                guint32 moment = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
                GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
                // Being built with X11 support does not mean running on it, so the surface's type
                // is checked before the X11 call, which is valid for X11 windows alone.
                if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
                    moment = gdk_x11_get_server_time(surface);
                }
#endif
                gtk_window_present_with_time(window, moment);
                second->answer_forward();
            }
        });
        return G_SOURCE_CONTINUE;
    }

    // Nothing here can throw: GLib calls and no allocation of ours.
    static gboolean on_quit_signal(gpointer app) {
        g_application_quit(G_APPLICATION(app));
        return G_SOURCE_CONTINUE;
    }

    // The order matters. window_ is set first because the icon, the actions and the automation's
    // close handler use it, and the sink is attached before the page starts to load, so that
    // events sent during loading have a view to go to.
    void create_window() {
        const app_context::WindowConfig& config = context_.window;
        GtkWidget* widget = gtk_application_window_new(app_);
        window_ = GTK_WINDOW(widget);
        gtk_widget_set_name(widget, window_label);
        gtk_window_set_role(window_, window_label);
        gtk_window_set_title(window_, config.title.c_str());
        gtk_window_set_default_size(window_, config.width, config.height);
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        // GDK reads just the fields named by the mask, here the minimum size; the zeros in the
        // others have no effect.
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);
        set_icon();
        add_window_actions();

        view_ = create_web_view();
        gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view_));
        g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroy), this);
        sink_.attach(view_);
        webkit_web_view_load_uri(view_, app_start_uri);
        gtk_widget_show_all(widget);
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }

    void set_icon() {
        constexpr int side = 32;
        const std::vector<uint8_t>& rgba = context_.icon_rgba;
        // 32 × 32 pixels of 4 bytes make 4096. Any other size leaves the window without an icon,
        // because the pixbuf below takes its dimensions from these constants and not from the
        // buffer.
        if (rgba.size() != static_cast<size_t>(side * side * 4)) return;
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
        gtk_window_set_icon(window_, icon);
        // The window keeps its own reference to the icon, the icon keeps one to the bytes, and
        // g_bytes_new copied the pixels, so nothing depends on context_ afterwards.
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }

    void add_window_actions() {
        GSimpleAction* close = g_simple_action_new("close", nullptr);
        // gtk_window_close asks the window to close as its title bar button does, instead of
        // destroying it outright.
        g_signal_connect_swapped(close, "activate", G_CALLBACK(gtk_window_close), window_);
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(close));
        g_object_unref(close);

        GSimpleAction* fullscreen = g_simple_action_new("fullscreen", nullptr);
        g_signal_connect_swapped(fullscreen, "activate", G_CALLBACK(toggle_fullscreen), window_);
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(fullscreen));
        g_object_unref(fullscreen);
    }

    static void toggle_fullscreen(GtkWindow* window) {
        callback_barrier("full screen", [&] { switch_fullscreen(window); });
    }

    static void switch_fullscreen(GtkWindow* window) {
        // The state is read from GDK rather than kept in a flag, so it is right even when the
        // window manager changed it. A window without a surface counts as not full screen.
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        if (surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN)) {
            gtk_window_unfullscreen(window);
        } else {
            gtk_window_fullscreen(window);
        }
    }

    // Builds from the outside in: the data manager, the context with its scheme, the content
    // manager with script and handler, then the view. All of it has to be in place before
    // create_window loads the first address. Throws when no key can be generated, which
    // on_activate reports as a failed setup.
    WebKitWebView* create_web_view() {
        std::string data_dir = (options_.website_data_dir / "data").string();
        std::string cache_dir = (options_.website_data_dir / "cache").string();
        WebKitWebsiteDataManager* manager =
            webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr);
        web_context_ = webkit_web_context_new_with_website_data_manager(manager);
        // The context holds the manager from here on, so the local reference is dropped; the
        // script and the content manager below are handed over in the same way.
        g_object_unref(manager);
        webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        // Without secure and CORS-enabled registration module scripts, fetch and the clipboard
        // misbehave on the custom scheme.
        webkit_web_context_register_uri_scheme(web_context_, app_scheme, on_scheme_request, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started),
                             this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const char* allow_list[] = {app_uri_pattern, nullptr};
        // A fresh key per start: only the top frame's bridge knows it.
        auto key = mcp::generate_token();
        if (!key) throw std::runtime_error(key.error().message);
        frame_key_ = std::move(*key);
        std::string script = bridge_script(frame_key_);
        // The top-frame setting and the allow list limit which documents get the script, and with
        // it the key. Injection at document start puts the bridge in place before the page's own
        // scripts run.
        WebKitUserScript* bridge = webkit_user_script_new(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
        // The signal's detail must equal the handler name registered next. Connecting first means
        // that no message can arrive before there is a receiver.
        g_signal_connect(content, "script-message-with-reply-received::qm",
                         G_CALLBACK(on_script_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "qm",
                                                                               nullptr);

        // Built through g_object_new because these properties can be set only at construction. The
        // new view's reference is floating, and gtk_container_add in create_window takes it over.
        auto* view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
            "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        if (options_.automation) {
            // WebKit merely announces that the page wants to close; destroying the window is left
            // to the program.
            g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window_);
        }
        return view;
    }

    // Clearing the pointers is what tells the rest that the window is gone: queued events, late
    // page calls and second starts all test them for null.
    static void on_window_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Shell*>(data);
        self->sink_.detach();
        self->view_ = nullptr;
        self->window_ = nullptr;
    }

    static void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
        GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
        webkit_uri_scheme_request_finish_error(request, failure);
        g_error_free(failure);
    }

    // An asset, or a parked event payload that the bridge reads back with the frame key.
    app_context::AssetResponse scheme_answer(std::string_view uri) {
        // A payload request whose number finds nothing ends in the 404 and does not fall through
        // to the assets. The body is a copy, so the response does not depend on how long the
        // payload stays parked.
        if (std::optional<int64_t> number = parked_payload_request(uri, frame_key_)) {
            if (const std::string* payload = sink_.parked().find(*number)) {
                return {.status = 200, .content_type = "application/json", .body = *payload};
            }
            return {.status = 404, .content_type = "text/plain", .body = "Not found"};
        }
        return app_context::serve_asset(context_.assets, uri);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Shell*>(data);
        try {
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            app_context::AssetResponse answer = self->scheme_answer(uri != nullptr ? uri : "");
            // The body moves to the heap because WebKit may read the stream after this handler has
            // returned. The GBytes deletes it with its last reference, and the stream holds one of
            // those.
            auto* body = new std::string(std::move(answer.body));
            GBytes* bytes = g_bytes_new_with_free_func(
                body->data(), body->size(),
                [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(
                stream, static_cast<gint64>(g_bytes_get_size(bytes)));
            webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                                  nullptr);
            webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (const auto& [name, value] : scheme_response_headers(answer.content_type)) {
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            }
            // The response takes over the headers, which is why they are missing from the releases
            // below.
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        } catch (const std::exception& error) {
            // The request has to be finished on this path too, or the page would go on waiting for
            // it.
            report_callback_failure("asset request", error.what());
            finish_with_error(request, error.what());
        } catch (...) {
            report_callback_failure("asset request", "unknown exception");
            finish_with_error(request, "the asset could not be served");
        }
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
        callback_barrier("page call",
                         [&] { static_cast<Shell*>(data)->receive_call(value, reply); });
        // TRUE tells WebKit that the reply is taken care of here, whether it was given already or
        // comes later through the reference that PendingReply holds.
        return TRUE;
    }

    void receive_call(JSCValue* value, WebKitScriptMessageReply* reply) {
        // Created before anything is checked, so that each way out of this function leaves the
        // page with an answer. The copies of the reply function share this one object, and the
        // last copy to go triggers its refusal.
        auto pending = std::make_shared<PendingReply>(value, reply, deliveries_);
        commands::ReplyFn answer = [pending](commands::Reply result) { pending->answer(result); };
        try {
            // The view's current address is checked before anything in the message is read. After
            // the window is destroyed view_ is null, and the call is refused in the same way.
            const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
            if (page == nullptr || !is_app_uri(page)) {
                answer(refusal(foreign_page_refusal));
                return;
            }
            if (!jsc_value_is_string(value)) {
                answer(refusal(foreign_page_refusal));
                return;
            }
            // The C string is a new allocation owned by this function; a null result is read as an
            // empty message.
            gchar* text = jsc_value_to_string(value);
            std::string message = text != nullptr ? text : "";
            g_free(text);
            auto call = read_page_message(message, frame_key_);
            if (!call) {
                answer(refusal(call.error()));
                return;
            }
            handle_call(*call, answer);
        } catch (const std::exception& error) {
            // If the call was already answered before it threw, PendingReply drops this second
            // answer.
            answer(commands::error_reply(AppError::internal(error.what())));
        } catch (...) {
            answer(commands::error_reply(AppError::internal("the page call failed")));
        }
    }

    // Routes a checked call by its name, on the main thread, where dialogs and links must run.
    // Arguments are read before anything is done, and a reading error is itself the reply. Any
    // name that no branch here takes has to be a command.
    void handle_call(const PageCall& call, const commands::ReplyFn& reply) {
        if (call.cmd == call_dialog_open) {
            auto options = read_open_dialog_options(call.args);
            if (!options) return reply(options.error());
            if (options_.test_service_mode) {
                std::vector<std::string> paths;
                // Each call takes at most one path from the picker, even when several may be
                // chosen; with none left the list stays empty.
                if (auto next = services_.picker.next_picked_file()) paths.push_back(*next);
                return reply(paths_reply(paths, options->multiple));
            }
            return show_open_dialog(window_, *options, reply);
        }
        if (call.cmd == call_dialog_save) {
            auto options = read_save_dialog_options(call.args);
            if (!options) return reply(options.error());
            return show_save_dialog(window_, *options, reply);
        }
        if (call.cmd == call_dialog_message) {
            auto options = read_message_dialog_options(call.args);
            if (!options) return reply(options.error());
            return show_message_dialog(window_, *options, reply);
        }
        if (call.cmd == call_open_url) {
            auto url = read_open_url(call.args);
            if (!url) return reply(url.error());
            return reply(open_link(window_, context_.link_scopes, *url));
        }
        // Outside the test service mode this name falls through to the command check like an
        // unknown one.
        if (call.cmd == call_test_emit && options_.test_service_mode) {
            auto emit = read_test_emit(call.args);
            if (!emit) return reply(emit.error());
            // Replies from the runtime thread too, as the asynchronous command does.
            services_.runtime.spawn([sink = &sink_, emit = std::move(*emit), reply] {
                // The events enter the queue before the reply does, so they are handed to the page
                // first. The sink is captured by its address, which stays valid because run()
                // stops the runtime while the Shell still exists.
                for (const nlohmann::json& payload : emit.payloads) {
                    events::emit_value(*sink, emit.name, payload);
                }
                reply(commands::Reply{true, "null"});
            });
            return;
        }
        // Answered here and not on the worker, so an unknown name does not wait behind running
        // commands. The job below copies the name and the arguments, because the call they belong
        // to ends with receive_call.
        if (!commands::is_command(call.cmd)) return reply(not_found_reply(call.cmd));
        // The commands take turns on the worker, so the window keeps drawing while one runs.
        worker_.submit([context = &command_context_, cmd = call.cmd, args = call.args,
                        reply] { commands::dispatch(*context, cmd, args, reply); },
                       call.cmd);
    }

    // Every navigation must stay on the program's own origin; new windows never open.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        return callback_barrier_with(
            "navigation policy", [&] { return decide_policy(decision, type); },
            [&] {
                // Used when the decision itself throws: the request is refused, since leaving it
                // undecided would let WebKit's default allow it.
                webkit_policy_decision_ignore(decision);
                return TRUE;
            });
    }

    static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // FALSE leaves the remaining type, the response decision, to WebKit's default handling;
        // TRUE elsewhere means that the decision was made here.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A missing address is treated like a foreign one and ignored.
        if (uri != nullptr && is_app_uri(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    // WebKitWebDriver accepts the session only when the browser name equals the program's.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        callback_barrier("automation start",
                         [&] { static_cast<Shell*>(data)->start_automation(session); });
    }

    void start_automation(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, context_.name.c_str());
        auto [major, minor, micro] = version_parts(context_.version);
        webkit_application_info_set_version(info, static_cast<guint64>(major),
                                            static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // Connected during the start of the session, so the handler is there when the driver asks
        // for its view.
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), this);
    }

    // Hands the driver the existing view, which was built as controlled by automation, instead of
    // a new one, so a session works on the program's own window. The result is null once that
    // window is destroyed.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<Shell*>(data)->view_;
    }

    // Held by reference, so the caller's context must outlive the Shell; the services and options
    // structures are stored as copies.
    const app_context::AppContext& context_;
    ShellServices services_;
    ShellOptions options_;
    std::function<void(commands::Context&)> setup_;
    // The wake-up function may run on any posting thread: g_idle_add_full allows that, and
    // drain_deliveries then runs in the main loop. G_PRIORITY_DEFAULT puts deliveries ahead of
    // GTK's redraws and ordinary idle work.
    commands::DeliveryQueue deliveries_{
        [this] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_deliveries, this, nullptr); }};
    // Members are built in the order of declaration, so the queue precedes the sink that refers to
    // it, and the sink precedes the command context that refers to the sink.
    ViewEventSink sink_{deliveries_};
    commands::Context command_context_;
    // app_ and web_context_ are references of our own, released in the destructor. window_ and
    // view_ are borrowed from GTK and cleared when the window is destroyed.
    GtkApplication* app_ = nullptr;
    GtkWindow* window_ = nullptr;
    // The id of the listening source, 0 while there is none.
    guint second_starts_ = 0;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    // Shared by two checks: read_page_message uses it for calls and parked_payload_request for
    // payload addresses. It is set in create_web_view, before the page loads.
    std::string frame_key_;
    bool setup_failed_ = false;
    // Last, so that it is joined before what its commands use goes away.
    commands::CommandWorker worker_;
};

}  // namespace

Result<int> run_application(const app_context::AppContext& context, ShellServices services,
                            const ShellOptions& options,
                            std::function<void(commands::Context&)> setup) {
    // gtk_init_check reports a missing display where gtk_init would end the process, so the caller
    // gets an error it can handle.
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(ErrorKind::Internal, "cannot open the display");
    }
    // The Shell lives for this call alone; by the time it is destroyed, a completed run() has
    // joined the worker and stopped the runtime.
    Shell shell(context, services, options, std::move(setup));
    return shell.run();
}

}  // namespace qm::shell
