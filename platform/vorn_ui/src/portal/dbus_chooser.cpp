/*
 * Runs one SaveFile request against the desktop portal on a private bus connection and blocks the
 * calling thread until it ends. run_portal_save makes a new main context the thread default,
 * connects, subscribes to Response on the expected request path, then calls SaveFile with options
 * from save_file_parameters. on_response, on_portal_vanished, on_closed and the abandon hook share
 * one Waiting record; the first to finish stores the outcome and every one stops the loop.
 * Afterwards the hooks and subscriptions are torn down, and a request left without an outcome is
 * closed and reported as PickGone.
 */
#include "dbus_chooser.h"

#include <atomic>
#include <memory>

#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>
#include <vorn_base/c_handle.h>

namespace vorn_ui::portal::detail {

namespace {

// portal_request_path builds request paths under this object path, and both must match what the
// portal creates.
constexpr const char* portal_bus_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_object_path = "/org/freedesktop/portal/desktop";
constexpr const char* file_chooser_interface = "org.freedesktop.portal.FileChooser";
constexpr const char* request_interface = "org.freedesktop.portal.Request";

using ContextPtr = std::unique_ptr<GMainContext, vorn::Free<g_main_context_unref>>;
using LoopPtr = std::unique_ptr<GMainLoop, vorn::Free<g_main_loop_unref>>;
using VariantPtr = std::unique_ptr<GVariant, vorn::Free<g_variant_unref>>;

/// A private bus connection: closed, not just released, when its owner ends.
struct CloseConnection {
    // The close passes no error out-parameter, so closing an already closed connection is ignored
    // and the reference is still dropped.
    void operator()(GDBusConnection* connection) const
    {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, CloseConnection>;
using ErrorPtr = std::unique_ptr<GError, vorn::Free<g_error_free>>;
using CharPtr = std::unique_ptr<gchar, vorn::Free<g_free>>;

// This is the destroy notify for the loop reference that an idle source holds. It drops that
// reference when the source is destroyed, whether or not the source ran.
void unref_loop(gpointer loop)
{
    g_main_loop_unref(static_cast<GMainLoop*>(loop));
}

/// Makes a context this thread's default for as long as it lives.
class ThreadDefaultContext {
public:
    // GDBus attaches signal and name-watch callbacks to the thread-default context current when
    // they are set up. Pushing this context first makes those callbacks run only inside
    // g_main_loop_run on this thread.
    explicit ThreadDefaultContext(GMainContext* context)
        : m_context(context)
    {
        g_main_context_push_thread_default(m_context);
    }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(m_context); }

private:
    GMainContext* m_context;
};

/// A signal subscription that ends with its owner.
class Subscription {
public:
    Subscription() = default;
    Subscription(GDBusConnection* connection, guint id)
        : m_connection(connection)
        , m_id(id)
    { }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // An id of 0 marks no subscription, so reset may be called more than once and the destructor
    // then does nothing.
    void reset()
    {
        if (m_id != 0) {
            g_dbus_connection_signal_unsubscribe(m_connection, m_id);
            m_id = 0;
        }
    }

private:
    // Borrowed, not owned. In run_portal_save the subscription is declared after the connection,
    // so it always ends first.
    GDBusConnection* m_connection = nullptr;
    guint m_id = 0;
};

/// A bus-name watch that ends with its owner.
class NameWatch {
public:
    explicit NameWatch(guint id)
        : m_id(id)
    { }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;
    // The watch is declared after the connection in run_portal_save, so it is removed before the
    // connection closes.
    ~NameWatch() { g_bus_unwatch_name(m_id); }

private:
    guint m_id;
};

/// What the signal handlers share with the waiting thread.
struct Waiting {
    // Borrowed from run_portal_save's LoopPtr and used only to quit the loop.
    GMainLoop* loop = nullptr;
    std::optional<PickPoll> result;

    // The first outcome wins. A Response that arrives after the portal vanished leaves PickGone in
    // place, and the reverse order keeps the Response. Quitting a loop that has already stopped
    // has no further effect.
    void finish(PickPoll outcome)
    {
        if (!result) {
            result = std::move(outcome);
        }
        g_main_loop_quit(loop);
    }
};

// Works on a copy because stripping rewrites the message in place. For example, a message that
// starts with "GDBus.Error:<name>: " comes back without that prefix.
std::string error_text(const GError* error)
{
    if (error == nullptr) {
        return "unknown error";
    }
    ErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return copy->message;
}

// Only the first URI counts. A missing "uris" key, a value of another type or an empty list all
// give PickFailed.
PickAnswer answer_from_results(GVariant* results)
{
    const gchar** raw_uris = nullptr;
    // "^a&s" returns a newly allocated pointer array whose strings point into `results`.
    const bool listed = g_variant_lookup(results, "uris", "^a&s", &raw_uris);
    // The strings belong to `results`; only the array itself is ours.
    const std::unique_ptr<const gchar*, vorn::Free<g_free>> uris(raw_uris);
    if (!listed || uris == nullptr || uris.get()[0] == nullptr) {
        return PickFailed {"The file chooser answered without a file"};
    }
    std::string uri = uris.get()[0];

    GError* raw_error = nullptr;
    CharPtr path(g_filename_from_uri(uri.c_str(), nullptr, &raw_error));
    // The error is held only so it is freed; the message reported names the URI instead. For
    // example, an http URI fails the conversion.
    ErrorPtr error(raw_error);
    if (!path) {
        return PickFailed {fmt::format("The chosen location is not a local file: {}", uri)};
    }
    return PickedPath {std::filesystem::path(path.get())};
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
    GVariant* parameters, gpointer data)
{
    auto& waiting = *static_cast<Waiting*>(data);
    // Checking the signature first keeps g_variant_get from failing on an unexpected reply.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        waiting.finish(PickFailed {"The file chooser sent a malformed answer"});
        return;
    }
    guint32 response = 0;
    GVariant* raw_results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
    // "@a{sv}" hands back a new reference, which this pointer releases.
    VariantPtr results(raw_results);
    switch (response) {
    case 0:
        waiting.finish(answer_from_results(results.get()));
        return;
    case 1:
        waiting.finish(PickCancelled {});
        return;
    // For example, response 2 gives "The file chooser failed (response 2)".
    default:
        waiting.finish(PickFailed {fmt::format("The file chooser failed (response {})", response)});
        return;
    }
}

// GIO also calls this once, right after the watch starts, if the name has no owner then. That too
// ends the wait with PickGone.
void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data)
{
    static_cast<Waiting*>(data)->finish(PickGone {});
}

// Called when the connection closes, for example when the bus goes away.
void on_closed(GDBusConnection*, gboolean, GError*, gpointer data)
{
    static_cast<Waiting*>(data)->finish(PickGone {});
}

// For example, label "Images" with globs *.png and *.jpg gives ("Images", [(0, "*.png"), (0,
// "*.jpg")]), with every pattern tagged 0. The result is floating, so whoever adds it takes
// ownership.
GVariant* filter_variant(const FileFilter& filter)
{
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (const auto& glob : filter.globs()) {
        g_variant_builder_add(&patterns, "(us)", 0U, glob.c_str());
    }
    return g_variant_new("(sa(us))", filter.label().c_str(), &patterns);
}

// The arguments are (parent window, title, options). The parent window is empty. handle_token
// makes the portal derive its request path from `token`, which lets run_portal_save subscribe
// before it calls.
GVariant* save_file_parameters(const PickDetails& details, const std::string& token)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (!details.accept_label.empty()) {
        g_variant_builder_add(
            &options, "{sv}", "accept_label", g_variant_new_string(details.accept_label.c_str()));
    }
    if (!details.suggested_name.empty()) {
        g_variant_builder_add(
            &options, "{sv}", "current_name", g_variant_new_string(details.suggested_name.c_str()));
    }
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    const FileFilter* first = nullptr;
    // Filters with no globs are left out, and the first filter kept becomes current_filter.
    for (const auto& filter : details.filters) {
        if (filter.globs().empty()) {
            continue;
        }
        if (first == nullptr) {
            first = &filter;
        }
        g_variant_builder_add_value(&filters, filter_variant(filter));
    }
    if (first != nullptr) {
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
        // The first filter was already consumed into the array, so a second variant is built for
        // current_filter.
        g_variant_builder_add(&options, "{sv}", "current_filter", filter_variant(*first));
    } else {
        // A builder that is never ended must be cleared to free its contents. With no filter kept,
        // neither "filters" nor "current_filter" is sent.
        g_variant_builder_clear(&filters);
    }
    return g_variant_new("(ssa{sv})", "", details.title.c_str(), &options);
}

// The pid and a counter that starts at 1 keep tokens unique within the process. For example, the
// third request from pid 4242 gets vorn_ui_4242_3, which is a valid object-path element.
std::string next_token()
{
    static std::atomic<unsigned> counter {0};
    return fmt::format("vorn_ui_{}_{}", static_cast<long>(::getpid()), ++counter);
}

gboolean quit_loop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    // Returning G_SOURCE_REMOVE makes the idle source run only once.
    return G_SOURCE_REMOVE;
}

// The 2000 ms timeout keeps an unresponsive portal from holding this thread. Both the reply and
// any error are discarded.
void close_request(GDBusConnection* connection, const std::string& request_path)
{
    // Best effort: the dialog may already be gone.
    VariantPtr reply(g_dbus_connection_call_sync(connection, portal_bus_name, request_path.c_str(),
        request_interface, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
}

} // namespace

// The leading colon is dropped and dots become underscores. For example, ":1.42" with token
// "vorn_ui_4242_3" gives /org/freedesktop/portal/desktop/request/1_42/vorn_ui_4242_3.
std::string portal_request_path(std::string_view unique_name, std::string_view token)
{
    std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
}

PortalOutcome run_portal_save(const PickDetails& details, const std::string& bus_address, PickSender& sender)
{
    // A receiver dropped before this thread got here never opens a dialog.
    if (sender.abandoned()) {
        return {PickPoll {PickGone {}}, {}};
    }
    ContextPtr context(g_main_context_new());
    // The context must be the thread default before connecting and subscribing, so that every
    // callback below is dispatched by this loop.
    ThreadDefaultContext make_default(context.get());

    GError* raw_error = nullptr;
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus, which gives it the unique
    // name that the request path is built from.
    ConnectionPtr connection(g_dbus_connection_new_for_address_sync(bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    ErrorPtr connect_error(raw_error);
    if (!connection) {
        return {std::nullopt,
            fmt::format("the session bus is unreachable ({})", error_text(connect_error.get()))};
    }
    // A lost bus then does not end the process; it is seen through on_closed instead.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

    LoopPtr loop(g_main_loop_new(context.get(), FALSE));
    Waiting waiting;
    waiting.loop = loop.get();

    // Subscribe before asking, so a Response sent right after the reply is not missed.
    const std::string token = next_token();
    std::string request_path
        = portal_request_path(g_dbus_connection_get_unique_name(connection.get()), token);
    auto subscribe = [&](const std::string& path) {
        return g_dbus_connection_signal_subscribe(connection.get(), portal_bus_name, request_interface,
            "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiting, nullptr);
    };
    // Kept behind a pointer so it can be replaced when the portal returns a different handle, and
    // ended early after the loop.
    auto response = std::make_unique<Subscription>(connection.get(), subscribe(request_path));

    raw_error = nullptr;
    // The call returns only the request handle. The user's choice arrives later as the Response
    // signal.
    VariantPtr reply(g_dbus_connection_call_sync(connection.get(), portal_bus_name, portal_object_path,
        file_chooser_interface, "SaveFile", save_file_parameters(details, token), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
    ErrorPtr call_error(raw_error);
    // For example, with no portal service on the bus the call fails, and the empty result lets the
    // caller try zenity.
    if (!reply) {
        return {std::nullopt,
            fmt::format(
                "the desktop portal's file chooser is not available ({})", error_text(call_error.get()))};
    }
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    if (handle != nullptr && request_path != handle) {
        // Older portals choose the request path themselves.
        request_path = handle;
        // Replacing the pointer destroys the old Subscription, which unsubscribes from the first
        // path.
        response = std::make_unique<Subscription>(connection.get(), subscribe(request_path));
    }

    NameWatch watch(g_bus_watch_name_on_connection(connection.get(), portal_bus_name,
        G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, on_portal_vanished, &waiting, nullptr));
    const gulong closed_handler
        = g_signal_connect(connection.get(), "closed", G_CALLBACK(on_closed), &waiting);

    // Dropping the receiver ends the wait from its thread through an idle source on this context;
    // a source survives until the loop runs, so an early drop is not lost.
    GMainContext* raw_context = g_main_context_ref(context.get());
    GMainLoop* raw_loop = g_main_loop_ref(loop.get());
    std::shared_ptr<GMainContext> hook_context(raw_context, g_main_context_unref);
    std::shared_ptr<GMainLoop> hook_loop(raw_loop, g_main_loop_unref);
    sender.on_abandon([hook_context, hook_loop] {
        GSource* idle = g_idle_source_new();
        // The idle source takes one more loop reference, which unref_loop releases when the source
        // is destroyed.
        g_source_set_callback(idle, quit_loop, g_main_loop_ref(hook_loop.get()), unref_loop);
        g_source_attach(idle, hook_context.get());
        g_source_unref(idle);
    });

    // Blocks until finish or quit_loop stops the loop.
    g_main_loop_run(loop.get());

    // The hook is cleared first, so a later drop of the receiver no longer posts onto this
    // context.
    sender.clear_abandon_hook();
    g_signal_handler_disconnect(connection.get(), closed_handler);
    response.reset();
    // An empty result means only the abandon hook stopped the loop. The dialog may still be open,
    // so it is closed.
    if (!waiting.result) {
        close_request(connection.get(), request_path);
        waiting.result = PickGone {};
    }
    return {std::move(waiting.result), {}};
}

} // namespace vorn_ui::portal::detail
