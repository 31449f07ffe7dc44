/*
 * Exposes the app's accessibility tree on the AT-SPI D-Bus bus from a dedicated thread that runs
 * its own GLib main context. The Worker connects in a chain of async callbacks: either straight to
 * a given accessibility bus, or through the session bus by asking org.a11y.Bus for the address. It
 * then registers one subtree for all object paths and, once the first tree arrives, embeds itself
 * with the registry. The loop hands trees over through publish and runs the actions that bus
 * clients queue through service; both sides share m_incoming, m_requests and m_publish_scheduled
 * under m_mutex, while m_active and the waker signal readiness. Destruction answers the waiting
 * calls, quits the worker loop from inside its context, and joins the thread.
 */
#include "atspi/bridge.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <utility>

#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <vorn_base/c_handle.h>

#include "atspi/model.h"

namespace vorn_ui::atspi {

namespace {

constexpr const char* registry_name = "org.a11y.atspi.Registry";
constexpr const char* accessible_interface = "org.a11y.atspi.Accessible";
constexpr const char* application_interface = "org.a11y.atspi.Application";
constexpr const char* component_interface = "org.a11y.atspi.Component";
constexpr const char* action_interface = "org.a11y.atspi.Action";
constexpr const char* text_interface = "org.a11y.atspi.Text";
constexpr const char* value_interface = "org.a11y.atspi.Value";
// Timeout in milliseconds for each outgoing bus call (GetAddress and Embed).
constexpr int call_timeout_ms = 10000;

// The interfaces we answer, as the accessibility registry and its clients call them.
constexpr const char* interfaces_xml = R"xml(<node>
<interface name="org.a11y.atspi.Accessible">
  <property name="Name" type="s" access="read"/>
  <property name="Description" type="s" access="read"/>
  <property name="Parent" type="(so)" access="read"/>
  <property name="ChildCount" type="i" access="read"/>
  <property name="Locale" type="s" access="read"/>
  <property name="AccessibleId" type="s" access="read"/>
  <property name="HelpText" type="s" access="read"/>
  <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
  <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
  <method name="GetRoleName"><arg direction="out" type="s"/></method>
  <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
  <method name="GetState"><arg direction="out" type="au"/></method>
  <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetApplication"><arg direction="out" type="(so)"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
</interface>
<interface name="org.a11y.atspi.Application">
  <property name="ToolkitName" type="s" access="read"/>
  <property name="Version" type="s" access="read"/>
  <property name="AtspiVersion" type="s" access="read"/>
  <property name="Id" type="i" access="readwrite"/>
  <method name="GetLocale"><arg direction="in" type="u"/><arg direction="out" type="s"/></method>
  <method name="RegisterEventListener"><arg direction="in" type="s"/></method>
  <method name="DeregisterEventListener"><arg direction="in" type="s"/></method>
</interface>
<interface name="org.a11y.atspi.Component">
  <method name="Contains">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="b"/>
  </method>
  <method name="GetAccessibleAtPoint">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="(so)"/>
  </method>
  <method name="GetExtents"><arg direction="in" type="u"/><arg direction="out" type="(iiii)"/></method>
  <method name="GetPosition">
    <arg direction="in" type="u"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetSize"><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetLayer"><arg direction="out" type="u"/></method>
  <method name="GetMDIZOrder"><arg direction="out" type="n"/></method>
  <method name="GrabFocus"><arg direction="out" type="b"/></method>
  <method name="GetAlpha"><arg direction="out" type="d"/></method>
  <method name="ScrollTo"><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="ScrollToPoint">
    <arg direction="in" type="u"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="out" type="b"/>
  </method>
  <method name="SetExtents">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="b"/>
  </method>
  <method name="SetPosition">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="b"/>
  </method>
  <method name="SetSize">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="out" type="b"/>
  </method>
</interface>
<interface name="org.a11y.atspi.Action">
  <property name="NActions" type="i" access="read"/>
  <method name="GetDescription"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetLocalizedName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetKeyBinding"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetActions"><arg direction="out" type="a(sss)"/></method>
  <method name="DoAction"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
</interface>
<interface name="org.a11y.atspi.Text">
  <property name="CharacterCount" type="i" access="read"/>
  <property name="CaretOffset" type="i" access="read"/>
  <method name="GetStringAtOffset">
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="s"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetText">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="out" type="s"/>
  </method>
  <method name="SetCaretOffset"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="GetTextBeforeOffset">
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="s"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetTextAtOffset">
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="s"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetTextAfterOffset">
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="s"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetCharacterAtOffset"><arg direction="in" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetAttributeValue">
    <arg direction="in" type="i"/>
    <arg direction="in" type="s"/>
    <arg direction="out" type="s"/>
  </method>
  <method name="GetAttributes">
    <arg direction="in" type="i"/>
    <arg direction="out" type="a{ss}"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetDefaultAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetCharacterExtents">
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetOffsetAtPoint">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetNSelections"><arg direction="out" type="i"/></method>
  <method name="GetSelection">
    <arg direction="in" type="i"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="AddSelection">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="out" type="b"/>
  </method>
  <method name="RemoveSelection"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="SetSelection">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="out" type="b"/>
  </method>
  <method name="GetRangeExtents">
    <arg direction="in" type="i"/>
    <arg direction="in" type="i"/>
    <arg direction="in" type="u"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetAttributeRun">
    <arg direction="in" type="i"/>
    <arg direction="in" type="b"/>
    <arg direction="out" type="a{ss}"/>
    <arg direction="out" type="i"/>
    <arg direction="out" type="i"/>
  </method>
  <method name="GetDefaultAttributeSet"><arg direction="out" type="a{ss}"/></method>
</interface>
<interface name="org.a11y.atspi.Value">
  <property name="MinimumValue" type="d" access="read"/>
  <property name="MaximumValue" type="d" access="read"/>
  <property name="MinimumIncrement" type="d" access="read"/>
  <property name="CurrentValue" type="d" access="readwrite"/>
  <property name="Text" type="s" access="read"/>
</interface>
</node>)xml";

using ErrorPtr = std::unique_ptr<GError, vorn::Free<g_error_free>>;
using VariantPtr = std::unique_ptr<GVariant, vorn::Free<g_variant_unref>>;

/// A private bus connection: closed, not just released, when its owner ends.
struct CloseConnection {
    void operator()(GDBusConnection* connection) const
    {
        // Closing before unreffing ends the connection itself, not just this reference to it.
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, CloseConnection>;

/// Makes a context this thread's default for as long as it lives.
class ThreadDefaultContext {
public:
    explicit ThreadDefaultContext(GMainContext* context)
        : m_context(context)
    {
        // GIO delivers the callbacks of async calls started on this thread to the thread-default
        // context, so the push must precede the first call.
        g_main_context_push_thread_default(m_context);
    }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(m_context); }

private:
    GMainContext* m_context;
};

// D-Bus strings must be valid UTF-8 without NUL: widget texts may hold anything.
std::string bus_text(std::string_view text)
{
    // NUL bytes become spaces first, then any invalid sequence is repaired by g_utf8_make_valid,
    // whose buffer is copied and freed. For example, "a\0b" becomes "a b".
    std::string out(text);
    std::replace(out.begin(), out.end(), '\0', ' ');
    if (g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr) == FALSE) {
        gchar* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
        out = valid;
        g_free(valid);
    }
    return out;
}

GVariant* string_map(const std::vector<std::pair<std::string, std::string>>& entries)
{
    GVariantBuilder builder;
    // The variant that comes out is floating; callers embed it with "@a{ss}", which sinks it into
    // the enclosing reply.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [key, value] : entries) {
        g_variant_builder_add(&builder, "{ss}", bus_text(key).c_str(), bus_text(value).c_str());
    }
    return g_variant_builder_end(&builder);
}

std::vector<a11y::ActionKind> doable_actions(const a11y::AccessNode& node)
{
    // Set-value needs a text, which the action interface cannot give; the value and text paths do.
    std::vector<a11y::ActionKind> out;
    // A node without an id cannot be named in a SemanticAction, so it offers no actions at all.
    if (node.id.empty()) {
        return out;
    }
    // Position i in this list is the bus action index i for DoAction, GetName, GetDescription and
    // NActions, so every path must filter the same way. For example, {Default, SetValue, Focus}
    // becomes {Default, Focus}, and index 1 is Focus.
    for (a11y::ActionKind kind : node.actions) {
        if (kind != a11y::ActionKind::SetValue) {
            out.push_back(kind);
        }
    }
    return out;
}

std::string action_description(a11y::ActionKind kind)
{
    // Plain-language descriptions returned by GetActions and GetDescription.
    switch (kind) {
    case a11y::ActionKind::Default:
        return "Activates the object";
    case a11y::ActionKind::Focus:
        return "Moves the keyboard focus here";
    case a11y::ActionKind::Select:
        return "Selects the object";
    case a11y::ActionKind::Increment:
        return "Increases the value";
    case a11y::ActionKind::Decrement:
        return "Decreases the value";
    case a11y::ActionKind::ShowMenu:
        return "Opens the context menu";
    case a11y::ActionKind::Expand:
        return "Expands the object";
    case a11y::ActionKind::Collapse:
        return "Collapses the object";
    case a11y::ActionKind::ScrollIntoView:
        return "Scrolls the object into view";
    case a11y::ActionKind::SetValue:
        return "Sets the value";
    }
    // Reached only by a value outside the listed kinds, which gets an empty description.
    return {};
}

bool is_socket(const std::string& path)
{
    struct stat info { };
    // A failed stat counts as no socket, and so do a regular file or a directory at that path.
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

std::optional<BusChoice> choose_bus(const std::function<const char*(const char*)>& env)
{
    // The environment comes in as a lookup function. A null result reads as empty, so an unset
    // variable and an empty one behave alike.
    const auto get = [&](const char* name) -> std::string {
        const char* value = env(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    // Only the exact value "1" turns the bridge off.
    if (get("NO_AT_BRIDGE") == "1") {
        return std::nullopt;
    }
    BusChoice choice;
    // A direct accessibility address skips the session bus entirely; run then goes straight to
    // connect_accessibility_bus.
    if (const std::string direct = get("AT_SPI_BUS_ADDRESS"); !direct.empty()) {
        choice.accessibility_bus = direct;
        return choice;
    }
    std::string session = get("DBUS_SESSION_BUS_ADDRESS");
    if (session.empty()) {
        // Fallback when no session address is set: the well-known bus socket under the runtime
        // directory, used only if it really is a socket.
        const std::string runtime = get("XDG_RUNTIME_DIR");
        if (!runtime.empty() && is_socket(runtime + "/bus")) {
            // The path is escaped so that characters special in D-Bus address syntax survive
            // inside the unix:path= value.
            gchar* escaped = g_dbus_address_escape_value((runtime + "/bus").c_str());
            session = std::string("unix:path=") + escaped;
            g_free(escaped);
        }
    }
    // No usable session bus, or one that would be autolaunched, means no bridge; on_address
    // applies the same autolaunch rule to the accessibility address.
    if (session.empty() || session.starts_with("autolaunch:")) {
        return std::nullopt;
    }
    choice.session_bus = session;
    return choice;
}

// Everything the bridge's thread owns. Only that thread touches it, apart from `context` (thread-safe
// in GLib) and the bridge's shared members under its mutex.
struct Bridge::Worker {
    Bridge& bridge;
    BusChoice choice;
    // The worker's own context, so bus callbacks never run on the app's loop.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    // Passed to every async call; shut_down cancels it so each pending call finishes promptly.
    GCancellable* cancellable = nullptr;
    GDBusNodeInfo* info = nullptr;
    // Held only until the accessibility bus address arrives, then released in on_address.
    ConnectionPtr session;
    ConnectionPtr bus;
    // Kept so shut_down can disconnect on_closed before the connection goes.
    gulong closed_handler = 0;
    // Registration id of the object subtree; 0 means not registered.
    guint subtree = 0;
    // Our name on the accessibility bus; it is the first half of every object reference we hand
    // out.
    std::string unique_name;
    // The desktop's reference, filled from the Embed reply. Until then the application root
    // reports an empty name with null_path as its parent.
    std::string desktop_name;
    std::string desktop_path = std::string(null_path);
    // Assigned by the registry through the writable Application Id property, and read back through
    // it.
    std::int32_t app_id = 0;
    // Ensures Embed is sent only once, after the first tree.
    bool embed_sent = false;
    // Each async start increments it and each callback decrements it first thing, on every path,
    // so shut_down can wait for zero.
    int outstanding = 0; ///< Asynchronous calls not yet completed.
    // Passed to flatten for every tree, then pruned to the identities present in the latest tree.
    PathTable paths;
    // The most recent flattened tree. Every answer reads from it; node 0 is the window, the only
    // child of the application root.
    Snapshot snapshot;

    explicit Worker(Bridge& owner, BusChoice bus_choice)
        : bridge(owner)
        , choice(std::move(bus_choice))
    {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        cancellable = g_cancellable_new();
        // Stays null if the XML fails to parse; on_bus then stops instead of registering the
        // subtree.
        info = g_dbus_node_info_new_for_xml(interfaces_xml, nullptr);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Releases in reverse order of creation, with the context last because the loop refers to it.
    ~Worker()
    {
        if (info != nullptr) {
            g_dbus_node_info_unref(info);
        }
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void run();
    // Only ends g_main_loop_run; run then performs shut_down on this thread.
    void stop() { g_main_loop_quit(loop); }
    void shut_down();

    // Connection steps, each the callback of the one before.
    void connect_session();
    static void on_session(GObject*, GAsyncResult* result, gpointer self);
    static void on_address(GObject* source, GAsyncResult* result, gpointer self);
    void connect_accessibility_bus(const std::string& address);
    static void on_bus(GObject*, GAsyncResult* result, gpointer self);
    void embed();
    static void on_embedded(GObject* source, GAsyncResult* result, gpointer self);
    static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self);

    // The tree and its events.
    static gboolean on_publish(gpointer self);
    void take_tree();
    void emit(const char* interface, const char* member, const std::string& path, const std::string& detail,
        std::int32_t detail1, std::int32_t detail2, GVariant* any);
    void emit_change(const Change& change);

    // Object references.
    GVariant* reference(std::string_view path) const;
    GVariant* application_reference() const;
    GVariant* parent_reference(const FlatNode* node) const;

    // Answers.
    static gchar** enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static GDBusInterfaceInfo** introspect(
        GDBusConnection*, const gchar*, const gchar*, const gchar* node, gpointer self);
    static const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
        const gchar*, gpointer* out_user_data, gpointer self);
    static void method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
        const gchar* property, GError** error, gpointer self);
    static gboolean set_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
        const gchar* property, GVariant* value, GError** error, gpointer self);

    GVariant* answer_accessible(const FlatNode* node, const std::string& method, GVariant* parameters);
    GVariant* answer_application(const std::string& method);
    GVariant* answer_component(const FlatNode& node, const std::string& method, GVariant* parameters);
    GVariant* answer_action(const FlatNode& node, const std::string& method, GVariant* parameters);
    GVariant* answer_text(const FlatNode& node, const std::string& method, GVariant* parameters);
    /// Queues `action` for the loop; the loop answers `invocation` with whether it was performed.
    void queue_action(a11y::SemanticAction action, GDBusMethodInvocation* invocation);

    const FlatNode* node_at(std::string_view path) const { return snapshot.find(path); }
};

namespace {

const GDBusInterfaceVTable interface_vtable {
    Bridge::Worker::method_call, Bridge::Worker::get_property, Bridge::Worker::set_property, {}};
const GDBusSubtreeVTable subtree_vtable {
    Bridge::Worker::enumerate, Bridge::Worker::introspect, Bridge::Worker::dispatch, {}};

Bridge::Worker& worker_of(gpointer self)
{
    return *static_cast<Bridge::Worker*>(self);
}

bool cancelled(const GError* error)
{
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace

void Bridge::Worker::run()
{
    // Made the default before any call is started, and kept until after shut_down has drained the
    // context.
    ThreadDefaultContext default_context(context);
    if (choice.accessibility_bus) {
        connect_accessibility_bus(*choice.accessibility_bus);
    } else {
        connect_session();
    }
    // Blocks until stop, or until the destructor's idle source quits the loop.
    g_main_loop_run(loop);
    shut_down();
}

void Bridge::Worker::shut_down()
{
    // m_active is cleared before anything is torn down.
    bridge.m_active.store(false, std::memory_order_release);
    g_cancellable_cancel(cancellable);
    // Every call still under way completes (cancelled) before the objects its callback uses go.
    while (outstanding > 0) {
        // A blocking iteration lets each cancelled callback run and decrement outstanding. Without
        // this wait a callback could later run on a Worker that has been freed.
        g_main_context_iteration(context, TRUE);
    }
    // The subtree goes before the connection, so no method call can be dispatched into a worker
    // that is ending.
    if (bus && subtree != 0) {
        g_dbus_connection_unregister_subtree(bus.get(), subtree);
        subtree = 0;
    }
    if (bus && closed_handler != 0) {
        g_signal_handler_disconnect(bus.get(), closed_handler);
        closed_handler = 0;
    }
    // Each reset runs CloseConnection, which closes the connection rather than only dropping it.
    bus.reset();
    session.reset();
    // Sources that were attached for this context (a publish) go with it.
    while (g_main_context_pending(context) != FALSE) {
        // A pending on_publish idle runs here; take_tree then returns early because bus is already
        // null.
        g_main_context_iteration(context, FALSE);
    }
}

// Relies on session_bus being set whenever accessibility_bus is not, which is how choose_bus fills
// a BusChoice.
void Bridge::Worker::connect_session()
{
    // Counted before the call starts, so shut_down waits for on_session even when the call is
    // cancelled.
    ++outstanding;
    g_dbus_connection_new_for_address(choice.session_bus->c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, on_session, this);
}

void Bridge::Worker::on_session(GObject*, GAsyncResult* result, gpointer self)
{
    Worker& worker = worker_of(self);
    // Decremented before anything else, so a cancelled or failed call still balances the count.
    --worker.outstanding;
    GError* raw = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &raw);
    ErrorPtr error(raw);
    if (connection == nullptr) {
        // This also covers cancellation: stop is harmless while shut_down is already running.
        worker.stop(); // no session bus: no accessibility either
        return;
    }
    worker.session.reset(connection);
    // Never auto-start: a desktop without a running accessibility bus keeps running without one.
    ++worker.outstanding;
    // GetAddress returns the accessibility bus address as a single string.
    g_dbus_connection_call(connection, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, worker.cancellable,
        on_address, self);
}

void Bridge::Worker::on_address(GObject* source, GAsyncResult* result, gpointer self)
{
    Worker& worker = worker_of(self);
    --worker.outstanding;
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    if (!reply) {
        worker.stop();
        return;
    }
    const gchar* address = nullptr;
    // "&s" borrows the string from reply. It stays valid through connect_accessibility_bus, which
    // copies it into a std::string before reply is freed.
    g_variant_get(reply.get(), "(&s)", &address);
    // The session bus is needed no more.
    worker.session.reset();
    // A missing, empty or autolaunch address ends the bridge rather than starting a bus.
    if (address == nullptr || *address == '\0' || std::string_view(address).starts_with("autolaunch:")) {
        worker.stop();
        return;
    }
    worker.connect_accessibility_bus(address);
}

void Bridge::Worker::connect_accessibility_bus(const std::string& address)
{
    ++outstanding;
    // Same flags as the session connection: authenticate as a client and say hello to a message
    // bus, which gives us a unique name.
    g_dbus_connection_new_for_address(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, on_bus, this);
}

void Bridge::Worker::on_bus(GObject*, GAsyncResult* result, gpointer self)
{
    Worker& worker = worker_of(self);
    --worker.outstanding;
    GError* raw = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &raw);
    ErrorPtr error(raw);
    // Without parsed interface info there is nothing to register, so a good connection is dropped
    // as well.
    if (connection == nullptr || worker.info == nullptr) {
        if (connection != nullptr) {
            g_object_unref(connection);
        }
        worker.stop();
        return;
    }
    worker.bus.reset(connection);
    // A closed bus must not end the process; on_closed only stops the bridge.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    worker.closed_handler = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), self);
    // The unique name given by the bus goes into every object reference built by reference.
    worker.unique_name = g_dbus_connection_get_unique_name(connection);
    GError* register_error = nullptr;
    // With DISPATCH_TO_UNENUMERATED_NODES, calls for paths that enumerate did not list still reach
    // dispatch. method_call therefore decides per call whether the object exists.
    worker.subtree = g_dbus_connection_register_subtree(connection, "/org/a11y/atspi/accessible",
        &subtree_vtable, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, self, nullptr, &register_error);
    ErrorPtr registered(register_error);
    if (worker.subtree == 0) {
        worker.stop();
        return;
    }
    // The loop draws a frame and hands over its tree; with it the application joins the desktop.
    worker.bridge.m_active.store(true, std::memory_order_release);
    // Wakes the loop so it publishes a tree; embedding waits for that tree in take_tree.
    worker.bridge.m_waker.wake();
}

void Bridge::Worker::embed()
{
    // Sent once the first tree is here, so the desktop lists the application with its name.
    embed_sent = true;
    ++outstanding;
    // Our root path is sent as our plug; the reply is the desktop's (name, path), kept as our
    // root's parent.
    g_dbus_connection_call(bus.get(), registry_name, std::string(root_path).c_str(), "org.a11y.atspi.Socket",
        "Embed", g_variant_new("((so))", unique_name.c_str(), std::string(root_path).c_str()),
        G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable, on_embedded, this);
}

void Bridge::Worker::on_embedded(GObject* source, GAsyncResult* result, gpointer self)
{
    Worker& worker = worker_of(self);
    --worker.outstanding;
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    if (!reply) {
        // Cancellation means shut_down is already under way; any other failure stops the bridge.
        if (!cancelled(raw)) {
            worker.stop();
        }
        return;
    }
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    // Both strings are borrowed from reply and are copied into members before reply is freed.
    g_variant_get(reply.get(), "((&s&o))", &name, &path);
    worker.desktop_name = name;
    worker.desktop_path = path;
}

void Bridge::Worker::on_closed(GDBusConnection*, gboolean, GError*, gpointer self)
{
    // The bus went away: stop answering; the window carries on as without one.
    worker_of(self).stop();
}

gboolean Bridge::Worker::on_publish(gpointer self)
{
    worker_of(self).take_tree();
    // A one-shot idle; the next publish schedules a new one, tracked by m_publish_scheduled.
    return G_SOURCE_REMOVE;
}

void Bridge::Worker::take_tree()
{
    std::optional<std::pair<a11y::AccessNode, double>> incoming;
    {
        std::lock_guard lock(bridge.m_mutex);
        // Takes only the newest tree. Clearing the flag under the same lock lets the next publish
        // schedule a new idle, so no hand-over is lost and trees published in between collapse
        // into one.
        incoming.swap(bridge.m_incoming);
        bridge.m_publish_scheduled = false;
    }
    // With no connection, the tree is dropped rather than kept, and snapshot stays as it was.
    if (!incoming || !bus) {
        return;
    }
    Snapshot next = flatten(incoming->first, paths, incoming->second);
    std::vector<std::string> identities;
    identities.reserve(next.nodes.size());
    for (const FlatNode& node : next.nodes) {
        identities.push_back(node.identity);
    }
    // Pruned right after flattening, so only identities in the new tree remain in the table.
    paths.retain(identities);

    // Diffed against the previous snapshot before it is replaced, since the events describe the
    // step from old to new.
    std::vector<Change> changes = diff(snapshot, next);
    const bool first = snapshot.nodes.empty();
    // Empty on the first tree, so a titled first window also sends a name change. For example, ""
    // to "Editor" emits accessible-name with "Editor".
    const std::string old_title = first ? std::string() : snapshot.nodes.front().node.label;
    snapshot = std::move(next);
    if (first && !snapshot.nodes.empty()) {
        // On the first non-empty tree, announces the window as the root's new child.
        emit("org.a11y.atspi.Event.Object", "ChildrenChanged", std::string(root_path), "add", 0, 0,
            reference(snapshot.nodes.front().path));
    }
    // The application is named after the window, which it did not know before the first tree.
    if (!snapshot.nodes.empty() && old_title != snapshot.nodes.front().node.label) {
        emit("org.a11y.atspi.Event.Object", "PropertyChange", std::string(root_path), "accessible-name", 0, 0,
            g_variant_new_string(bus_text(snapshot.nodes.front().node.label).c_str()));
    }
    for (const Change& change : changes) {
        emit_change(change);
    }
    // Embed follows the first tree's events, so the registry meets an application that already has
    // its tree and name.
    if (!embed_sent) {
        embed();
    }
}

void Bridge::Worker::emit(const char* interface, const char* member, const std::string& path,
    const std::string& detail, std::int32_t detail1, std::int32_t detail2, GVariant* any)
{
    // Every event carries an empty property map.
    GVariant* properties = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    GVariant* body
        = g_variant_new("(siiv@a{sv})", bus_text(detail).c_str(), detail1, detail2, any, properties);
    // A full outgoing queue or a closed bus loses the event, never the window.
    g_dbus_connection_emit_signal(bus.get(), nullptr, path.c_str(), interface, member, body, nullptr);
}

void Bridge::Worker::emit_change(const Change& change)
{
    constexpr const char* object_events = "org.a11y.atspi.Event.Object";
    switch (change.kind) {
    case Change::Kind::ChildRemoved:
    case Change::Kind::ChildAdded:
        // ChildrenChanged carries the child's object reference as its value.
        emit(object_events, "ChildrenChanged", change.path, change.detail, change.detail1, 0,
            reference(change.child_path));
        return;
    case Change::Kind::Name:
    case Change::Kind::Description:
        emit(object_events, "PropertyChange", change.path, change.detail, 0, 0,
            g_variant_new_string(bus_text(change.text).c_str()));
        return;
    case Change::Kind::State:
        // The state is conveyed through detail and detail1; the value slot is a dummy 0.
        emit(object_events, "StateChanged", change.path, change.detail, change.detail1, 0,
            g_variant_new_int32(0));
        return;
    case Change::Kind::TextRemoved:
    case Change::Kind::TextInserted:
        emit(object_events, "TextChanged", change.path, change.detail, change.detail1, change.detail2,
            g_variant_new_string(bus_text(change.text).c_str()));
        return;
    case Change::Kind::Caret:
        emit(object_events, "TextCaretMoved", change.path, "", change.detail1, 0, g_variant_new_int32(0));
        return;
    case Change::Kind::Value: {
        // Change holds no number, so the value is read from the new snapshot; a node no longer
        // present reports 0.0.
        const FlatNode* node = node_at(change.path);
        const double current = node != nullptr && node->node.numeric ? node->node.numeric->current : 0.0;
        emit(
            object_events, "PropertyChange", change.path, change.detail, 0, 0, g_variant_new_double(current));
        return;
    }
    case Change::Kind::Focus:
        emit("org.a11y.atspi.Event.Focus", "Focus", change.path, "", 0, 0, g_variant_new_int32(0));
        return;
    }
}

GVariant* Bridge::Worker::reference(std::string_view path) const
{
    // A floating (so) pair of our unique name and the given path.
    return g_variant_new("(so)", unique_name.c_str(), std::string(path).c_str());
}

GVariant* Bridge::Worker::application_reference() const
{
    return reference(root_path);
}

GVariant* Bridge::Worker::parent_reference(const FlatNode* node) const
{
    // A null node stands for the application root in every caller.
    if (node == nullptr) {
        // The application's parent is the desktop that embedded it.
        return g_variant_new("(so)", desktop_name.c_str(), desktop_path.c_str());
    }
    // The top node's parent is the application root.
    if (!node->parent) {
        return application_reference();
    }
    return reference(snapshot.nodes[*node->parent].path);
}

gchar** Bridge::Worker::enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer self)
{
    const Worker& worker = worker_of(self);
    GPtrArray* names = g_ptr_array_new();
    // Names are relative to the subtree's base path: "root" plus each node's path with
    // object_prefix removed. This requires every node path to start with object_prefix.
    g_ptr_array_add(names, g_strdup("root"));
    for (const FlatNode& node : worker.snapshot.nodes) {
        g_ptr_array_add(names, g_strdup(node.path.c_str() + object_prefix.size()));
    }
    g_ptr_array_add(names, nullptr);
    // The NULL-terminated string array is handed to GIO, which frees it.
    return reinterpret_cast<gchar**>(g_ptr_array_free(names, FALSE));
}

GDBusInterfaceInfo** Bridge::Worker::introspect(
    GDBusConnection*, const gchar*, const gchar*, const gchar* node_name, gpointer self)
{
    const Worker& worker = worker_of(self);
    // A null name is the subtree base itself, which offers no interfaces.
    if (node_name == nullptr) {
        return nullptr;
    }
    std::vector<std::string> names;
    if (std::string_view(node_name) == "root") {
        names = {accessible_interface, application_interface};
    } else if (const FlatNode* node = worker.node_at(std::string(object_prefix) + node_name)) {
        names = interfaces_of(node->node);
        if (doable_actions(node->node).empty()) {
            // Kept in line with GetInterfaces: a node with no doable actions does not show the
            // Action interface.
            std::erase(names, std::string(action_interface));
        }
    } else {
        return nullptr;
    }
    GPtrArray* infos = g_ptr_array_new();
    for (const std::string& name : names) {
        if (GDBusInterfaceInfo* found = g_dbus_node_info_lookup_interface(worker.info, name.c_str())) {
            // A reference is taken for each entry because GIO unrefs the returned array's
            // contents.
            g_ptr_array_add(infos, g_dbus_interface_info_ref(found));
        }
    }
    g_ptr_array_add(infos, nullptr);
    return reinterpret_cast<GDBusInterfaceInfo**>(g_ptr_array_free(infos, FALSE));
}

const GDBusInterfaceVTable* Bridge::Worker::dispatch(GDBusConnection*, const gchar*, const gchar*,
    const gchar*, const gchar*, gpointer* out_user_data, gpointer self)
{
    *out_user_data = self;
    // One vtable serves every node and interface; whether the object exists is checked in each
    // call.
    return &interface_vtable;
}

void Bridge::Worker::method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
    const gchar* method_name, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    Worker& worker = worker_of(self);
    const std::string_view which(interface);
    const std::string method(method_name);
    const bool is_root = std::string_view(path) == root_path;
    const FlatNode* node = is_root ? nullptr : worker.node_at(path);
    // The root always answers, even before the first tree. Any other path missing from the current
    // snapshot, such as a node removed since the last tree, is UnknownObject.
    if (!is_root && node == nullptr) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownObject", "The object is gone");
        return;
    }
    GVariant* answer = nullptr;
    if (which == accessible_interface) {
        answer = worker.answer_accessible(node, method, parameters);
    } else if (which == application_interface) {
        answer = worker.answer_application(method);
    } else if (node != nullptr && which == component_interface) {
        if (method == "GrabFocus" || method == "ScrollTo") {
            const auto kind
                = method == "GrabFocus" ? a11y::ActionKind::Focus : a11y::ActionKind::ScrollIntoView;
            // Focus and scrolling are carried out by the loop, which answers the invocation later
            // through service, or the destructor does.
            if (!node->node.id.empty() && node->node.supports(kind)) {
                worker.queue_action(a11y::SemanticAction {node->node.id, kind, std::nullopt}, invocation);
                return;
            }
            // Not possible for this node, so false comes back at once.
            answer = g_variant_new("(b)", FALSE);
        } else {
            answer = worker.answer_component(*node, method, parameters);
        }
    } else if (node != nullptr && which == action_interface) {
        if (method == "DoAction") {
            gint32 index = 0;
            g_variant_get(parameters, "(i)", &index);
            const auto kinds = doable_actions(node->node);
            // Validated against the same filtered list that GetActions reports, so index i is the
            // i-th listed action.
            if (index >= 0 && static_cast<std::size_t>(index) < kinds.size()) {
                worker.queue_action(a11y::SemanticAction {node->node.id,
                                        kinds[static_cast<std::size_t>(index)], std::nullopt},
                    invocation);
                return;
            }
            answer = g_variant_new("(b)", FALSE);
        } else {
            answer = worker.answer_action(*node, method, parameters);
        }
    } else if (node != nullptr && which == text_interface) {
        answer = worker.answer_text(*node, method, parameters);
    }
    // A null answer means the method is not handled for this interface or object.
    if (answer == nullptr) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "Not offered by this object");
        return;
    }
    // Takes ownership of the floating answer.
    g_dbus_method_invocation_return_value(invocation, answer);
}

GVariant* Bridge::Worker::answer_accessible(
    const FlatNode* node, const std::string& method, GVariant* parameters)
{
    const bool is_root = node == nullptr;
    std::vector<std::size_t> children;
    // The root's only child is the window, node 0, and only once a tree exists.
    if (is_root) {
        if (!snapshot.nodes.empty()) {
            children.push_back(0);
        }
    } else {
        children = node->children;
    }
    if (method == "GetChildAtIndex") {
        gint32 index = 0;
        g_variant_get(parameters, "(i)", &index);
        // An index out of range yields a null reference rather than an error.
        if (index < 0 || static_cast<std::size_t>(index) >= children.size()) {
            return g_variant_new("((so))", unique_name.c_str(), std::string(null_path).c_str());
        }
        return g_variant_new(
            "(@(so))", reference(snapshot.nodes[children[static_cast<std::size_t>(index)]].path));
    }
    if (method == "GetChildren") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(so)"));
        for (std::size_t child : children) {
            g_variant_builder_add_value(&builder, reference(snapshot.nodes[child].path));
        }
        return g_variant_new("(a(so))", &builder);
    }
    if (method == "GetIndexInParent") {
        // The root reports -1 because it has no index in a parent of ours.
        return g_variant_new("(i)", is_root ? -1 : static_cast<gint32>(node->index_in_parent));
    }
    if (method == "GetRelationSet") {
        // No relations are ever reported.
        return g_variant_new("(@a(ua(so)))", g_variant_new_array(G_VARIANT_TYPE("(ua(so))"), nullptr, 0));
    }
    const std::uint32_t role_number = is_root ? role::application : role_of(node->node);
    if (method == "GetRole") {
        return g_variant_new("(u)", role_number);
    }
    if (method == "GetRoleName" || method == "GetLocalizedRoleName") {
        return g_variant_new("(s)", std::string(role_name_of(role_number)).c_str());
    }
    if (method == "GetState") {
        // The root reports an empty state set of two zero words.
        const StateBits bits = is_root ? StateBits {0, 0} : states_of(node->node);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("au"));
        g_variant_builder_add(&builder, "u", bits[0]);
        g_variant_builder_add(&builder, "u", bits[1]);
        return g_variant_new("(au)", &builder);
    }
    if (method == "GetAttributes") {
        std::vector<std::pair<std::string, std::string>> attributes {{"toolkit", "vorn_ui"}};
        if (!is_root) {
            const auto role = node->node.role;
            // Navigation and Region also carry their role name as xml-roles; every object carries
            // the toolkit attribute.
            if (role == a11y::Role::Navigation || role == a11y::Role::Region) {
                attributes.emplace_back("xml-roles", std::string(a11y::role_name(role)));
            }
        }
        return g_variant_new("(@a{ss})", string_map(attributes));
    }
    if (method == "GetApplication") {
        return g_variant_new("(@(so))", application_reference());
    }
    if (method == "GetInterfaces") {
        std::vector<std::string> names;
        if (is_root) {
            names = {accessible_interface, application_interface};
        } else {
            names = interfaces_of(node->node);
            if (doable_actions(node->node).empty()) {
                std::erase(names, std::string(action_interface));
            }
        }
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const std::string& name : names) {
            g_variant_builder_add(&builder, "s", name.c_str());
        }
        return g_variant_new("(as)", &builder);
    }
    return nullptr;
}

GVariant* Bridge::Worker::answer_application(const std::string& method)
{
    if (method == "GetLocale") {
        // Queries the current LC_MESSAGES locale without changing it; "C" is the fallback if none
        // is set.
        const char* locale = std::setlocale(LC_MESSAGES, nullptr);
        return g_variant_new("(s)", locale != nullptr ? locale : "C");
    }
    if (method == "RegisterEventListener" || method == "DeregisterEventListener") {
        // Events always go out; a listener needs no registration with us.
        return g_variant_new("()");
    }
    return nullptr;
}

namespace {

struct Extents {
    gint32 x = 0;
    gint32 y = 0;
    gint32 width = 0;
    gint32 height = 0;
};

// Extents in physical pixels. The window's position on the screen is not known to the toolkit (and
// has no meaning under Wayland), so screen coordinates are the window's.
Extents extents_of(const Snapshot& snapshot, const FlatNode& node, std::uint32_t coordinate_type)
{
    const double scale = snapshot.scale;
    Rect bounds = node.node.bounds;
    if (coordinate_type == 2 && node.parent) {
        const Rect& parent = snapshot.nodes[*node.parent].node.bounds;
        bounds = Rect {
            bounds.x0 - parent.x0, bounds.y0 - parent.y0, bounds.x1 - parent.x0, bounds.y1 - parent.y0};
    }
    return Extents {static_cast<gint32>(std::lround(bounds.x0 * scale)),
        static_cast<gint32>(std::lround(bounds.y0 * scale)),
        static_cast<gint32>(std::lround((bounds.x1 - bounds.x0) * scale)),
        static_cast<gint32>(std::lround((bounds.y1 - bounds.y0) * scale))};
}

bool extents_hold(const Extents& extents, gint32 x, gint32 y)
{
    // Half-open on the right and bottom edges. With x 15 and width 150, x 164 is inside and x 165
    // is not.
    return x >= extents.x && y >= extents.y && x < extents.x + extents.width
        && y < extents.y + extents.height;
}

} // namespace

GVariant* Bridge::Worker::answer_component(
    const FlatNode& node, const std::string& method, GVariant* parameters)
{
    if (method == "GetExtents") {
        guint32 type = 0;
        g_variant_get(parameters, "(u)", &type);
        const Extents e = extents_of(snapshot, node, type);
        return g_variant_new("((iiii))", e.x, e.y, e.width, e.height);
    }
    if (method == "GetPosition") {
        guint32 type = 0;
        g_variant_get(parameters, "(u)", &type);
        const Extents e = extents_of(snapshot, node, type);
        return g_variant_new("(ii)", e.x, e.y);
    }
    if (method == "GetSize") {
        // GetSize takes no coordinate type; type 1 is used, which gives the unshifted size.
        const Extents e = extents_of(snapshot, node, 1);
        return g_variant_new("(ii)", e.width, e.height);
    }
    if (method == "Contains") {
        gint32 x = 0;
        gint32 y = 0;
        guint32 type = 0;
        g_variant_get(parameters, "(iiu)", &x, &y, &type);
        return g_variant_new("(b)", extents_hold(extents_of(snapshot, node, type), x, y) ? TRUE : FALSE);
    }
    if (method == "GetAccessibleAtPoint") {
        gint32 x = 0;
        gint32 y = 0;
        guint32 type = 0;
        g_variant_get(parameters, "(iiu)", &x, &y, &type);
        // The deepest descendant under the point; later siblings are drawn over earlier ones.
        const FlatNode* hit = nullptr;
        const FlatNode* at = &node;
        bool descended = true;
        // At each level the last showing child under the point becomes the new parent, and the
        // search stops when no child hits. The starting node itself is never the answer.
        while (descended) {
            descended = false;
            for (auto it = at->children.rbegin(); it != at->children.rend(); ++it) {
                const FlatNode& child = snapshot.nodes[*it];
                if (child.node.showing
                    && extents_hold(extents_of(snapshot, child, type == 2 ? 1 : type), x, y)) {
                    hit = &child;
                    at = &child;
                    descended = true;
                    break;
                }
            }
        }
        if (hit == nullptr) {
            // Nothing under the point is answered with a null reference.
            return g_variant_new("((so))", unique_name.c_str(), std::string(null_path).c_str());
        }
        return g_variant_new("(@(so))", reference(hit->path));
    }
    if (method == "GetLayer") {
        // Window nodes report one fixed layer number and every other node another.
        return g_variant_new("(u)", node.node.role == a11y::Role::Window ? 7U : 3U);
    }
    if (method == "GetMDIZOrder") {
        return g_variant_new("(n)", static_cast<gint16>(0));
    }
    if (method == "GetAlpha") {
        return g_variant_new("(d)", 1.0);
    }
    if (method == "ScrollToPoint" || method == "SetExtents" || method == "SetPosition"
        || method == "SetSize") {
        // Moving or resizing from outside is refused, and ScrollToPoint with it.
        return g_variant_new("(b)", FALSE);
    }
    return nullptr;
}

GVariant* Bridge::Worker::answer_action(const FlatNode& node, const std::string& method, GVariant* parameters)
{
    const auto kinds = doable_actions(node.node);
    if (method == "GetActions") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
        for (a11y::ActionKind kind : kinds) {
            g_variant_builder_add(&builder, "(sss)", std::string(a11y::action_kind_name(kind)).c_str(),
                action_description(kind).c_str(), "");
        }
        return g_variant_new("(a(sss))", &builder);
    }
    // Every remaining method takes an action index. An invalid one yields empty strings rather
    // than an error, and Default is only a placeholder that is never reported.
    gint32 index = 0;
    g_variant_get(parameters, "(i)", &index);
    const bool valid = index >= 0 && static_cast<std::size_t>(index) < kinds.size();
    const a11y::ActionKind kind = valid ? kinds[static_cast<std::size_t>(index)] : a11y::ActionKind::Default;
    if (method == "GetName" || method == "GetLocalizedName") {
        return g_variant_new("(s)", valid ? std::string(a11y::action_kind_name(kind)).c_str() : "");
    }
    if (method == "GetDescription") {
        return g_variant_new("(s)", valid ? action_description(kind).c_str() : "");
    }
    if (method == "GetKeyBinding") {
        // No key bindings are reported.
        return g_variant_new("(s)", "");
    }
    return nullptr;
}

GVariant* Bridge::Worker::answer_text(const FlatNode& node, const std::string& method, GVariant* parameters)
{
    // A masked text answers as an empty one, whatever it holds.
    const std::string content = node.node.masked || !node.node.text ? std::string() : node.node.text->content;
    // Offsets on this interface count code points, not bytes. For example, "héllo" is 6 bytes but
    // 5 points.
    const std::u32string points = decode_utf8(content);
    const auto size = static_cast<gint32>(points.size());
    // Turns a unit range into (text, start, end), re-encoding the code points between start and
    // end.
    const auto range_answer = [&](TextRange range) {
        const std::string text
            = encode_utf8(std::u32string_view(points).substr(range.start, range.end - range.start));
        return g_variant_new("(sii)", bus_text(text).c_str(), static_cast<gint32>(range.start),
            static_cast<gint32>(range.end));
    };
    if (method == "GetText") {
        gint32 start = 0;
        gint32 end = 0;
        g_variant_get(parameters, "(ii)", &start, &end);
        // Cut from the UTF-8 content by slice, which is empty for masked text.
        return g_variant_new("(s)", bus_text(slice(content, start, end)).c_str());
    }
    if (method == "GetCharacterAtOffset") {
        gint32 offset = 0;
        g_variant_get(parameters, "(i)", &offset);
        // Out-of-range offsets answer 0 rather than an error.
        const bool inside = offset >= 0 && offset < size;
        return g_variant_new(
            "(i)", inside ? static_cast<gint32>(points[static_cast<std::size_t>(offset)]) : 0);
    }
    if (method == "GetStringAtOffset" || method == "GetTextAtOffset" || method == "GetTextBeforeOffset"
        || method == "GetTextAfterOffset") {
        gint32 offset = 0;
        guint32 unit_number = 0;
        g_variant_get(parameters, "(iu)", &offset, &unit_number);
        // Offsets are clamped into [0, size]; for 5 points, -3 becomes 0 and 100 becomes 5.
        const auto at = static_cast<std::size_t>(std::clamp(offset, 0, size));
        if (method == "GetStringAtOffset") {
            // GetStringAtOffset numbers its units as granularities, while the other three use
            // boundary numbers, so the two use different mappings.
            return range_answer(unit_at(points, at, unit_of_granularity(unit_number)));
        }
        const TextUnit unit = unit_of_boundary(unit_number);
        if (method == "GetTextAtOffset") {
            return range_answer(unit_at(points, at, unit));
        }
        if (method == "GetTextBeforeOffset") {
            return range_answer(unit_before(points, at, unit));
        }
        return range_answer(unit_after(points, at, unit));
    }
    if (method == "GetNSelections") {
        // At most one selection, and only a non-empty one counts.
        const bool any = !node.node.masked && node.node.text
            && node.node.text->selection_start != node.node.text->selection_end;
        return g_variant_new("(i)", any ? 1 : 0);
    }
    if (method == "GetSelection") {
        gint32 index = 0;
        g_variant_get(parameters, "(i)", &index);
        // Anything other than selection 0 of readable text answers (0, 0).
        if (index != 0 || node.node.masked || !node.node.text) {
            return g_variant_new("(ii)", 0, 0);
        }
        return g_variant_new("(ii)", static_cast<gint32>(node.node.text->selection_start),
            static_cast<gint32>(node.node.text->selection_end));
    }
    if (method == "SetCaretOffset" || method == "AddSelection" || method == "RemoveSelection"
        || method == "SetSelection") {
        // Moving the caret or the selection from outside is not offered (the user's caret stays theirs).
        return g_variant_new("(b)", FALSE);
    }
    if (method == "GetAttributeValue") {
        return g_variant_new("(s)", "");
    }
    if (method == "GetAttributes" || method == "GetAttributeRun") {
        // One run spans the whole text with no attributes; masked text gives the range 0 to 0.
        return g_variant_new("(@a{ss}ii)", string_map({}), 0, size);
    }
    if (method == "GetDefaultAttributes" || method == "GetDefaultAttributeSet") {
        return g_variant_new("(@a{ss})", string_map({}));
    }
    if (method == "GetCharacterExtents" || method == "GetRangeExtents") {
        // Per-character geometry is not in the tree; the whole text's box is the closest answer.
        const Extents e = extents_of(snapshot, node, 1);
        return g_variant_new("(iiii)", e.x, e.y, e.width, e.height);
    }
    if (method == "GetOffsetAtPoint") {
        // No offset is ever found at a point.
        return g_variant_new("(i)", -1);
    }
    return nullptr;
}

GVariant* Bridge::Worker::get_property(GDBusConnection*, const gchar*, const gchar* path,
    const gchar* interface, const gchar* property_name, GError** error, gpointer self)
{
    Worker& worker = worker_of(self);
    const std::string_view which(interface);
    const std::string_view property(property_name);
    const bool is_root = std::string_view(path) == root_path;
    const FlatNode* node = is_root ? nullptr : worker.node_at(path);
    if (!is_root && node == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "The object is gone");
        return nullptr;
    }
    if (which == accessible_interface) {
        // The root's Name is the window's label, so it follows the title in every new tree.
        const std::string title
            = worker.snapshot.nodes.empty() ? std::string() : worker.snapshot.nodes.front().node.label;
        if (property == "Name") {
            return g_variant_new_string(bus_text(is_root ? title : node->node.label).c_str());
        }
        if (property == "Description") {
            return g_variant_new_string(bus_text(is_root ? std::string() : node->node.description).c_str());
        }
        if (property == "Parent") {
            return worker.parent_reference(node);
        }
        if (property == "ChildCount") {
            // The root counts 0 children before the first tree and 1 afterwards.
            const std::size_t count
                = is_root ? (worker.snapshot.nodes.empty() ? 0 : 1) : node->children.size();
            return g_variant_new_int32(static_cast<gint32>(count));
        }
        if (property == "Locale") {
            const char* locale = std::setlocale(LC_MESSAGES, nullptr);
            return g_variant_new_string(locale != nullptr ? locale : "C");
        }
        if (property == "AccessibleId") {
            return g_variant_new_string(bus_text(is_root ? std::string() : node->node.id).c_str());
        }
        if (property == "HelpText") {
            return g_variant_new_string("");
        }
    } else if (which == application_interface) {
        if (property == "ToolkitName") {
            return g_variant_new_string("vorn_ui");
        }
        if (property == "Version") {
            return g_variant_new_string("1.0");
        }
        if (property == "AtspiVersion") {
            return g_variant_new_string("2.1");
        }
        if (property == "Id") {
            // Whatever the registry last set through set_property, initially 0.
            return g_variant_new_int32(worker.app_id);
        }
    } else if (node != nullptr && which == action_interface && property == "NActions") {
        return g_variant_new_int32(static_cast<gint32>(doable_actions(node->node).size()));
    } else if (node != nullptr && which == text_interface) {
        // Masked or missing text reads as empty: no characters, with the caret at 0.
        const bool readable = node->node.text && !node->node.masked;
        if (property == "CharacterCount") {
            // Counted in code points to match the Text method offsets.
            const std::size_t count = readable ? decode_utf8(node->node.text->content).size() : 0;
            return g_variant_new_int32(static_cast<gint32>(count));
        }
        if (property == "CaretOffset") {
            return g_variant_new_int32(readable ? static_cast<gint32>(node->node.text->caret) : 0);
        }
    } else if (node != nullptr && which == value_interface && node->node.numeric) {
        const a11y::NumericValue& value = *node->node.numeric;
        if (property == "MinimumValue") {
            return g_variant_new_double(value.minimum);
        }
        if (property == "MaximumValue") {
            return g_variant_new_double(value.maximum);
        }
        if (property == "MinimumIncrement") {
            return g_variant_new_double(value.step);
        }
        if (property == "CurrentValue") {
            return g_variant_new_double(value.current);
        }
        if (property == "Text") {
            return g_variant_new_string(bus_text(node->node.value).c_str());
        }
    }
    // Any other combination of object, interface and property ends up here.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property_name);
    return nullptr;
}

gboolean Bridge::Worker::set_property(GDBusConnection*, const gchar*, const gchar* path,
    const gchar* interface, const gchar* property_name, GVariant* value, GError** error, gpointer self)
{
    Worker& worker = worker_of(self);
    const std::string_view which(interface);
    const std::string_view property(property_name);
    // The registry assigns our application id by writing it here.
    if (std::string_view(path) == root_path && which == application_interface && property == "Id") {
        worker.app_id = g_variant_get_int32(value);
        return TRUE;
    }
    const FlatNode* node = worker.node_at(path);
    // Writable only for a numeric node with an id, since queue_action targets the id.
    if (node != nullptr && which == value_interface && property == "CurrentValue" && node->node.numeric
        && !node->node.id.empty()) {
        const double wanted = g_variant_get_double(value);
        const a11y::NumericValue& numeric = *node->node.numeric;
        // A direct set is queued without an invocation, so TRUE means only that the request was
        // taken; the loop's result is not reported.
        if (node->node.supports(a11y::ActionKind::SetValue)) {
            worker.queue_action(a11y::SemanticAction {node->node.id, a11y::ActionKind::SetValue,
                                    fmt::format("{}", std::clamp(wanted, numeric.minimum, numeric.maximum))},
                nullptr);
            return TRUE;
        }
        // A value that moves in steps gets as many steps as bring it nearest to the wish.
        const double step = numeric.step > 0.0 ? numeric.step : 1.0;
        const double steps
            = std::round((std::clamp(wanted, numeric.minimum, numeric.maximum) - numeric.current) / step);
        const auto kind = steps > 0 ? a11y::ActionKind::Increment : a11y::ActionKind::Decrement;
        if (steps != 0.0 && node->node.supports(kind)) {
            // Capped at the queue limit. queue_action also drops actions silently once the queue
            // is full, because none of these carries an invocation.
            const auto count = std::min(static_cast<std::size_t>(std::fabs(steps)), max_queued_actions);
            for (std::size_t i = 0; i < count; ++i) {
                worker.queue_action(a11y::SemanticAction {node->node.id, kind, std::nullopt}, nullptr);
            }
            return TRUE;
        }
        // Already at the nearest step is success; a direction the node does not support is
        // failure.
        return steps == 0.0 ? TRUE : FALSE;
    }
    // Every other property of every object is read-only here.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s cannot be set", property_name);
    return FALSE;
}

void Bridge::Worker::queue_action(a11y::SemanticAction action, GDBusMethodInvocation* invocation)
{
    {
        std::lock_guard lock(bridge.m_mutex);
        // When the queue is full, the caller is answered Busy at once, or the action is just
        // dropped if there is no caller to answer.
        if (bridge.m_requests.size() >= max_queued_actions) {
            if (invocation != nullptr) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.a11y.atspi.Error.Busy", "Too many actions are waiting; try again");
            }
            return;
        }
        // The invocation is held until service, or the destructor, answers it.
        bridge.m_requests.push_back(Request {std::move(action), invocation});
    }
    // Woken after the lock is released, so the woken loop can take the queue at once.
    bridge.m_waker.wake();
}

std::unique_ptr<Bridge> Bridge::start(const BusChoice& choice, Waker waker)
{
    // Created with new because the constructor is not public to make_unique.
    std::unique_ptr<Bridge> bridge(new Bridge());
    bridge->m_waker = std::move(waker);
    // The waker is set and the worker built before the thread starts, because on_bus uses the
    // waker from that thread.
    bridge->m_worker = std::make_unique<Worker>(*bridge, choice);
    // The thread gets only a raw pointer; the Bridge owns the Worker and outlives the thread,
    // which the destructor joins.
    bridge->m_thread = std::thread([worker = bridge->m_worker.get()] { worker->run(); });
    return bridge;
}

Bridge::~Bridge()
{
    // Calls still waiting are answered while the connection is still up.
    std::deque<Request> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_requests);
    }
    for (Request& request : left) {
        if (request.invocation != nullptr) {
            g_dbus_method_invocation_return_dbus_error(
                static_cast<GDBusMethodInvocation*>(request.invocation), "org.a11y.atspi.Error.Closing",
                "The application is closing");
        }
    }
    if (m_worker) {
        // Quit from inside the bridge's context, so a quit before the loop starts is not lost.
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_worker->loop, nullptr);
        g_source_attach(idle, m_worker->context);
        g_source_unref(idle);
    }
    if (m_thread.joinable()) {
        // Joined before the members go, so the Worker is destroyed only after its thread has
        // finished shut_down.
        m_thread.join();
    }
}

void Bridge::publish(a11y::AccessNode window, double scale)
{
    std::lock_guard lock(m_mutex);
    // Replaces any tree not yet taken, so only the newest one is ever flattened.
    m_incoming.emplace(std::move(window), scale);
    // At most one idle is pending at a time; on_publish clears the flag under the same lock. This
    // requires m_worker, which start always sets.
    if (!m_publish_scheduled) {
        m_publish_scheduled = true;
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, Worker::on_publish, m_worker.get(), nullptr);
        g_source_attach(idle, m_worker->context);
        g_source_unref(idle);
    }
}

void Bridge::service(const std::function<bool(const a11y::SemanticAction&)>& perform)
{
    std::deque<Request> requests;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out under the lock, so perform runs without holding the mutex and bus calls can
        // queue more requests meanwhile.
        requests.swap(m_requests);
    }
    for (Request& request : requests) {
        const bool performed = perform(request.action);
        if (request.invocation != nullptr) {
            // Each invocation is answered only after its action has run; requests without one, as
            // from set_property, are performed with no reply.
            g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(request.invocation),
                g_variant_new("(b)", performed ? TRUE : FALSE));
        }
    }
}

} // namespace vorn_ui::atspi
