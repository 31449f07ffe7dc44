// The file portal: its answers through a fake zenity, a fake desktop portal on a private test bus,
// the error when no chooser exists, and automation answers.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <dbc_test/paths.h>
#include <gtest/gtest.h>
#include <vorn_base/c_handle.h>

#include "portal/channel.h"
#include "portal/pending.h"
#include "ui_test_env.h"
#include "vorn_ui/portal.h"

namespace {

using namespace std::chrono_literals;
using namespace vorn_ui::portal;
namespace fs = std::filesystem;
using vorn_ui::test::ScopedEnv;

/// A reference to a GVariant this test owns, dropped when it goes.
using VariantPtr = std::unique_ptr<GVariant, vorn::Free<g_variant_unref>>;

// The upper bound on waiting for an answer, used by wait_answer and the test where the portal
// vanishes.
constexpr auto answer_timeout = 20s;

class TempDir {
public:
    // mkdtemp replaces the X's with a unique suffix and creates the directory.
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "vorn-portal-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        // Removal errors are ignored, so a destructor running during a failing test does not
        // throw.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A missing or unreadable file gives an empty string; the waits on the pid file rely on that.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A directory holding the fake zenity, to serve as PATH.
fs::path install_fake_zenity(const TempDir& dir)
{
    // The fake script comes from the PORTAL_FAKE_ZENITY setting, or from the source tree by
    // default. It is copied as "zenity" and made executable for its owner, so a PATH holding only
    // this directory finds it.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(dbc_test::path_setting("PORTAL_FAKE_ZENITY",
                      dbc_test::source_dir() / "platform/vorn_ui/tests/portal_fake_zenity.sh"),
        bin / "zenity");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    return bin;
}

// The request whose title, label, suggested name and filter the portal and automation tests
// compare against; "fixture-export-csv" names the dialog thread.
PickRequest csv_request()
{
    return PickRequest::save()
        .title("Export query results")
        .accept_label("Export CSV")
        .suggested_name("query-results.csv")
        .filter(FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
        .thread_name("fixture-export-csv");
}

// Turns a timeout or a vanished sender into a recorded failure plus a PickFailed value, so callers
// can still inspect the result without std::get throwing.
PickAnswer wait_answer(PickReceiver& receiver)
{
    auto poll = receiver.wait_for(answer_timeout);
    if (std::holds_alternative<PickWaiting>(poll)) {
        ADD_FAILURE() << "no answer in time";
        return PickFailed {"timed out"};
    }
    if (std::holds_alternative<PickGone>(poll)) {
        ADD_FAILURE() << "the dialog side ended without an answer";
        return PickFailed {"gone"};
    }
    return std::get<PickAnswer>(poll);
}

/// What a case expects of the answer: the kind, and the path or a part of the message.
struct Expect {
    enum class Kind { Path, Cancelled, Failed } kind;
    std::string text;
};

void expect_answer(const PickAnswer& answer, const Expect& expect)
{
    switch (expect.kind) {
    case Expect::Kind::Path:
        // On a mismatch the message shows the failure text, or "cancelled" when no failure text
        // exists.
        ASSERT_TRUE(std::holds_alternative<PickedPath>(answer))
            << (std::holds_alternative<PickFailed>(answer) ? std::get<PickFailed>(answer).message
                                                           : "cancelled");
        EXPECT_EQ(std::get<PickedPath>(answer).path, fs::path(expect.text));
        break;
    case Expect::Kind::Cancelled:
        EXPECT_TRUE(std::holds_alternative<PickCancelled>(answer));
        break;
    case Expect::Kind::Failed:
        ASSERT_TRUE(std::holds_alternative<PickFailed>(answer));
        EXPECT_NE(std::get<PickFailed>(answer).message.find(expect.text), std::string::npos)
            << std::get<PickFailed>(answer).message;
        break;
    }
}

bool process_exists(pid_t pid)
{
    // Signal 0 sends nothing; it only checks that the process can still be signalled.
    return ::kill(pid, 0) == 0;
}

template <typename Predicate>
bool eventually(Predicate predicate)
{
    // Polls every 20 ms for about 10 s, then checks once more so a condition that becomes true at
    // the very end still counts.
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

// ---- The channel between a dialog and its receiver ----

TEST(PortalChannel, AnswerReachesReceiverOnceAndWakesTheLoop)
{
    std::atomic<int> wakes {0};
    // Only the first answer is kept and wakes the loop; the second is ignored. try_receive then
    // returns the same stored answer on both polls.
    auto pair = make_pick_pair(vorn_ui::Waker([&] { ++wakes; }));
    EXPECT_TRUE(std::holds_alternative<PickWaiting>(pair.receiver.try_receive()));
    pair.sender.answer(PickedPath {"/tmp/a.csv"});
    pair.sender.answer(PickCancelled {});
    EXPECT_EQ(wakes.load(), 1);
    for (int poll = 0; poll < 2; ++poll) {
        auto seen = pair.receiver.try_receive();
        ASSERT_TRUE(std::holds_alternative<PickAnswer>(seen));
        EXPECT_EQ(std::get<PickedPath>(std::get<PickAnswer>(seen)).path, fs::path("/tmp/a.csv"));
    }
}

TEST(PortalChannel, SenderEndingWithoutAnswerIsGone)
{
    std::atomic<int> wakes {0};
    auto pair = make_pick_pair(vorn_ui::Waker([&] { ++wakes; }));
    // The sender is moved into a thread that ends at once, so it is destroyed without having
    // answered; the receiver then sees PickGone, and the loop is woken once.
    std::thread([sender = std::move(pair.sender)] {}).join();
    EXPECT_TRUE(std::holds_alternative<PickGone>(pair.receiver.try_receive()));
    EXPECT_EQ(wakes.load(), 1);
}

TEST(PortalChannel, DroppingReceiverRunsTheAbandonHookOnce)
{
    int runs = 0;
    // An empty waker is enough here, since this test checks only the abandon hook.
    auto pair = make_pick_pair({});
    pair.sender.on_abandon([&] { ++runs; });
    {
        // The receiver is destroyed at the end of this block, which marks the sender abandoned and
        // runs the hook.
        PickReceiver dropped = std::move(pair.receiver);
    }
    EXPECT_TRUE(pair.sender.abandoned());
    EXPECT_EQ(runs, 1);
    // A hook installed after the drop runs at once.
    pair.sender.on_abandon([&] { ++runs; });
    EXPECT_EQ(runs, 2);
}

// ---- zenity ----

TEST(PortalZenity, AnswersFromExitStatusAndStderr)
{
    // mode selects how the fake script behaves, and printed_path is what it prints as the chosen
    // file.
    struct Case {
        const char* name;
        const char* mode;
        const char* printed_path;
        Expect expect;
    };
    // A path with spaces arrives whole. GTK warnings printed while cancelling still count as a
    // cancel, while an error keeps the stderr text. Other exit statuses, a relative name and an
    // empty name each fail.
    const Case cases[] = {
        {"path", "path", "/tmp/out dir/query results.csv",
            {Expect::Kind::Path, "/tmp/out dir/query results.csv"}},
        {"cancel", "cancel", "", {Expect::Kind::Cancelled, ""}},
        {"cancel with GTK chatter", "cancel-noise", "", {Expect::Kind::Cancelled, ""}},
        {"error on stderr", "error", "", {Expect::Kind::Failed, "zenity failed: (zenity:4242): Gtk-WARNING"}},
        {"other status", "status", "", {Expect::Kind::Failed, "zenity ended with status 5"}},
        {"relative path", "path", "query.csv", {Expect::Kind::Failed, "unusable file name"}},
        {"no path", "path", "", {Expect::Kind::Failed, "printed no file name"}},
    };
    TempDir dir;
    const fs::path bin = install_fake_zenity(dir);
    // With no session bus address, the desktop portal is not used and the request goes to the
    // zenity found on PATH.
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv path("PATH", bin.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv mode("FAKE_ZENITY_MODE", c.mode);
        ScopedEnv printed("FAKE_ZENITY_PATH", c.printed_path);
        std::atomic<int> wakes {0};
        auto receiver = csv_request().send(vorn_ui::Waker([&] { ++wakes; }));
        expect_answer(wait_answer(receiver), c.expect);
        // The wake is polled for because it can arrive from the dialog thread after the answer is
        // already visible.
        EXPECT_TRUE(eventually([&] { return wakes.load() == 1; })) << "the loop is woken once";
    }
}

TEST(PortalZenity, PassesEachValueAsItsOwnArgument)
{
    TempDir dir;
    const fs::path bin = install_fake_zenity(dir);
    // An empty bus address behaves like an unset one here too, as the no-chooser test also checks.
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "");
    // PATH holds a relative entry and an empty one ahead of the fake's directory; the arguments
    // recorded below show that the fake still ran.
    ScopedEnv path("PATH", "relative/dir::" + bin.string());
    ScopedEnv mode("FAKE_ZENITY_MODE", "cancel");
    ScopedEnv args("FAKE_ZENITY_ARGS", (dir.path() / "args").string());
    auto receiver = PickRequest::save()
                        .title("Save; rm -rf ~ | \"quoted\"")
                        .suggested_name("--version")
                        .filter(FileFilter::named("CSV | text").glob("*.csv").glob("*.txt"))
                        .filter(FileFilter::named("Nothing"))
                        .send();
    expect_answer(wait_answer(receiver), {Expect::Kind::Cancelled, ""});
    // Each value arrives as a separate argument, with no shell quoting, and "--version" stays
    // inside --filename=. The "|" in a filter label becomes "/", since zenity separates label and
    // globs with " | ". A filter with no globs is left out.
    EXPECT_EQ(read_file(dir.path() / "args"),
        "--file-selection\n--save\n--title=Save; rm -rf ~ | \"quoted\"\n--filename=--version\n"
        "--file-filter=CSV / text | *.csv *.txt\n");
}

TEST(PortalZenity, DroppingTheReceiverEndsTheDialogOnItsNamedThread)
{
    TempDir dir;
    const fs::path bin = install_fake_zenity(dir);
    const fs::path pid_file = dir.path() / "pid";
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv path("PATH", bin.string());
    // In hang mode the fake writes its pid and keeps running until it is ended.
    ScopedEnv mode("FAKE_ZENITY_MODE", "hang");
    ScopedEnv pid_env("FAKE_ZENITY_PID", pid_file.string());

    // Held in an optional so the receiver can be dropped while the dialog is still open.
    std::optional<PickReceiver> receiver = csv_request().send();
    ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }));
    const pid_t pid = std::stoi(read_file(pid_file));
    EXPECT_TRUE(std::holds_alternative<PickWaiting>(receiver->try_receive()));

    bool named_thread = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        named_thread = named_thread || read_file(task.path() / "comm") == "fixture-export-\n";
    }
    EXPECT_TRUE(named_thread) << "the dialog thread carries the request's thread name (first 15 bytes)";

    // Dropping the receiver abandons the request, and the fake zenity process is then expected to
    // end.
    receiver.reset();
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); })) << "zenity still runs";
}

// ---- No chooser at all ----

TEST(PortalNoChooser, ErrorSaysWhatToInstall)
{
    TempDir empty_dir;
    // With PATH set to an empty directory no zenity exists, so each bus case falls through to the
    // same error.
    ScopedEnv path("PATH", empty_dir.path().string());
    struct Case {
        const char* name;
        std::optional<std::string> bus;
    };
    const Case cases[] = {
        {"bus address unset", std::nullopt},
        {"bus address empty", std::string()},
        {"bus unreachable", "unix:path=" + (empty_dir.path() / "no-bus").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.bus);
        auto receiver = csv_request().send();
        const auto answer = wait_answer(receiver);
        ASSERT_TRUE(std::holds_alternative<PickFailed>(answer));
        const auto& message = std::get<PickFailed>(answer).message;
        // rfind with position 0 equals 0 only when the message starts with the given text.
        EXPECT_EQ(message.rfind("No file chooser is available: install xdg-desktop-portal", 0), 0U)
            << message;
        EXPECT_NE(message.find("or zenity"), std::string::npos) << message;
    }
}

// ---- The desktop portal on a private bus ----

const char* const fake_portal_xml = R"(
<node>
  <interface name='org.freedesktop.portal.FileChooser'>
    <method name='SaveFile'>
      <arg type='s' name='parent_window' direction='in'/>
      <arg type='s' name='title' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
  </interface>
  <interface name='org.freedesktop.portal.Request'>
    <method name='Close'/>
  </interface>
</node>)";

/// How the fake portal answers SaveFile.
struct FakeBehaviour {
    // Each FakePortal answers every SaveFile in the one way chosen here.
    enum class Kind {
        /// Replies with the request path, then sends Response.
        Respond,
        /// Replies, then gives up its bus name without answering.
        Vanish,
        /// Replies and waits; records Request.Close.
        Hold,
    } kind
        = Kind::Respond;
    // The response code sent in the Response signal; uris is added to the results only when it is
    // not empty.
    guint32 response = 0;
    std::vector<std::string> uris;
};

/// What the fake portal saw.
struct FakeSeen {
    std::string sender;
    std::string title;
    std::string token;
    std::string current_name;
    std::string accept_label;
    std::string filters;
    std::string current_filter;
    // Set by Request.Close, which only reaches a request object registered in Hold mode.
    bool closed = false;
};

/// org.freedesktop.portal.Desktop with a FileChooser, on its own connection and thread.
class FakePortal {
public:
    // Blocks until the portal thread reports whether it connected, registered the object and took
    // the bus name; started() returns that report.
    FakePortal(std::string bus_address, FakeBehaviour behaviour)
        : m_address(std::move(bus_address))
        , m_behaviour(std::move(behaviour))
    {
        std::promise<bool> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, promise = std::move(ready)]() mutable { run(promise); });
        m_started = started.get();
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;
    // The stop flag is set under the lock and the context is woken, so the blocking iteration
    // returns and the loop sees the flag before the join.
    ~FakePortal()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            if (m_context != nullptr) {
                g_main_context_wakeup(m_context);
            }
        }
        m_thread.join();
    }

    bool started() const { return m_started; }
    FakeSeen seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    // Runs the fake on its own main context, made the thread default before connecting so the
    // connection's callbacks are dispatched on this thread.
    void run(std::promise<bool>& ready)
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        {
            std::lock_guard lock(m_mutex);
            m_context = context;
        }
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(fake_portal_xml, nullptr);
        m_connection = connection;
        m_node = node;
        bool ok = connection != nullptr && node != nullptr;
        guint object = 0;
        if (ok) {
            // interfaces[0] is FileChooser, exported at the portal's object path; Request is
            // registered later, for each request, in Hold mode.
            static const GDBusInterfaceVTable vtable {&FakePortal::on_method, nullptr, nullptr, {}};
            object = g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                node->interfaces[0], &vtable, this, nullptr, nullptr);
            const VariantPtr owned(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4U), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
            ok = object != 0 && owned != nullptr;
        }
        // Reported before the loop starts, so the constructor returns only after the name is
        // owned. After a failure the loop still runs until the destructor stops it.
        ready.set_value(ok);
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    break;
                }
            }
            // Blocks until a D-Bus event or the destructor's wakeup arrives.
            g_main_context_iteration(context, TRUE);
        }
        // Objects are unregistered before the connection closes. m_context is cleared under the
        // lock, so the destructor cannot wake a context that is about to be freed.
        if (m_request_object != 0) {
            g_dbus_connection_unregister_object(connection, m_request_object);
        }
        if (object != 0) {
            g_dbus_connection_unregister_object(connection, object);
        }
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (node != nullptr) {
            g_dbus_node_info_unref(node);
        }
        {
            std::lock_guard lock(m_mutex);
            m_context = nullptr;
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static std::string lookup_text(GVariant* options, const char* key)
    {
        const char* value = nullptr;
        // "&s" borrows the string inside options, and a missing key gives an empty string.
        return g_variant_lookup(options, key, "&s", &value) ? value : "";
    }

    static std::string lookup_printed(GVariant* options, const char* key)
    {
        // Prints the value without type annotations, so filters can be compared as text; a missing
        // key gives an empty string.
        const VariantPtr value(g_variant_lookup_value(options, key, nullptr));
        if (value == nullptr) {
            return "";
        }
        const std::unique_ptr<gchar, vorn::Free<g_free>> printed(g_variant_print(value.get(), FALSE));
        return printed.get();
    }

    // One handler serves both interfaces. For SaveFile it records the options and derives the
    // request path from the caller's unique name, with the leading colon dropped and dots turned
    // into underscores, followed by handle_token. For example, ":1.42" with token "t" gives
    // ".../request/1_42/t".
    static void on_method(GDBusConnection* connection, const gchar* sender, const gchar*,
        const gchar* interface, const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
        gpointer data)
    {
        auto& self = *static_cast<FakePortal*>(data);
        if (std::string_view(interface) == "org.freedesktop.portal.Request"
            && std::string_view(method) == "Close") {
            std::lock_guard lock(self.m_mutex);
            self.m_seen.closed = true;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        const char* title = nullptr;
        GVariant* raw_options = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", nullptr, &title, &raw_options);
        const VariantPtr owned_options(raw_options);
        GVariant* options = owned_options.get();
        std::string unique = sender;
        unique.erase(0, 1);
        for (char& c : unique) {
            c = c == '.' ? '_' : c;
        }
        const std::string token = lookup_text(options, "handle_token");
        const std::string path = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
        {
            std::lock_guard lock(self.m_mutex);
            self.m_seen.sender = sender;
            self.m_seen.title = title;
            self.m_seen.token = token;
            self.m_seen.current_name = lookup_text(options, "current_name");
            self.m_seen.accept_label = lookup_text(options, "accept_label");
            self.m_seen.filters = lookup_printed(options, "filters");
            self.m_seen.current_filter = lookup_printed(options, "current_filter");
        }
        // In Hold mode the Request object is registered at that path before the reply, so a Close
        // from the client finds it.
        if (self.m_behaviour.kind == FakeBehaviour::Kind::Hold) {
            static const GDBusInterfaceVTable vtable {&FakePortal::on_method, nullptr, nullptr, {}};
            self.m_request_object = g_dbus_connection_register_object(
                connection, path.c_str(), self.m_node->interfaces[1], &vtable, &self, nullptr, nullptr);
        }
        // The reply carries the request path; only after it do the Vanish and Respond branches
        // act.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));

        if (self.m_behaviour.kind == FakeBehaviour::Kind::Vanish) {
            // Giving up the bus name without a Response is what the
            // PortalLeavingWithoutAnswerIsGone test expects to end as PickGone.
            const VariantPtr released(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr));
        } else if (self.m_behaviour.kind == FakeBehaviour::Kind::Respond) {
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            if (!self.m_behaviour.uris.empty()) {
                GVariantBuilder uris;
                g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
                for (const auto& uri : self.m_behaviour.uris) {
                    g_variant_builder_add(&uris, "s", uri.c_str());
                }
                g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
            }
            // The Response is sent only to the caller, on the request path, with the configured
            // code and results.
            g_dbus_connection_emit_signal(connection, sender, path.c_str(), "org.freedesktop.portal.Request",
                "Response", g_variant_new("(ua{sv})", self.m_behaviour.response, &results), nullptr);
        }
    }

    std::string m_address;
    FakeBehaviour m_behaviour;
    std::thread m_thread;
    bool m_started = false;
    std::mutex m_mutex;
    bool m_stopping = false;
    GMainContext* m_context = nullptr;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    guint m_request_object = 0;
    FakeSeen m_seen;
};

/// A private session bus for the suite; DBUS_SESSION_BUS_ADDRESS points at it while it runs.
class PortalDbus : public ::testing::Test {
protected:
    // One private bus is shared by every test in the suite and torn down after the last one.
    static void SetUpTestSuite()
    {
        s_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(s_bus);
    }
    static void TearDownTestSuite()
    {
        g_test_dbus_down(s_bus);
        g_object_unref(s_bus);
        s_bus = nullptr;
    }
    static std::string address() { return g_test_dbus_get_bus_address(s_bus); }

    // Members are initialised in declaration order: the temporary directory first, then the bus
    // variable, then PATH set to that empty directory, so no zenity is found unless a test
    // installs one.
    TempDir m_dir;
    ScopedEnv m_bus_env {"DBUS_SESSION_BUS_ADDRESS", address()};
    ScopedEnv m_path_env {"PATH", m_dir.path().string()};

    static GTestDBus* s_bus;
};

GTestDBus* PortalDbus::s_bus = nullptr;

TEST_F(PortalDbus, ResponsesBecomeAnswers)
{
    struct Case {
        const char* name;
        guint32 response;
        std::vector<std::string> uris;
        Expect expect;
    };
    // URIs are percent-decoded, so "%20" becomes a space and "%C3%A9" becomes those two bytes.
    // Response 1 means cancelled and 2 is a failure that shows the code. A non-file URI or an
    // empty list fails.
    const Case cases[] = {
        {"chosen file", 0, {"file:///tmp/exports/query-results.csv"},
            {Expect::Kind::Path, "/tmp/exports/query-results.csv"}},
        {"escaped characters", 0, {"file:///tmp/out%20dir/query%20results%C3%A9.csv"},
            {Expect::Kind::Path, "/tmp/out dir/query results\xC3\xA9.csv"}},
        {"cancelled", 1, {}, {Expect::Kind::Cancelled, ""}},
        {"portal error", 2, {}, {Expect::Kind::Failed, "The file chooser failed (response 2)"}},
        {"not a local file", 0, {"https://example.com/a.csv"}, {Expect::Kind::Failed, "not a local file"}},
        {"no file", 0, {}, {Expect::Kind::Failed, "without a file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh portal; the previous one closed its connection, which released
        // the name, when its iteration ended.
        FakePortal portal(address(), FakeBehaviour {FakeBehaviour::Kind::Respond, c.response, c.uris});
        ASSERT_TRUE(portal.started());
        std::atomic<int> wakes {0};
        auto receiver = csv_request().send(vorn_ui::Waker([&] { ++wakes; }));
        expect_answer(wait_answer(receiver), c.expect);
        EXPECT_TRUE(eventually([&] { return wakes.load() == 1; })) << "the loop is woken once";
    }
}

TEST_F(PortalDbus, SaveFileCarriesTheRequest)
{
    FakePortal portal(address(), FakeBehaviour {FakeBehaviour::Kind::Respond, 1, {}});
    ASSERT_TRUE(portal.started());
    // A second filter is added. The printed current_filter is the first filter, and each glob is
    // paired with 0.
    auto receiver = csv_request().filter(FileFilter::named("Text").glob("*.txt").glob("*.TXT")).send();
    expect_answer(wait_answer(receiver), {Expect::Kind::Cancelled, ""});
    const FakeSeen seen = portal.seen();
    EXPECT_EQ(seen.title, "Export query results");
    EXPECT_EQ(seen.current_name, "query-results.csv");
    EXPECT_EQ(seen.accept_label, "Export CSV");
    EXPECT_EQ(seen.filters,
        "[('CSV (comma-separated values)', [(0, '*.csv')]), ('Text', [(0, '*.txt'), (0, '*.TXT')])]");
    EXPECT_EQ(seen.current_filter, "('CSV (comma-separated values)', [(0, '*.csv')])");
    // The handle token is supplied by the client and reaches the portal in the options.
    EXPECT_FALSE(seen.token.empty());
}

TEST_F(PortalDbus, PortalLeavingWithoutAnswerIsGone)
{
    FakePortal portal(address(), FakeBehaviour {FakeBehaviour::Kind::Vanish, 0, {}});
    ASSERT_TRUE(portal.started());
    auto receiver = csv_request().send();
    EXPECT_TRUE(std::holds_alternative<PickGone>(receiver.wait_for(answer_timeout)));
}

TEST_F(PortalDbus, DroppingTheReceiverClosesTheRequest)
{
    FakePortal portal(address(), FakeBehaviour {FakeBehaviour::Kind::Hold, 0, {}});
    ASSERT_TRUE(portal.started());
    std::optional<PickReceiver> receiver = csv_request().send();
    // The receiver is dropped only after the portal has seen SaveFile, so the close goes to a
    // request that exists.
    ASSERT_TRUE(eventually([&] { return !portal.seen().token.empty(); }));
    EXPECT_TRUE(std::holds_alternative<PickWaiting>(receiver->try_receive()));
    receiver.reset();
    EXPECT_TRUE(eventually([&] { return portal.seen().closed; }));
}

// The private bus has no portal service here, so the request falls back to the fake zenity put on
// PATH.
TEST_F(PortalDbus, WithoutPortalServiceFallsBackToZenity)
{
    const fs::path bin = install_fake_zenity(m_dir);
    ScopedEnv path("PATH", bin.string());
    ScopedEnv mode("FAKE_ZENITY_MODE", "path");
    ScopedEnv printed("FAKE_ZENITY_PATH", "/tmp/from-zenity.csv");
    auto receiver = csv_request().send();
    expect_answer(wait_answer(receiver), {Expect::Kind::Path, "/tmp/from-zenity.csv"});
}

TEST_F(PortalDbus, WithoutPortalServiceOrZenityErrorSaysWhatToInstall)
{
    auto receiver = csv_request().send();
    expect_answer(wait_answer(receiver), {Expect::Kind::Failed, "No file chooser is available: install"});
}

// ---- Automation answers ----

class PortalAutomation : public ::testing::Test {
protected:
    // Automation mode is set for each test and switched back to Dialog afterwards, so other suites
    // get real choosers.
    void SetUp() override { set_answer_mode(AnswerMode::Automation); }
    void TearDown() override { set_answer_mode(AnswerMode::Dialog); }
};

TEST_F(PortalAutomation, PendingRequestIsListedAndAnswered)
{
    std::atomic<int> wakes {0};
    auto receiver = csv_request().send(vorn_ui::Waker([&] { ++wakes; }));
    // The request is listed with its fields as soon as it is sent, and it keeps waiting until it
    // is answered.
    const auto listed = detail::dialogs_reply().at("dialogs");
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].at("kind"), "save");
    EXPECT_EQ(listed[0].at("title"), "Export query results");
    EXPECT_EQ(listed[0].at("accept_label"), "Export CSV");
    EXPECT_EQ(listed[0].at("suggested_name"), "query-results.csv");
    EXPECT_EQ(listed[0].at("filters"),
        nlohmann::json::parse(R"json([{"label":"CSV (comma-separated values)","globs":["*.csv"]}])json"));
    EXPECT_TRUE(std::holds_alternative<PickWaiting>(receiver.try_receive()));

    // Without an id, the answer goes to the only waiting request, and the reply names that
    // request's id.
    auto reply = detail::answer_dialog({{"path", "/tmp/e2e/out.csv"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->at("id"), listed[0].at("id"));
    expect_answer(wait_answer(receiver), {Expect::Kind::Path, "/tmp/e2e/out.csv"});
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(detail::dialogs_reply().at("dialogs").empty());
}

TEST_F(PortalAutomation, AnswersByIdAmongSeveral)
{
    auto first = csv_request().send();
    auto second = PickRequest::save().title("Second").send();
    const auto listed = detail::dialogs_reply().at("dialogs");
    ASSERT_EQ(listed.size(), 2U);
    // Ids increase in the order the requests are sent.
    EXPECT_LT(listed[0].at("id").get<std::uint64_t>(), listed[1].at("id").get<std::uint64_t>());

    // With two requests waiting, an answer without an id is refused, and the error gives the
    // count.
    auto ambiguous = detail::answer_dialog({{"cancel", true}});
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error(), "2 save dialogs are waiting: give \"id\"");

    ASSERT_TRUE(detail::answer_dialog({{"id", listed[1].at("id")}, {"cancel", true}}));
    // Once the second request is answered only the first is left, so an answer without an id
    // reaches it.
    ASSERT_TRUE(detail::answer_dialog({{"error", "disk on fire"}}));
    expect_answer(wait_answer(second), {Expect::Kind::Cancelled, ""});
    expect_answer(wait_answer(first), {Expect::Kind::Failed, "disk on fire"});
}

TEST_F(PortalAutomation, DroppedRequestLeavesTheList)
{
    {
        // Dropping the receiver removes its entry from the list, after which an answer has nothing
        // left to go to.
        auto dropped = csv_request().send();
        ASSERT_EQ(detail::dialogs_reply().at("dialogs").size(), 1U);
    }
    EXPECT_TRUE(detail::dialogs_reply().at("dialogs").empty());
    EXPECT_FALSE(detail::answer_dialog({{"cancel", true}}));
}

TEST_F(PortalAutomation, BadAnswersAreRefusedAndKeepTheRequest)
{
    auto receiver = csv_request().send();
    const auto id = detail::dialogs_reply().at("dialogs")[0].at("id").get<std::uint64_t>();
    struct Case {
        const char* name;
        nlohmann::json request;
        const char* error;
    };
    // Each bad answer is refused with its own message, and the waiting request stays listed;
    // answer_pick then answers it directly by id.
    const Case cases[] = {
        {"nothing to answer with", nlohmann::json::object(),
            "give exactly one of \"path\", \"cancel\" or \"error\""},
        {"two answers", {{"path", "/tmp/a.csv"}, {"cancel", true}}, "give exactly one of"},
        {"relative path", {{"path", "out.csv"}}, "the path \"out.csv\" is not absolute"},
        {"empty path", {{"path", ""}}, "\"path\" must be a non-empty string"},
        {"path not text", {{"path", 7}}, "\"path\" must be a non-empty string"},
        {"cancel false", {{"cancel", false}}, "\"cancel\" must be true"},
        {"unknown id", {{"id", id + 100}, {"cancel", true}}, "is waiting"},
        {"id not a number", {{"id", "one"}, {"cancel", true}}, "\"id\" must be a positive whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = detail::answer_dialog(c.request);
        ASSERT_FALSE(reply);
        EXPECT_NE(reply.error().find(c.error), std::string::npos) << reply.error();
    }
    EXPECT_TRUE(std::holds_alternative<PickWaiting>(receiver.try_receive()));
    ASSERT_EQ(detail::dialogs_reply().at("dialogs").size(), 1U);
    EXPECT_TRUE(answer_pick(id, PickCancelled {}));
    expect_answer(wait_answer(receiver), {Expect::Kind::Cancelled, ""});
}

TEST_F(PortalAutomation, AnswerModeAppliesToRequestsSentAfterIt)
{
    // The mode counts when a request is sent: this one was sent in Dialog mode with no chooser, so
    // it fails even after the switch and is never listed.
    set_answer_mode(AnswerMode::Dialog);
    TempDir empty_dir;
    ScopedEnv path("PATH", empty_dir.path().string());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    auto shown = csv_request().send();
    set_answer_mode(AnswerMode::Automation);
    expect_answer(wait_answer(shown), {Expect::Kind::Failed, "No file chooser is available"});
    EXPECT_TRUE(detail::dialogs_reply().at("dialogs").empty());
}

} // namespace
