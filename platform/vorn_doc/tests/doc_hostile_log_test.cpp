// Hostile or damaged workspace files: files that are not regular files named like logs and snapshots,
// logs full of false record headers, changes that insert a long list at its head, and changes too large
// for one record. None may stop, freeze or crash the program, and each costs work in proportion to its
// size.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "doc_test_support.h"
#include "frame.h"
#include "list_sequence.h"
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
    TempFolder()
        : doc::testing::TempFolder("doc-hostile")
    { }
};

// Ends the test program with a message when the guarded scope does not finish in time: a hang would
// otherwise stall the whole run instead of failing.
class HangWatchdog {
public:
    explicit HangWatchdog(const char* what)
        : m_thread([this, what] {
            for (int tick = 0; tick < 600; ++tick) {
                if (m_done.load()) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::fprintf(stderr, "hang: %s did not finish within a minute\n", what);
            std::_Exit(1);
        })
    { }
    ~HangWatchdog()
    {
        m_done = true;
        m_thread.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::atomic<bool> m_done {false};
    std::thread m_thread;
};

struct Planted {
    const char* what;
    // Puts the hostile entry into the folder under a name the workspace reads.
    void (*plant)(const fs::path& folder, const std::string& actor_hex);
    // The warning that names it ("" when it is not reported, only left alone).
    const char* warning;
};

const Planted planted[] = {
    {"a FIFO named like a log",
        [](const fs::path& folder, const std::string& hex) {
            ASSERT_EQ(::mkfifo((folder / (hex + ".log")).c_str(), 0600), 0);
        },
        "it is a FIFO, not a file"},
    {"a FIFO named like a snapshot",
        [](const fs::path& folder, const std::string& hex) {
            ASSERT_EQ(::mkfifo((folder / (hex + ".1.snap")).c_str(), 0600), 0);
        },
        "it is a FIFO, not a file"},
    {"a symbolic link named like a log",
        [](const fs::path& folder, const std::string& hex) {
            fs::create_symlink("/dev/zero", folder / (hex + ".log"));
        },
        "it is a symbolic link"},
    {"a folder named like a log",
        [](const fs::path& folder, const std::string& hex) { fs::create_directory(folder / (hex + ".log")); },
        "it is a folder, not a file"},
    {"a FIFO as the compaction lock",
        [](const fs::path& folder, const std::string&) {
            fs::remove(folder / ".compaction.lock");
            ASSERT_EQ(::mkfifo((folder / ".compaction.lock").c_str(), 0600), 0);
        },
        ""},
};

TEST(DocHostileFiles, AFileThatIsNotARegularFileIsSkippedWithOneWarningAndNeverBlocks)
{
    for (const Planted& entry : planted) {
        SCOPED_TRACE(entry.what);
        TempFolder folder;
        std::string expected;
        {
            auto writer = open(folder.path());
            ASSERT_TRUE(writer);
            ASSERT_TRUE((*writer)->document().put(ObjId::root(), "kept", "yes"));
            (*writer)->commit();
            expected = dump((*writer)->document());
        }
        entry.plant(folder.path(), doc::testing::actor_of(0x5A).to_hex());

        HangWatchdog watchdog(entry.what);
        std::vector<std::string> warnings;
        OpenOptions options;
        options.on_warning = [&warnings](std::string_view message) { warnings.emplace_back(message); };
        auto reader = open(folder.path(), std::move(options));
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(dump((*reader)->document()), expected);
        (*reader)->refresh();
        (*reader)->refresh();
        if (entry.warning[0] == '\0') {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings.front().find(entry.warning), std::string::npos) << warnings.front();
        }
    }
}

// Framing helpers for hand-made logs.
std::string false_header(std::uint32_t length)
{
    std::string out;
    doc::detail::append_u32(out, doc::detail::record_magic);
    doc::detail::append_u32(out, length);
    doc::detail::append_u32(out, 0xDEADBEEF);
    return out;
}

std::string record_of(const std::string& payload)
{
    std::string out;
    doc::detail::append_record(out, payload);
    return out;
}

struct DamagedLog {
    const char* what;
    std::string bytes;
    // Payloads of the intact records the scan must find, in order.
    std::vector<std::string> records;
};

std::vector<DamagedLog> damaged_logs()
{
    constexpr std::size_t mebibyte = std::size_t {1} << 20;
    std::vector<DamagedLog> logs;
    {
        // Every 12 bytes a header whose claimed payload runs to the end of the log.
        DamagedLog log {"false headers claiming the rest of the log", {}, {"the real one"}};
        while (log.bytes.size() < mebibyte) {
            log.bytes += false_header(static_cast<std::uint32_t>(mebibyte - log.bytes.size()));
        }
        log.bytes += record_of("the real one");
        logs.push_back(std::move(log));
    }
    {
        // False headers between real records, some of them long enough to be checked by checkpoints.
        DamagedLog log {"false headers between real records", {}, {}};
        const std::string long_payload(5000, 'p');
        while (log.bytes.size() < mebibyte) {
            log.bytes += false_header(static_cast<std::uint32_t>(mebibyte));
            log.bytes += "xx";
            const std::string payload = log.records.size() % 2 == 0
                ? long_payload + std::to_string(log.records.size())
                : "short " + std::to_string(log.records.size());
            log.bytes += record_of(payload);
            log.records.push_back(payload);
        }
        logs.push_back(std::move(log));
    }
    {
        // A long record with one flipped bit among good ones: refused, its neighbours kept.
        DamagedLog log {"a long record with a flipped bit", {}, {"before", "after"}};
        log.bytes = record_of("before");
        std::string broken = record_of(std::string(100000, 'b'));
        broken[50000] ^= 0x01;
        log.bytes += broken + record_of("after");
        logs.push_back(std::move(log));
    }
    {
        // A header claiming more than any record may hold, with the bytes there.
        DamagedLog log {"a record longer than the limit", {}, {"after"}};
        std::string payload(doc::detail::max_record_payload + 1, 'z');
        std::string length;
        doc::detail::append_u32(length, static_cast<std::uint32_t>(payload.size()));
        doc::detail::append_u32(log.bytes, doc::detail::record_magic);
        log.bytes += length;
        doc::detail::append_u32(log.bytes, doc::detail::crc32_of(payload, doc::detail::crc32_of(length)));
        log.bytes += payload + record_of("after");
        logs.push_back(std::move(log));
    }
    return logs;
}

TEST(DocHostileFiles, ADamagedLogIsResynchronisedInLinearWork)
{
    for (const DamagedLog& log : damaged_logs()) {
        SCOPED_TRACE(log.what);
        const doc::detail::ScanResult scan = doc::detail::scan_records(log.bytes);
        ASSERT_EQ(scan.payloads.size(), log.records.size());
        for (std::size_t i = 0; i < log.records.size(); ++i) {
            EXPECT_EQ(scan.payloads[i], log.records[i]) << i;
        }
        EXPECT_FALSE(scan.damaged.empty());
        EXPECT_EQ(scan.tail, 0u);
        // Each byte is looked at a bounded number of times, whatever the false headers claim.
        EXPECT_LE(scan.examined, 16 * log.bytes.size());
    }
}

TEST(DocHostileFiles, AChangeInsertingALongListAtItsHeadMovesFewElements)
{
    constexpr std::size_t count = 200000;
    doc::ListSequence list;
    for (std::size_t i = 1; i <= count; ++i) {
        ASSERT_TRUE(list.insert_after(doc::OpId {},
            doc::ListElem {
                doc::OpId {i, doc::testing::actor_of(1)}, doc::Value(doc::Scalar(std::uint64_t {i})), true}));
    }
    EXPECT_EQ(list.visible(), count);
    EXPECT_LE(list.moved(), 2 * doc::ListSequence::max_chunk * count);
    // The newest insert at the head comes first.
    EXPECT_EQ(list.visible_at(0)->id.counter, count);
    EXPECT_EQ(list.visible_at(count - 1)->id.counter, 1u);

    // The same edit as one change, made here and merged elsewhere, gives the same list.
    doc::Document author(doc::testing::actor_of(2));
    const ObjId items = *author.put_object(ObjId::root(), "items", ObjKind::List);
    for (std::size_t i = 0; i < 20000; ++i) {
        ASSERT_TRUE(author.insert(items, 0, std::uint64_t {i}));
        if (i % 7 == 3) {
            ASSERT_TRUE(author.remove(items, 1));
        }
    }
    author.commit();
    doc::Document reader(doc::testing::actor_of(3));
    doc::testing::sync(author, reader);
    EXPECT_EQ(dump(reader), dump(author));
}

TEST(DocHostileFiles, NoChangeOutgrowsALogRecord)
{
    doc::Document document(doc::testing::actor_of(4));
    std::vector<std::size_t> sizes;
    document.set_commit_listener(
        [&sizes](const doc::Change& change) { sizes.push_back(doc::encode_change(change).size()); });
    const ObjId text = *document.put_object(ObjId::root(), "text", ObjKind::Text);

    // A paste longer than one operation may carry is split into operations, in one change.
    const std::string paste(doc::Document::max_text_op_bytes * 5 / 2, 'a');
    ASSERT_TRUE(document.splice_text(text, 0, 0, paste));
    document.commit();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(document.text(text), paste);

    // Deleting enough of it in one transaction that its removals outgrow one change commits it in parts.
    sizes.clear();
    const std::size_t removed = doc::Document::max_change_bytes / 48;
    ASSERT_TRUE(document.splice_text(text, 1, removed, ""));
    document.commit();
    EXPECT_GE(sizes.size(), 2u);
    for (const std::size_t size : sizes) {
        EXPECT_LE(size, doc::Document::max_change_bytes);
    }
    EXPECT_EQ(document.text(text), paste.substr(removed));

    // A value that one record cannot hold is refused, and nothing changes.
    const std::string huge(doc::Document::max_value_bytes + 1, 'v');
    const auto refused = document.put(ObjId::root(), "huge", huge);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("too long"), std::string::npos) << refused.error();
    EXPECT_FALSE(document.get(ObjId::root(), "huge"));
    EXPECT_FALSE(document.insert(*document.put_object(ObjId::root(), "list", ObjKind::List), 0, huge));
    document.commit();

    // The parts replay into the same document.
    doc::Document reader(doc::testing::actor_of(5));
    doc::testing::sync(document, reader);
    EXPECT_EQ(dump(reader), dump(document));
}

} // namespace
} // namespace vorn_ui::persist
