// Passwords in this process: how a failed connect tells a missing password from a refused one (against
// the test servers), where the session lets a stored password go, the password prompt's course through
// the workspace state, saving without waiting, and removal closing the live connection. The session
// tests give the worker an opener of their own that records what each connect carried.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mysql.h>

#include "base/secret.h"
#include "document/actions.h"
#include "engines/mysql/mysql_engine.h"
#include "engines/postgres/pg_engine.h"
#include "state/operation_execution.h"
#include "temp_dir.h"
#include "test_servers.h"
#include "vorn_doc/persist.h"

namespace db_client {
namespace {

using testing::TempDir;

// ---- a recording opener ----

class NoCancel final : public CancelHandle {
public:
    // The recorded connections run nothing that could be cancelled, so firing does nothing.
    void fire() override { }
};

// What the opener saw and holds, shared with the worker thread.
struct OpenerLog {
    // Guards both fields. The opener runs on the worker thread while the test reads from its own
    // thread.
    std::mutex mutex;
    // The password of each open attempt in call order, empty when none was sent. Failed attempts
    // are included.
    std::vector<std::string> passwords;
    // Connections alive right now. Each CountedConnection raises it when built and lowers it when
    // destroyed, so it shows when the worker drops a connection.
    int live = 0;

    // Returns a copy taken under the lock, so the caller can go on reading while the worker
    // appends.
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex);
        return passwords;
    }
    int live_now()
    {
        std::lock_guard lock(mutex);
        return live;
    }
};

// A connection that only counts itself in the log. It reports PostgreSQL, an empty catalog, and an
// empty result for every statement.
class CountedConnection final : public LiveConnection {
public:
    explicit CountedConnection(std::shared_ptr<OpenerLog> log)
        : m_log(std::move(log))
    {
        std::lock_guard lock(m_log->mutex);
        ++m_log->live;
    }
    ~CountedConnection() override
    {
        std::lock_guard lock(m_log->mutex);
        --m_log->live;
    }
    CountedConnection(const CountedConnection&) = delete;
    CountedConnection& operator=(const CountedConnection&) = delete;

    EngineKind engine() const override { return EngineKind::PostgreSQL; }
    Result<SchemaCatalog> load_catalog() override { return SchemaCatalog {}; }
    Result<QueryResult> run_statement(std::string_view) override { return QueryResult {}; }
    std::shared_ptr<CancelHandle> cancel_handle() override { return std::make_shared<NoCancel>(); }

private:
    std::shared_ptr<OpenerLog> m_log;
};

constexpr const char* right_password = "right-horse-battery";

// A server that wants `right_password`: none sent is a missing password, another one is refused.
EngineOpener recording_opener(std::shared_ptr<OpenerLog> log)
{
    // The lambda keeps a shared_ptr to the log, so the log stays alive as long as the opener does.
    // Every attempt is logged before it is judged.
    return [log](const ConnectionRecord& settings) -> OpenOutcome {
        {
            std::lock_guard lock(log->mutex);
            log->passwords.push_back(settings.password);
        }
        // An empty password counts as none sent and fails as PasswordNeeded.
        if (settings.password.empty()) {
            return tl::unexpected(
                ConnectFailure("fe_sendauth: no password supplied", ConnectFailureReason::PasswordNeeded));
        }
        // Any other wrong password fails as PasswordRefused. The message names the user but never
        // the password.
        if (settings.password != right_password) {
            return tl::unexpected(ConnectFailure(
                "password authentication failed for user \"ann\"", ConnectFailureReason::PasswordRefused));
        }
        // On success the worker receives a CountedConnection, which keeps live raised until the
        // worker destroys it.
        return std::make_unique<CountedConnection>(log);
    };
}

// Builds a Session whose worker opens through the recording opener, so every connect the session
// makes lands in log.
Session recording_session(const std::shared_ptr<OpenerLog>& log)
{
    auto created = Session::create(recording_opener(log));
    EXPECT_TRUE(created.has_value());
    return std::move(*created);
}

// A PostgreSQL record with host, port, user and database set and no password. Each call makes a
// new id, so two records from it are two distinct connections.
ConnectionRecord server_record()
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "Orders";
    record.engine = EngineKind::PostgreSQL;
    record.host = "db.example.org";
    record.port = 5432;
    record.database = "orders";
    record.user = "ann";
    return record;
}

// ---- the reason of a failed connect ----

TEST(ConnectFailureReasons, FollowWhatTheClientLibrariesTell)
{
    struct Case {
        const char* name;
        ConnectFailureReason reason;
        ConnectFailureReason expected;
    };
    // pg_connect_failure_reason takes two flags, and only the pair (true, true) gives
    // PasswordNeeded. For mysql_connect_failure_reason the first argument is the client's error
    // number: only 1045, which the cases call access denied, splits on whether a password was
    // sent. Other numbers give Other either way.
    const Case cases[] = {
        {"pg: server asked, nothing to send", pg_connect_failure_reason(true, true),
            ConnectFailureReason::PasswordNeeded},
        {"pg: server asked, password sent", pg_connect_failure_reason(false, true),
            ConnectFailureReason::PasswordRefused},
        {"pg: no password asked", pg_connect_failure_reason(false, false), ConnectFailureReason::Other},
        {"mysql: access denied, none sent", mysql_connect_failure_reason(1045, false),
            ConnectFailureReason::PasswordNeeded},
        {"mysql: access denied, one sent", mysql_connect_failure_reason(1045, true),
            ConnectFailureReason::PasswordRefused},
        {"mysql: unknown database", mysql_connect_failure_reason(1049, true), ConnectFailureReason::Other},
        {"mysql: unreachable", mysql_connect_failure_reason(2002, false), ConnectFailureReason::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reason, c.expected);
    }
}

// connects says whether the attempt must succeed. reason is checked only when it must fail.
struct ServerCase {
    const char* name;
    std::string user;
    std::string password;
    std::string database;
    bool connects;
    ConnectFailureReason reason;
};

// Starts each case from the server's own record and overrides only user, password and database. A
// failure must carry the expected reason and a non-empty message, and the message must never
// contain the given password.
void check_server_cases(
    EngineKind engine, const testing::ServerSettings& server, const std::vector<ServerCase>& cases)
{
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRecord record = server.record(engine);
        record.user = c.user;
        record.password = c.password;
        record.database = c.database;
        OpenOutcome opened = connect_database(record);
        ASSERT_EQ(opened.has_value(), c.connects) << (opened ? std::string() : opened.error().message);
        if (!c.connects) {
            EXPECT_EQ(opened.error().reason, c.reason) << opened.error().message;
            EXPECT_FALSE(opened.error().message.empty());
            // Skipped for an empty password, because find of an empty string always matches at
            // position zero.
            if (!c.password.empty()) {
                EXPECT_EQ(opened.error().message.find(c.password), std::string::npos) << "password leaked";
            }
        }
    }
}

TEST(ConnectFailureReasons, PostgresServerTellsAMissingPasswordFromARefusedOne)
{
    DBC_SERVER_OR_SKIP(pg, testing::postgres_settings, "PostgreSQL");
    // The user's own password file must not answer for the test.
    ASSERT_EQ(setenv("PGPASSFILE", "/nonexistent/dbc-no-pgpass", 1), 0);
    // The last case connects with no password sent, so an empty password is not enough for
    // PasswordNeeded: the server itself has to ask for one.
    check_server_cases(EngineKind::PostgreSQL, pg,
        {
            {"no password", pg.user, "", pg.database, false, ConnectFailureReason::PasswordNeeded},
            {"wrong password", pg.user, "not-the-password", pg.database, false,
                ConnectFailureReason::PasswordRefused},
            {"right password", pg.user, pg.password, pg.database, true, ConnectFailureReason::Other},
            {"user without a password", pg.nopw_user, "", pg.database, true, ConnectFailureReason::Other},
        });
}

TEST(ConnectFailureReasons, MysqlServerTellsAMissingPasswordFromARefusedOne)
{
    // The "unknown database" case fails with the right password, but its reason is Other, not a
    // password reason.
    DBC_SERVER_OR_SKIP(my, testing::mysql_settings, "MySQL");
    // The right password still connects with only the plugins that keep the password off the wire.
    check_server_cases(EngineKind::MySQL, my,
        {
            {"no password", my.user, "", my.database, false, ConnectFailureReason::PasswordNeeded},
            {"wrong password", my.user, "not-the-password", my.database, false,
                ConnectFailureReason::PasswordRefused},
            {"right password", my.user, my.password, my.database, true, ConnectFailureReason::Other},
            {"unknown database", my.user, my.password, "dbc_no_such_database", false,
                ConnectFailureReason::Other},
        });
}

// A server on the loopback that asks for the password in clear text (the mysql_clear_password
// plugin, first in its greeting and again in an authentication switch) and records every byte the
// client sends. Serves one client, then closes.
class ClearTextAskingServer {
public:
    // Binds to port zero on the loopback so the system picks a free port, which getsockname then
    // reads back. On any failure the port stays 0 and no thread is started.
    ClearTextAskingServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on the loopback";
            return;
        }
        m_port = ntohs(address.sin_port);
        // The serving thread starts only after the port is known. It captures this, and the object
        // has neither a copy nor a move, so it stays in place while the thread runs.
        m_thread = std::thread([this] { serve(); });
    }
    // Joins the thread before closing the listener, because serve polls the listener and accepts
    // on it.
    ~ClearTextAskingServer()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_listener >= 0) {
            ::close(m_listener);
        }
    }
    ClearTextAskingServer(const ClearTextAskingServer&) = delete;
    ClearTextAskingServer& operator=(const ClearTextAskingServer&) = delete;

    std::uint16_t port() const { return m_port; }

    // Everything the client sent; call after the client gave up.
    std::string received()
    {
        // Joining first means m_received is complete, and the return does not race the thread's
        // appends.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_received;
    }

private:
    // Frames a payload as a MySQL packet: a three-byte length with the low byte first, then the
    // sequence number. For a 300-byte payload the header is 0x2C 0x01 0x00, followed by the
    // sequence.
    static std::string packet(std::uint8_t sequence, const std::string& payload)
    {
        std::string out;
        out.push_back(static_cast<char>(payload.size() & 0xFF));
        out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
        out.push_back(static_cast<char>((payload.size() >> 16) & 0xFF));
        out.push_back(static_cast<char>(sequence));
        return out + payload;
    }

    // Sent with sequence 0 to open the exchange. The capability value is written as two halves at
    // two places in the payload, low half first. The last field names mysql_clear_password.
    static std::string greeting()
    {
        // Protocol 41 with plugin authentication and nothing of TLS.
        const std::uint32_t capabilities = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000 | 0x200000;
        std::string payload;
        payload.push_back('\x0a');
        payload += std::string("5.5.5-10.11.0-fake") + '\0';
        payload += std::string("\x01\x00\x00\x00", 4);
        payload += "abcdefgh";
        payload.push_back('\0');
        payload.push_back(static_cast<char>(capabilities & 0xFF));
        payload.push_back(static_cast<char>((capabilities >> 8) & 0xFF));
        payload.push_back('\x21');
        payload += std::string("\x02\x00", 2);
        payload.push_back(static_cast<char>((capabilities >> 16) & 0xFF));
        payload.push_back(static_cast<char>((capabilities >> 24) & 0xFF));
        payload.push_back(static_cast<char>(21));
        payload += std::string(10, '\0');
        payload += std::string("ijklmnopqrst") + '\0';
        payload += std::string("mysql_clear_password") + '\0';
        return packet(0, payload);
    }

    // Reads what arrives within a short while; false once the client closed or went quiet.
    bool read_some(int client)
    {
        // Waits up to three seconds for data. A timeout, a poll error, end of stream or a failed
        // read all return false, which ends serve's reading.
        pollfd ready {client, POLLIN, 0};
        if (::poll(&ready, 1, 3000) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::read(client, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        // Appends the raw bytes, packet headers included, so every byte the client sent is kept
        // for the search.
        m_received.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Waits up to twenty seconds for a single client and sends the greeting. It then takes the
    // client's answer, sends the authentication switch and reads until the client stops. If any
    // step fails, serve closes and returns with whatever had been received by then.
    void serve()
    {
        pollfd waiting {m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 20000) <= 0) {
            return;
        }
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        const std::string hello = greeting();
        if (::send(client, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())
            && read_some(client)) {
            // Whatever the client answered with, ask again for the clear text password.
            const auto sequence = static_cast<std::uint8_t>(m_received.size() > 3 ? m_received[3] + 1 : 2);
            // The authentication switch named in the class comment. The plugin name and the data
            // after it are each NUL-terminated.
            const std::string again = packet(sequence,
                std::string("\xfe") + "mysql_clear_password" + '\0' + "uvwxyzabcdefghijklmn" + '\0');
            if (::send(client, again.data(), again.size(), MSG_NOSIGNAL)
                == static_cast<ssize_t>(again.size())) {
                // Drains everything the client sends until it closes or stays silent for three
                // seconds.
                while (read_some(client)) { }
            }
        }
        ::close(client);
    }

    // -1 means no listener is open, so the destructor closes nothing.
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    // Written only by the serving thread and read only after the join.
    std::string m_received;
};

TEST(MysqlClearText, APasswordIsNeverSentInClearOverThePlainLink)
{
    // A marker unique to this run, so finding it in the received bytes can only mean this password
    // was sent.
    const std::string marker = "pw-marker-" + Uuid::generate_v4().to_string();
    {
        // The library on its own, told to allow the clear text plugin: the fake server does get the
        // password, so it would see one if the engine sent it.
        ClearTextAskingServer server;
        MYSQL* raw = mysql_init(nullptr);
        ASSERT_NE(raw, nullptr);
        const unsigned int protocol = MYSQL_PROTOCOL_TCP;
        const my_bool allow = 1;
        mysql_options(raw, MYSQL_OPT_PROTOCOL, &protocol);
        // Allows the clear text plugin in the library, so that it answers the server's request for
        // the plain password.
        mysql_options(raw, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &allow);
        // The connect's result is ignored; only the bytes the server received are checked.
        static_cast<void>(
            mysql_real_connect(raw, "127.0.0.1", "ann", marker.c_str(), nullptr, server.port(), nullptr, 0));
        mysql_close(raw);
        ASSERT_NE(server.received().find(marker), std::string::npos) << "the fake server works";
    }
    ClearTextAskingServer server;
    ConnectionRecord record;
    record.engine = EngineKind::MySQL;
    record.host = "127.0.0.1";
    record.port = server.port();
    record.user = "ann";
    record.password = marker;
    // Through connect_database, against the same kind of server and with the same marker, the
    // attempt must fail with reason Other, not a password reason. The marker must be absent from
    // every byte the server got.
    const OpenOutcome opened = connect_database(record);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().reason, ConnectFailureReason::Other) << opened.error().message;
    EXPECT_EQ(server.received().find(marker), std::string::npos) << "the password went out in clear";
}

// ---- wiping ----

TEST(Secret, WipingZeroesTheWholeBuffer)
{
    // A short and a long text. With the small-string buffer of common std::string implementations,
    // these cover an inline buffer and a heap buffer. The capacity is recorded before the wipe, so
    // every byte of the allocation is checked, not only the old length.
    for (const std::string& text : {std::string("short"), std::string(200, 'x')}) {
        SCOPED_TRACE(text.size());
        std::string copy = text;
        const char* buffer = copy.data();
        const std::size_t capacity = copy.capacity();
        wipe_text(copy);
        EXPECT_TRUE(copy.empty());
        // The pointer must stay the same, so the loop below reads the same storage the text was
        // in.
        ASSERT_EQ(copy.data(), buffer) << "the buffer stays allocated, zeroed";
        for (std::size_t i = 0; i < capacity; ++i) {
            ASSERT_EQ(buffer[i], '\0') << "byte " << i;
        }
    }
    // A copy for one use lives on the heap, so moving it hands the buffer over.
    Secret secret(std::string("pw"));
    std::string use = secret.copy_for_one_use();
    const char* heap = use.data();
    std::string moved = std::move(use);
    // The same pointer after the move shows that no second buffer holds the password.
    EXPECT_EQ(moved.data(), heap);
    EXPECT_EQ(moved, "pw");
}

// ---- where a stored password goes ----

TEST(SessionPasswords, GoOnlyToTheServerAndUserTheyWereGivenFor)
{
    // Each case stores the password, changes one field of the record and syncs again. A new name
    // or database keeps the password; a change of host, port, user or engine drops it. The connect
    // that follows sends the password only when it was kept, and only then succeeds.
    struct Case {
        const char* name;
        void (*change)(ConnectionRecord&);
        bool kept;
    };
    const Case cases[] = {
        {"nothing changed", [](ConnectionRecord&) {}, true},
        {"renamed", [](ConnectionRecord& r) { r.name = "Orders (old)"; }, true},
        {"other database", [](ConnectionRecord& r) { r.database = "archive"; }, true},
        {"other host", [](ConnectionRecord& r) { r.host = "attacker.example.net"; }, false},
        {"other port", [](ConnectionRecord& r) { r.port = 6543; }, false},
        {"other user", [](ConnectionRecord& r) { r.user = "postgres"; }, false},
        {"other engine", [](ConnectionRecord& r) { r.engine = EngineKind::MySQL; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<OpenerLog>();
        Session session = recording_session(log);
        ConnectionRecord record = server_record();
        session.sync_connections({record});
        session.set_password(record.id, right_password);

        c.change(record);
        session.sync_connections({record});
        EXPECT_EQ(session.has_password(record.id), c.kept);
        session.connect_active();
        session.wait_for_replies();
        // Exactly one open attempt per case, so the next check reads what that attempt carried.
        ASSERT_EQ(log->seen().size(), 1U);
        EXPECT_EQ(log->seen()[0], c.kept ? right_password : "");
        EXPECT_EQ(session.is_connected(), c.kept);
    }
}

// set_password given a whole record ties the password to that record's server and user before the
// connection is listed. A later sync with a changed host drops it, and a sync with the same record
// keeps it.
TEST(SessionPasswords, BoundToTheRecordGivenWhenNotListedYet)
{
    auto log = std::make_shared<OpenerLog>();
    Session session = recording_session(log);
    ConnectionRecord record = server_record();
    // The document lists the new connection only later; by then a collaborator changed its host.
    session.set_password(record, right_password);
    ConnectionRecord edited = record;
    edited.host = "elsewhere.example.net";
    session.sync_connections({edited});
    EXPECT_FALSE(session.has_password(record.id));

    // Listed as given: kept.
    session.set_password(record, right_password);
    session.sync_connections({record});
    EXPECT_TRUE(session.has_password(record.id));
}

// A password inside a record passed to sync_connections is blanked in the listed copy and is not
// stored. Only set_password stores one, and connecting never writes it back into the listing.
TEST(SessionPasswords, NeverCarriedByTheListedRecords)
{
    auto log = std::make_shared<OpenerLog>();
    Session session = recording_session(log);
    ConnectionRecord record = server_record();
    record.password = "came-with-the-record";
    session.sync_connections({record});
    EXPECT_EQ(session.connections()[0].password, "");
    EXPECT_FALSE(session.has_password(record.id)) << "a password is stored only through set_password";

    session.set_password(record.id, right_password);
    session.connect_active();
    session.wait_for_replies();
    EXPECT_EQ(session.connections()[0].password, "");
    EXPECT_EQ(log->seen(), std::vector<std::string> {right_password});
}

// One session runs three connects in turn. A missing or refused password is forgotten after the
// attempt, while the right one stays. Each outcome is handed out once, and there is none before
// the first connect.
TEST(SessionPasswords, ConnectOutcomesCarryTheReasonAndARefusedPasswordIsForgotten)
{
    auto log = std::make_shared<OpenerLog>();
    Session session = recording_session(log);
    const ConnectionRecord record = server_record();
    session.sync_connections({record});
    EXPECT_FALSE(session.take_connect_outcome().has_value());

    struct Case {
        const char* name;
        std::string password;
        bool connected;
        ConnectFailureReason reason;
        bool stored_after;
    };
    const Case cases[] = {
        {"none stored", "", false, ConnectFailureReason::PasswordNeeded, false},
        {"wrong one", "wrong", false, ConnectFailureReason::PasswordRefused, false},
        {"right one", right_password, true, ConnectFailureReason::Other, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting an empty password leaves none stored, so the first case sends nothing and gets
        // PasswordNeeded.
        session.set_password(record.id, c.password);
        session.connect_active();
        session.wait_for_replies();
        const auto outcome = session.take_connect_outcome();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->connection_id, record.id);
        EXPECT_EQ(outcome->connected, c.connected);
        EXPECT_EQ(outcome->reason, c.reason);
        // A failure always comes with a message, and a success comes with none.
        EXPECT_EQ(outcome->message.empty(), c.connected);
        EXPECT_EQ(session.has_password(record.id), c.stored_after);
        EXPECT_FALSE(session.take_connect_outcome().has_value()) << "handed out once";
    }
}

// Two connects are in flight before any reply is read, and the first has no password. Only the
// newer connect's outcome is handed out, and the status shows no error, so the overtaken failure
// leaves no trace.
TEST(SessionPasswords, OnlyTheNewestConnectIsAnswered)
{
    auto log = std::make_shared<OpenerLog>();
    Session session = recording_session(log);
    const ConnectionRecord record = server_record();
    session.sync_connections({record});
    session.connect_active(); // without a password: would fail
    session.set_password(record.id, right_password);
    session.connect_active();
    session.wait_for_replies();
    const auto outcome = session.take_connect_outcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->connected) << "the first, overtaken answer must not show as a refusal";
    EXPECT_FALSE(session.status().is_error());
    EXPECT_TRUE(session.is_connected());
}

// ---- the password prompt through the workspace state ----

struct PromptFixture : ::testing::Test {
    // Opens a document in the temporary folder and builds a shared-mode workspace on a recording
    // session. It then attaches the document, from which the workspace takes its connections.
    void SetUp() override
    {
        auto opened = vorn_ui::persist::open(folder.path(), {});
        ASSERT_TRUE(opened.has_value()) << opened.error();
        store = std::move(*opened);
        state = std::make_unique<WorkspaceState>(recording_session(log), WorkspaceMode::Shared);
        state->attach_document(&store->document());
    }

    // Frames until every request is answered and the answers are followed.
    void settle()
    {
        // Each update may send requests, and the wait then lets the worker answer them. Three
        // rounds cover a request, its answer and a follow-up, and the last update takes in the
        // final answers.
        for (int i = 0; i < 3; ++i) {
            state->update(0);
            state->session.wait_for_replies();
        }
        state->update(0);
    }

    // Edits the host directly in the document, bypassing the workspace. It finds the connections
    // list under the root, then the entry whose key is the id, then puts the new host into that
    // entry's map.
    void change_host_in_document(const Uuid& id, const std::string& host)
    {
        Document& document = store->document();
        const auto list = document.get(vorn_ui::doc::ObjId::root(), doc_keys::connections);
        ASSERT_TRUE(list.has_value());
        const auto list_id = list->object_of(vorn_ui::doc::ObjKind::List);
        ASSERT_TRUE(list_id.has_value());
        const EntryLookup lookup = find_entry(document, *list_id, id.to_string());
        ASSERT_TRUE(lookup.found);
        const auto entry = document.get(*list_id, lookup.index);
        ASSERT_TRUE(entry.has_value());
        const auto entry_id = entry->object_of(vorn_ui::doc::ObjKind::Map);
        ASSERT_TRUE(entry_id.has_value());
        ASSERT_TRUE(document.put(*entry_id, doc_keys::host, vorn_ui::doc::Scalar(host)).has_value());
    }

    // Members are destroyed in reverse order. state, which points into the document, goes before
    // store, and the folder goes last.
    TempDir folder;
    std::shared_ptr<OpenerLog> log = std::make_shared<OpenerLog>();
    std::unique_ptr<vorn_ui::persist::PersistentDocument> store;
    std::unique_ptr<WorkspaceState> state;
};

// Saving with no password connects at once, fails as PasswordNeeded and opens the prompt with an
// empty message. A wrong password sets connecting until its answer arrives, then shows the
// server's text and is not kept. The right password closes the prompt and is kept.
TEST_F(PromptFixture, AsksWhenTheServerWantsAPasswordAndClosesOnceConnected)
{
    ConnectionRecord record = server_record();
    save_dialog_connection(*state, record); // saved without a password
    settle();
    const PasswordPromptModel& prompt = state->password_prompt;
    ASSERT_TRUE(prompt.is_open());
    EXPECT_EQ(prompt.title(), "Password for ann@db.example.org");
    EXPECT_EQ(prompt.message(), "");
    EXPECT_EQ(prompt.connection_id(), record.id);
    EXPECT_FALSE(prompt.connecting());

    // connecting turns on as soon as the password is submitted, before any reply.
    submit_prompt_password(*state, "wrong");
    EXPECT_TRUE(prompt.connecting());
    settle();
    EXPECT_TRUE(prompt.is_open());
    EXPECT_FALSE(prompt.connecting());
    EXPECT_EQ(prompt.message(), "password authentication failed for user \"ann\"");
    EXPECT_FALSE(state->session.has_password(record.id));

    submit_prompt_password(*state, right_password);
    settle();
    EXPECT_FALSE(prompt.is_open());
    EXPECT_TRUE(state->session.is_connected());
    EXPECT_TRUE(state->session.has_password(record.id));
    // The log holds three attempts in order: none, the wrong one, then the right one.
    EXPECT_EQ(log->seen(), (std::vector<std::string> {"", "wrong", right_password}));
}

// A password typed in the dialog is tried first, and its refusal opens the prompt with the
// server's message. Cancelling closes the prompt but keeps the failed connect as the session
// status.
TEST_F(PromptFixture, AStoredPasswordThatIsRefusedOpensThePromptWithTheServersText)
{
    ConnectionRecord record = server_record();
    record.password = "typed-wrong-in-the-dialog";
    save_dialog_connection(*state, record);
    settle();
    ASSERT_TRUE(state->password_prompt.is_open());
    EXPECT_EQ(state->password_prompt.message(), "password authentication failed for user \"ann\"");

    cancel_password_prompt(*state);
    EXPECT_FALSE(state->password_prompt.is_open());
    EXPECT_TRUE(state->session.status().is_error()) << "the failed connect stays the status";
}

// Cancels while the wrong password is still in flight: the refusal that arrives afterwards must
// not reopen the prompt. An explicit Connect operation later is a new request, so the prompt opens
// again.
TEST_F(PromptFixture, CancelledWhileConnectingTheRefusalDoesNotBringItBack)
{
    ConnectionRecord record = server_record();
    save_dialog_connection(*state, record);
    settle();
    ASSERT_TRUE(state->password_prompt.is_open());
    submit_prompt_password(*state, "wrong");
    cancel_password_prompt(*state);
    settle();
    EXPECT_FALSE(state->password_prompt.is_open());
    EXPECT_TRUE(state->session.status().is_error());

    // A later connect of the user's own asks again.
    ASSERT_TRUE(
        execute_operation(*state, DbClientOperation {DbClientOperation::Connect {record.id.to_string()}}));
    settle();
    EXPECT_TRUE(state->password_prompt.is_open());
}

TEST_F(PromptFixture, ANewHostInTheDocumentMakesTheNextConnectAskAgain)
{
    ConnectionRecord record = server_record();
    record.password = right_password;
    save_dialog_connection(*state, record);
    settle();
    ASSERT_TRUE(state->session.is_connected());
    EXPECT_FALSE(state->password_prompt.is_open());

    // Changes the host behind the workspace's back. Committing and settling let the workspace take
    // in the edit, which drops the stored password.
    change_host_in_document(record.id, "collaborator.example.net");
    store->commit();
    settle();
    EXPECT_FALSE(state->session.has_password(record.id));
    ASSERT_TRUE(
        execute_operation(*state, DbClientOperation {DbClientOperation::Connect {record.id.to_string()}}));
    settle();
    // The old password went nowhere near the new host; the prompt asks, naming it.
    EXPECT_EQ(log->seen(), (std::vector<std::string> {right_password, ""}));
    ASSERT_TRUE(state->password_prompt.is_open());
    EXPECT_EQ(state->password_prompt.title(), "Password for ann@collaborator.example.net");
}

// Removes the only connection, at index 0, which closes its prompt. A later submit has no target,
// so nothing is stored and no request is sent.
TEST_F(PromptFixture, ThePromptClosesWhenItsConnectionIsRemoved)
{
    ConnectionRecord record = server_record();
    save_dialog_connection(*state, record);
    settle();
    ASSERT_TRUE(state->password_prompt.is_open());
    remove_connection(*state, 0);
    settle();
    EXPECT_FALSE(state->password_prompt.is_open());
    // A password submitted to a closed prompt goes nowhere.
    submit_prompt_password(*state, right_password);
    EXPECT_FALSE(state->session.has_password(record.id));
    EXPECT_EQ(state->session.outstanding_requests(), 0U);
}

// ---- saving without waiting, removing closes ----

TEST(SaveAndRemove, DemonstrationSaveConnectsWithoutWaiting)
{
    // In demonstration mode, save_dialog_connection only sends the connect. Right after it, the
    // session is busy with one outstanding request, not yet connected, and the listed record has
    // no password. One wait and one update then finish the connect.
    TempDir folder;
    auto log = std::make_shared<OpenerLog>();
    WorkspaceState state(recording_session(log), WorkspaceMode::Demonstration);
    ConnectionRecord record = server_record();
    record.password = right_password;
    save_dialog_connection(state, record);
    // Returned before the answer was taken in: the window keeps drawing while the server answers.
    EXPECT_FALSE(state.session.is_connected());
    EXPECT_EQ(state.session.outstanding_requests(), 1U);
    EXPECT_EQ(state.session.status().kind, SessionStatus::Kind::Busy);
    ASSERT_NE(state.session.active_connection(), nullptr);
    EXPECT_EQ(state.session.active_connection()->id, record.id);
    EXPECT_EQ(state.session.active_connection()->password, "");

    state.session.wait_for_replies();
    state.update(0);
    EXPECT_TRUE(state.session.is_connected());
    EXPECT_EQ(log->seen(), std::vector<std::string> {right_password});
}

TEST(SaveAndRemove, RemovingAnOpenConnectionClosesItAndForgetsItsPassword)
{
    // The same removal runs in both modes, each with its own document and log.
    for (const WorkspaceMode mode : {WorkspaceMode::Demonstration, WorkspaceMode::Shared}) {
        SCOPED_TRACE(mode == WorkspaceMode::Shared ? "document" : "demonstration");
        TempDir folder;
        auto opened = vorn_ui::persist::open(folder.path(), {});
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto log = std::make_shared<OpenerLog>();
        WorkspaceState state(recording_session(log), mode);
        state.attach_document(&(*opened)->document());
        ConnectionRecord record = server_record();
        record.password = right_password;
        save_dialog_connection(state, record);
        // Three rounds of update and wait, as in settle, finish the connect in either mode.
        for (int i = 0; i < 3; ++i) {
            state.update(0);
            state.session.wait_for_replies();
        }
        ASSERT_TRUE(state.session.is_connected());
        ASSERT_EQ(log->live_now(), 1);

        // The password is forgotten at once. The live count is checked only after the worker has
        // replied and an update has taken in the reply.
        remove_connection(state, 0);
        EXPECT_FALSE(state.session.has_password(record.id));
        state.session.wait_for_replies();
        state.update(0);
        EXPECT_EQ(log->live_now(), 0) << "the worker closed the live connection";
        EXPECT_TRUE(state.session.connections().empty());
        EXPECT_FALSE(state.session.is_connected());
    }
}

// Drives a WorkerHandle directly. Every Close gets exactly one Closed reply naming the id that was
// asked for. was_open is true only when that id had a live connection, so closing another id, or
// closing twice, leaves the count as it was.
TEST(WorkerClose, ClosesOnlyTheConnectionItNames)
{
    auto log = std::make_shared<OpenerLog>();
    auto spawned = WorkerHandle::spawn(recording_opener(log));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    WorkerHandle worker = std::move(*spawned);
    ConnectionRecord open = server_record();
    open.password = right_password;
    worker.send(worker_request::Open {open});
    ASSERT_EQ(worker.wait_all().size(), 1U);
    ASSERT_EQ(log->live_now(), 1);

    struct Case {
        const char* name;
        Uuid closed;
        bool was_open;
        int live_after;
    };
    const Case cases[] = {
        {"another connection's close", Uuid::generate_v4(), false, 1},
        {"its own close", open.id, true, 0},
        {"closed twice", open.id, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker.send(worker_request::Close {c.closed});
        std::vector<WorkerReply> replies = worker.wait_all();
        ASSERT_EQ(replies.size(), 1U);
        const auto* closed = std::get_if<worker_reply::Closed>(&replies[0]);
        ASSERT_NE(closed, nullptr);
        EXPECT_EQ(closed->connection_id, c.closed);
        EXPECT_EQ(closed->was_open, c.was_open);
        EXPECT_EQ(log->live_now(), c.live_after);
    }
    // Once its connection is closed, running a statement on that id fails with the worker's
    // message.
    worker.send(worker_request::Run {"SELECT 1", open.id, 1});
    std::vector<WorkerReply> replies = worker.wait_all();
    ASSERT_EQ(replies.size(), 1U);
    const auto& finished = std::get<worker_reply::QueryFinished>(replies[0]);
    ASSERT_FALSE(finished.outcome.has_value());
    EXPECT_EQ(finished.outcome.error(), "No live connection");
}

// close_connection on a listed connection that was never opened forgets its password without
// sending any request. The open connection stays connected and keeps its password.
TEST(SaveAndRemove, ClosingAConnectionThatIsNotOpenSendsNothing)
{
    auto log = std::make_shared<OpenerLog>();
    Session session = recording_session(log);
    ConnectionRecord open = server_record();
    ConnectionRecord other = server_record();
    session.sync_connections({open, other});
    session.set_password(open.id, right_password);
    session.set_password(other.id, "other-password");
    session.connect_active();
    session.wait_for_replies();

    session.close_connection(other.id);
    EXPECT_EQ(session.outstanding_requests(), 0U);
    EXPECT_TRUE(session.is_connected());
    EXPECT_FALSE(session.has_password(other.id));
    EXPECT_TRUE(session.has_password(open.id));
}

} // namespace
} // namespace db_client
