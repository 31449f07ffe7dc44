// Snapshots in the workspace folder: writing them by log size and at exit, starting from the newest
// usable one and reading each log only from where it left off, skipping damaged ones, a peer's late
// records, a snapshot write cut short at every step, and actors that compact while editing together.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compaction.h"
#include "doc_test_support.h"
#include "frame.h"
#include "log_file.h"
#include "snapshot_file.h"
#include "vorn_doc/doc.h"
#include "vorn_doc/persist.h"

namespace vorn_ui::persist {
namespace {

namespace fs = std::filesystem;
using doc::ObjId;
using doc::ObjKind;
using doc::testing::dump;

// A fresh folder for one test.
class TempFolder : public doc::testing::TempFolder {
public:
    // Gives each test in this file its own new folder through the shared helper.
    TempFolder()
        : doc::testing::TempFolder("doc-compaction")
    { }
};

// A workspace session with its own snapshot thresholds, collecting warnings.
struct Session {
    // Stays null if open failed; the constructor reports that failure as a test failure.
    std::unique_ptr<PersistentDocument> store;
    // Held by a shared pointer because the warning callback captures a copy of it. The vector
    // therefore stays valid for as long as the store keeps the callback.
    std::shared_ptr<std::vector<std::string>> warnings = std::make_shared<std::vector<std::string>>();

    // Both thresholds default to 2^40 bytes, far more than any test writes, so a session writes
    // snapshots only when a test lowers them. A test passes 0 for the at-exit threshold to get a
    // snapshot on close.
    explicit Session(const fs::path& folder, std::uint64_t after_bytes = std::uint64_t {1} << 40,
        std::uint64_t at_exit_after_bytes = std::uint64_t {1} << 40)
    {
        OpenOptions options;
        options.on_warning = [sink = warnings](std::string_view message) { sink->emplace_back(message); };
        options.snapshot_after_bytes = after_bytes;
        options.snapshot_at_exit_after_bytes = at_exit_after_bytes;
        auto opened = open(folder, std::move(options));
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (opened) {
            store = std::move(*opened);
        }
    }
    doc::Document& doc() { return store->document(); }

    // Commits once per key, so each key becomes its own change. The flush at the end comes before
    // the tests refresh other sessions or inspect the folder.
    void put_keys(const std::string& prefix, int count)
    {
        for (int i = 0; i < count; ++i) {
            const std::string key = prefix + std::to_string(i);
            EXPECT_TRUE(doc().put(ObjId::root(), key, key + " value"));
            store->commit();
        }
        EXPECT_TRUE(store->flush());
    }
};

// Collects only the names that parse as snapshots, so logs and temporary files are left out. It
// sorts them by generation, so front is the oldest and back the newest.
std::vector<std::string> snapshots_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (detail::parse_snapshot_name(entry.path().filename().string())) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return detail::parse_snapshot_name(a)->generation < detail::parse_snapshot_name(b)->generation;
    });
    return names;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The dump of the document a fresh open of `folder` holds, with the warnings it gave.
std::string reopened_dump(const fs::path& folder, std::vector<std::string>* warnings = nullptr)
{
    // Uses the default thresholds, so reopening the folder for a check does not add a snapshot of
    // its own.
    Session session(folder);
    if (warnings != nullptr) {
        *warnings = *session.warnings;
    }
    return dump(session.doc());
}

TEST(DocCompaction, SnapshotNamesAndOffsetRecordsAreReadStrictly)
{
    const doc::ActorId actor = doc::testing::actor_of(0xab);
    const std::string hex = actor.to_hex();
    struct Case {
        std::string name;
        bool snapshot;
        std::uint64_t generation;
    };
    // Accepted names are the actor's hex, a generation written in decimal without leading zeros
    // from 1 up to the uint64 maximum, and the .snap suffix. Zero, empty, non-digit and
    // overflowing generations, an uppercase actor, and temporary names are all refused.
    const Case cases[] = {
        {detail::snapshot_file_name(actor, 7), true, 7},
        {hex + ".18446744073709551615.snap", true, 18446744073709551615u},
        {hex + ".0.snap", false, 0},
        {hex + ".07.snap", false, 0},
        {hex + "..snap", false, 0},
        {hex + ".1x.snap", false, 0},
        {hex + ".18446744073709551616.snap", false, 0},
        {"ABABABABABABABABABABABABABABABAB.1.snap", false, 0},
        {hex + ".1.snap.tmp", false, 0},
        {"." + hex + ".1.snap.tmp", false, 0},
        {hex + ".log", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = detail::parse_snapshot_name(c.name);
        ASSERT_EQ(parsed.has_value(), c.snapshot);
        if (parsed) {
            EXPECT_EQ(parsed->actor, actor);
            EXPECT_EQ(parsed->generation, c.generation);
        }
    }

    // The 2^40 offset needs a wide encoding, so the round trip covers large values as well as
    // small ones.
    const std::map<doc::ActorId, std::uint64_t> offsets {
        {doc::testing::actor_of(1), 28}, {doc::testing::actor_of(2), std::uint64_t {1} << 40}};
    const std::string body = detail::encode_log_offsets(offsets);
    const auto decoded = detail::decode_log_offsets(body);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, offsets);
    // Empty input, a three-byte cut, one byte short, one trailing byte, and four 0xff bytes must
    // each be refused.
    for (const std::string& bad : {std::string(), body.substr(0, 3), body.substr(0, body.size() - 1),
             body + "x", std::string("\xff\xff\xff\xff", 4)}) {
        SCOPED_TRACE(bad.size());
        EXPECT_FALSE(detail::decode_log_offsets(bad));
    }
}

TEST(DocCompaction, ASnapshotIsWrittenByLogSizeAndOpeningReadsOnlyWhatFollowsIt)
{
    TempFolder folder;
    fs::path first_log;
    std::string expected;
    {
        // A 600-byte threshold: thirty single-key commits grow the log past it, so at least one
        // snapshot is written during the session.
        Session writer(folder.path(), 600);
        writer.put_keys("early", 30);
        first_log = writer.store->log_path();
        ASSERT_FALSE(snapshots_in(folder.path()).empty()) << "the log grew past the threshold";
    }
    // Nothing was committed since the last snapshot beyond the threshold, and at-exit snapshots need
    // more: a later session adds records that only the log holds.
    {
        Session later(folder.path());
        later.put_keys("late", 3);
        expected = dump(later.doc());
    }
    // Records the snapshot covers are not read again: damage there goes unnoticed and loses nothing.
    std::string bytes = read_file(first_log);
    // The offset lands inside the first record's payload: past the log header, past the record
    // header, then two bytes further. The snapshot covers that record.
    bytes[detail::log_header_size + doc::detail::record_header_size + 2] ^= 0x40;
    write_file(first_log, bytes);

    std::vector<std::string> warnings;
    EXPECT_EQ(reopened_dump(folder.path(), &warnings), expected);
    // The list must be empty, because any warning would mean the covered part of the log was read.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_NE(expected.find("late2"), std::string::npos);
    EXPECT_NE(expected.find("early29"), std::string::npos);
}

TEST(DocCompaction, ACleanExitWritesASnapshotAndEachProcessKeepsItsTwoNewest)
{
    TempFolder folder;
    std::string expected;
    std::string actor_hex;
    {
        // A 300-byte size threshold and an at-exit threshold of 0. Forty keys pass the size
        // threshold and closing adds an exit snapshot, yet only the two newest remain.
        Session writer(folder.path(), 300, 0);
        writer.put_keys("key", 40);
        // The log's file stem is the actor's hex, the same prefix its snapshot names begin with.
        actor_hex = writer.store->log_path().stem().string();
        expected = dump(writer.doc());
    }
    const std::vector<std::string> snapshots = snapshots_in(folder.path());
    ASSERT_EQ(snapshots.size(), 2u);
    const auto newest = detail::parse_snapshot_name(snapshots.back());
    EXPECT_EQ(newest->actor.to_hex(), actor_hex);
    // The two kept snapshots have consecutive generations.
    EXPECT_EQ(detail::parse_snapshot_name(snapshots.front())->generation + 1, newest->generation);

    // The exit snapshot covers the whole log: with the log gone, the snapshot alone holds everything.
    const std::string log = read_file(folder.path() / (actor_hex + ".log"));
    // The log is removed only for this check and then written back, so the later sessions see the
    // complete folder.
    fs::remove(folder.path() / (actor_hex + ".log"));
    EXPECT_EQ(reopened_dump(folder.path()), expected);
    write_file(folder.path() / (actor_hex + ".log"), log);

    // A later process's two newest snapshots replace those of the process that left before them;
    // a live process's snapshots stay.
    const std::string other_hex = doc::testing::actor_of(0x5a).to_hex();
    // A copy of the newest snapshot with byte 8 set to 9, the same change the "a newer format"
    // damage below makes. It is saved under another actor's name.
    std::string newer = read_file(folder.path() / snapshots.back());
    ASSERT_GT(newer.size(), 12u);
    newer[8] = 9;
    // This session stays open while the later one runs; its own snapshots must survive the
    // cleanup.
    Session live(folder.path(), 300);
    live.put_keys("live", 40);
    const std::string live_hex = live.store->log_path().stem().string();
    // Of a process that is gone too: a damaged snapshot goes, one of a newer program stays.
    write_file(folder.path() / (other_hex + ".1.snap"), std::string("VORNSNP1\x01\0\0\0damaged", 19));
    write_file(folder.path() / (other_hex + ".2.snap"), newer);
    {
        // After this later session has written its own snapshots and closed, none of the first
        // writer's snapshots may remain.
        Session later(folder.path(), 300, 0);
        later.put_keys("later", 40);
    }
    bool live_kept = false;
    for (const std::string& name : snapshots_in(folder.path())) {
        EXPECT_FALSE(name.starts_with(actor_hex)) << name;
        live_kept = live_kept || name.starts_with(live_hex);
    }
    EXPECT_TRUE(live_kept);
    EXPECT_FALSE(fs::exists(folder.path() / (other_hex + ".1.snap")));
    EXPECT_TRUE(fs::exists(folder.path() / (other_hex + ".2.snap")));
    // Refreshing picks up the later session's keys before the dump becomes the expected value.
    // Closing the live session then lets the reopen read the folder as every process left it.
    live.store->refresh();
    expected = dump(live.doc());
    live.store.reset();
    std::vector<std::string> warnings;
    EXPECT_EQ(reopened_dump(folder.path(), &warnings), expected);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// Breaks a snapshot file the way a disk or an older or newer program might.
struct Damage {
    const char* what;
    // Rewrites the file at the path in place; the test then reads it back through a fresh open.
    void (*apply)(const fs::path&);
};

const Damage damages[] = {
    {"a flipped bit",
        [](const fs::path& path) {
            std::string bytes = read_file(path);
            bytes[bytes.size() / 2] ^= 0x08;
            write_file(path, bytes);
        }},
    {"cut short",
        [](const fs::path& path) {
            const std::string bytes = read_file(path);
            write_file(path, bytes.substr(0, bytes.size() - 5));
        }},
    {"a newer format",
        [](const fs::path& path) {
            std::string bytes = read_file(path);
            bytes[8] = 9;
            write_file(path, bytes);
        }},
    {"empty", [](const fs::path& path) { write_file(path, ""); }},
};

TEST(DocCompaction, ADamagedSnapshotIsSkippedWithOneWarningForAnOlderOneOrTheLogs)
{
    // Each kind of damage is applied either to the newest snapshot alone or to both snapshots.
    for (const Damage& damage : damages) {
        for (const bool both : {false, true}) {
            SCOPED_TRACE(std::string(damage.what) + (both ? ", both snapshots" : ", the newest"));
            TempFolder folder;
            std::string expected;
            {
                Session writer(folder.path(), 300, 0);
                writer.put_keys("key", 40);
                expected = dump(writer.doc());
            }
            const std::vector<std::string> snapshots = snapshots_in(folder.path());
            ASSERT_EQ(snapshots.size(), 2u);
            damage.apply(folder.path() / snapshots.back());
            if (both) {
                damage.apply(folder.path() / snapshots.front());
            }
            std::vector<std::string> warnings;
            EXPECT_EQ(reopened_dump(folder.path(), &warnings), expected);
            // Exactly one warning, even when both snapshots fail. It names the damaged newest
            // snapshot and says what was loaded instead: the older snapshot, or the logs when both
            // are damaged.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings.front().find(snapshots.back()), std::string::npos) << warnings.front();
            const std::string source
                = both ? "loaded from the logs" : "loaded from the snapshot " + snapshots.front();
            EXPECT_NE(warnings.front().find(source), std::string::npos) << warnings.front();
        }
    }
}

TEST(DocCompaction, APeersRecordsAfterTheSnapshotAreNeverLost)
{
    TempFolder folder;
    std::string expected;
    {
        // The compacting session snapshots at 200 bytes and on exit. The peer uses the defaults
        // and writes no snapshots.
        Session compacting(folder.path(), 200, 0);
        Session peer(folder.path());
        peer.put_keys("before", 10);
        // Reads the peer's "before" keys, so the snapshot taken during its own writes records an
        // offset partway into the peer's log.
        compacting.store->refresh();
        compacting.put_keys("own", 10);
        ASSERT_FALSE(snapshots_in(folder.path()).empty());
        // Appended after the snapshot took the peer's log offset, and never read by the compacting
        // process before it leaves with a snapshot at exit.
        peer.put_keys("after", 10);
        // Closing writes the exit snapshot while the peer's "after" records are still unread by
        // this session. A reopen must replay them from the peer's log past the recorded offset.
        compacting.store.reset();
        peer.store->refresh();
        expected = dump(peer.doc());
    }
    EXPECT_NE(expected.find("after9"), std::string::npos);
    EXPECT_NE(expected.find("own9"), std::string::npos);
    EXPECT_EQ(reopened_dump(folder.path()), expected);
}

TEST(DocCompaction, ASnapshotWriteStoppedAtAnyStepReopensWithEveryCommittedRecord)
{
    TempFolder source;
    std::string expected;
    {
        // Size snapshots are effectively off and the at-exit threshold is 0, so closing leaves
        // exactly one snapshot. Its bytes are reused below.
        Session writer(source.path(), std::uint64_t {1} << 40, 0);
        writer.put_keys("key", 20);
        expected = dump(writer.doc());
    }
    const std::vector<std::string> snapshots = snapshots_in(source.path());
    ASSERT_EQ(snapshots.size(), 1u);
    const std::string bytes = read_file(source.path() / snapshots.front());

    for (int steps = 0; steps <= 5; ++steps) {
        SCOPED_TRACE(steps);
        TempFolder folder;
        fs::copy(source.path(), folder.path(), fs::copy_options::recursive);
        // Removes the finished snapshot, so the copy holds only the logs and whatever the stopped
        // write leaves behind.
        fs::remove(folder.path() / snapshots.front());
        const auto written = detail::write_snapshot_file(
            folder.path(), snapshots.front(), bytes, detail::SnapshotWriteStop {steps});
        // Only a write allowed all five steps reports success. From step four on the final name
        // already exists, yet the write still counts as unfinished.
        EXPECT_EQ(written.has_value(), steps == 5);
        std::vector<std::string> warnings;
        // Wherever the write stopped, the reopen must give the same content with no warnings,
        // whether it starts from the snapshot or from the logs.
        EXPECT_EQ(reopened_dump(folder.path(), &warnings), expected);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        // Once renamed, the snapshot is the one a reopening starts from.
        EXPECT_EQ(fs::exists(folder.path() / snapshots.front()), steps >= 4);
    }
}

TEST(DocCompaction, ThreeActorsCompactingAtRandomPointsConverge)
{
    // For each seed, three sessions take 300 random steps over one folder: text splices, key puts,
    // clean restarts and flushes.
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        TempFolder folder;
        std::mt19937 random(seed);
        const auto pick
            = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
        const auto open_actor = [&] {
            // Size threshold from 100 to 999 bytes; at-exit threshold 0 half the time, otherwise
            // 2^30.
            return std::make_unique<Session>(folder.path(), 100 + pick(900), pick(2) == 0 ? 0 : 1u << 30);
        };
        std::vector<std::unique_ptr<Session>> actors;
        for (int i = 0; i < 3; ++i) {
            actors.push_back(open_actor());
        }
        {
            Session& first = *actors.front();
            ASSERT_TRUE(first.doc().put_object(ObjId::root(), "notes", ObjKind::Text));
            first.store->commit();
            ASSERT_TRUE(first.store->flush());
        }
        for (int step = 0; step < 300; ++step) {
            auto& actor = actors[static_cast<std::size_t>(pick(3))];
            // Refreshes first, so each edit builds on whatever the other sessions have made
            // readable.
            actor->store->refresh();
            doc::Document& doc = actor->doc();
            const int action = pick(10);
            const auto notes = doc.get(ObjId::root(), "notes");
            // Half the actions splice the shared text. If "notes" is not yet visible to this
            // session, the action falls through to a key put, since action < 5 also satisfies the
            // next branch.
            if (action < 5 && notes && notes->object()) {
                const ObjId text = notes->object()->id;
                const std::size_t length = doc.length(text);
                // A random start inside the text and up to three code points removed, capped at
                // what follows the start. The insert is one to five copies of a random lowercase
                // letter.
                const std::size_t at
                    = length == 0 ? 0 : static_cast<std::size_t>(pick(static_cast<int>(length)));
                const std::size_t removed
                    = std::min<std::size_t>(length - at, static_cast<std::size_t>(pick(4)));
                EXPECT_TRUE(doc.splice_text(text, at, removed,
                    std::string(static_cast<std::size_t>(1 + pick(5)), static_cast<char>('a' + pick(26)))));
                actor->store->commit();
            } else if (action < 8) {
                // Only twenty distinct keys, so sessions overwrite each other's keys and
                // conflicting puts must settle the same way everywhere.
                EXPECT_TRUE(doc.put(ObjId::root(), "k" + std::to_string(pick(20)), std::to_string(step)));
                actor->store->commit();
            } else if (action == 8) {
                // A clean exit (perhaps with a snapshot) and a new process that starts from one.
                actor.reset();
                // The replacement opens from the folder with new random thresholds, as a restarted
                // process would.
                actor = open_actor();
            } else {
                EXPECT_TRUE(actor->store->flush());
            }
        }
        // Every session flushes before any session refreshes, so each refresh sees the records of
        // all the others.
        for (auto& actor : actors) {
            EXPECT_TRUE(actor->store->flush());
        }
        for (auto& actor : actors) {
            actor->store->refresh();
        }
        const std::string merged = dump(actors.front()->doc());
        for (auto& actor : actors) {
            EXPECT_EQ(dump(actor->doc()), merged);
            EXPECT_TRUE(actor->warnings->empty()) << actor->warnings->front();
        }
        actors.clear();
        // With every session closed, the folder alone must reopen to the merged content, and at
        // least one snapshot must exist by then.
        EXPECT_EQ(reopened_dump(folder.path()), merged);
        EXPECT_FALSE(snapshots_in(folder.path()).empty());
    }
}

TEST(DocLogRemoval, AGoneProcesssLogGoesOnceEverySnapshotCoversItAndTheFolderReopensTheSame)
{
    TempFolder folder;
    fs::path first_log;
    {
        Session first(folder.path(), 300, 0);
        first.put_keys("first", 40);
        first_log = first.store->log_path();
    }
    ASSERT_TRUE(fs::exists(first_log));
    std::string expected;
    {
        // Opening replays nothing past the first process's exit snapshot, writes its own and drops the
        // first log, which both snapshots now cover.
        Session second(folder.path(), 300, 0);
        // The flush alone is enough: the first log is gone before this session writes any key.
        ASSERT_TRUE(second.store->flush());
        EXPECT_FALSE(fs::exists(first_log));
        second.put_keys("second", 5);
        expected = dump(second.doc());
        EXPECT_TRUE(second.warnings->empty()) << second.warnings->front();
    }
    std::vector<std::string> warnings;
    EXPECT_EQ(reopened_dump(folder.path(), &warnings), expected);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_NE(expected.find("first39"), std::string::npos);
}

TEST(DocLogRemoval, ALivePeersLateRecordIsNeverLostWhicheverComesFirst)
{
    // Runs both orders of a live peer's late append and another process removing the gone log; the
    // late records must survive either way.
    for (const bool append_first : {true, false}) {
        SCOPED_TRACE(append_first ? "the peer appends, then the log is dropped"
                                  : "the log is dropped, then the peer appends");
        TempFolder folder;
        fs::path gone_log;
        std::string expected;
        {
            Session peer(folder.path(), 200, 0);
            {
                // Writes no size snapshot because of the 2^30 threshold, and snapshots on exit.
                Session gone(folder.path(), 1u << 30, 0);
                gone.put_keys("gone", 20);
                gone_log = gone.store->log_path();
            }
            peer.store->refresh();
            peer.put_keys("peer", 10); // its snapshots now cover the gone log
            ASSERT_TRUE(peer.store->flush());
            // A new compacting session joins. After its flush the gone log is removed, while the
            // live peer's own log stays.
            Session compacting(folder.path(), 200, 0);
            if (append_first) {
                peer.put_keys("late", 3);
            }
            compacting.put_keys("own", 10);
            ASSERT_TRUE(compacting.store->flush());
            EXPECT_FALSE(fs::exists(gone_log));
            EXPECT_TRUE(fs::exists(peer.store->log_path()));
            if (!append_first) {
                peer.put_keys("late", 3);
            }
            compacting.store->refresh();
            peer.store->refresh();
            EXPECT_EQ(dump(compacting.doc()), dump(peer.doc()));
            expected = dump(peer.doc());
            compacting.store.reset();
            EXPECT_TRUE(peer.warnings->empty()) << peer.warnings->front();
        }
        EXPECT_NE(expected.find("late2"), std::string::npos);
        EXPECT_NE(expected.find("gone19"), std::string::npos);
        std::vector<std::string> warnings;
        EXPECT_EQ(reopened_dump(folder.path(), &warnings), expected);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
}

TEST(DocLogRemoval, ALogStaysUntilEveryLivePeerHasReadItAndAReadingPeerLosesNothing)
{
    TempFolder folder;
    Session slow(folder.path(), 1u << 30, 0); // no snapshot yet: what it read is unknown
    fs::path gone_log;
    {
        Session gone(folder.path(), 1u << 30, 0);
        gone.put_keys("gone", 20);
        gone_log = gone.store->log_path();
    }
    {
        Session compacting(folder.path(), 200, 0);
        compacting.put_keys("own", 10);
        ASSERT_TRUE(compacting.store->flush());
        EXPECT_TRUE(fs::exists(gone_log)) << "removed while a live peer had not read it";
    }
    // The slow peer starts reading the log, and holds it open while another process drops it.
    const detail::RegularFile held = detail::open_regular_file(gone_log);
    ASSERT_TRUE(held.fd);
    slow.store->refresh();
    EXPECT_NE(dump(slow.doc()).find("gone19"), std::string::npos);
    slow.store.reset();
    {
        // The slow peer comes back as a session that snapshots by size. After its flush the gone
        // log is removed.
        Session slow_again(folder.path(), 200, 0);
        slow_again.put_keys("again", 10);
        ASSERT_TRUE(slow_again.store->flush());
        EXPECT_FALSE(fs::exists(gone_log));
        slow_again.store->refresh();
        EXPECT_TRUE(slow_again.warnings->empty()) << slow_again.warnings->front();
    }
    const std::string reopened = reopened_dump(folder.path());
    for (const char* key : {"gone19", "own9", "again9"}) {
        EXPECT_NE(reopened.find(key), std::string::npos) << key;
    }
}

TEST(DocLogRemoval, ARemovalStoppedAtAnyStepReopensWithEveryCommittedRecord)
{
    // Retries with a growing step budget until one run removes the log. Every stopped run must
    // reopen with all records and no warnings.
    for (int steps = 0;; ++steps) {
        SCOPED_TRACE("stopped after " + std::to_string(steps) + " steps");
        TempFolder folder;
        fs::path gone_log;
        std::string expected;
        {
            // Two snapshots of which only the exit one covers the log to its end.
            Session gone(folder.path(), 300, 0);
            gone.put_keys("gone", 40);
            gone_log = gone.store->log_path();
            expected = dump(gone.doc());
        }
        ASSERT_EQ(snapshots_in(folder.path()).size(), 2u);
        // A second snapshot covering it, as a process that read it would write.
        const doc::ActorId reader = doc::testing::actor_of(0x77);
        const std::uint64_t end = fs::file_size(gone_log);
        // Loads the newest snapshot as the reader actor would, to build a second snapshot that
        // records the gone log's full size as its read offset.
        auto loaded = detail::load_newest_snapshot(folder.path(), reader);
        ASSERT_TRUE(loaded.loaded);
        const auto gone_actor = *detail::actor_of_log_name(gone_log.filename().string());
        // The offsets extra marks the gone log as read to its end, so the reader's snapshot covers
        // it as well.
        const doc::SnapshotExtra offsets {
            detail::log_offsets_kind, detail::encode_log_offsets({{gone_actor, end}})};
        ASSERT_TRUE(detail::write_snapshot_file(folder.path(), detail::snapshot_file_name(reader, 1),
            loaded.loaded->document.snapshot(std::span(&offsets, 1))));

        const detail::LogRemoval removal
            = detail::remove_covered_logs(folder.path(), reader, {{gone_actor, end}}, steps);
        std::vector<std::string> warnings;
        EXPECT_EQ(reopened_dump(folder.path(), &warnings), expected);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        if (!removal.removed_logs.empty()) {
            EXPECT_FALSE(fs::exists(gone_log));
            // The removal may drop at most one snapshot together with the log.
            EXPECT_LE(removal.removed_snapshots.size(), 1u);
            break;
        }
        // Past ten steps the removal counts as never finishing.
        ASSERT_LT(steps, 10) << "the log is never removed";
    }
}

TEST(DocLogRemoval, AnUnreadableSnapshotKeepsEveryLog)
{
    TempFolder folder;
    fs::path first_log;
    {
        Session first(folder.path(), 300, 0);
        first.put_keys("first", 40);
        first_log = first.store->log_path();
    }
    const std::vector<std::string> snapshots = snapshots_in(folder.path());
    ASSERT_FALSE(snapshots.empty());
    // The newest snapshot is made unreadable, so what it covers is unknown. The second session
    // must therefore keep the first log even after its own flush.
    write_file(folder.path() / snapshots.back(), "VORNSNP1 damaged");
    {
        Session second(folder.path(), 300, 0);
        second.put_keys("second", 20);
        ASSERT_TRUE(second.store->flush());
        EXPECT_TRUE(fs::exists(first_log));
    }
    const std::string reopened = reopened_dump(folder.path());
    EXPECT_NE(reopened.find("first39"), std::string::npos);
    EXPECT_NE(reopened.find("second19"), std::string::npos);
}

} // namespace
} // namespace vorn_ui::persist
