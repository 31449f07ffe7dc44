// A document rebuilt from its snapshot holds the same content and the same knowledge of what was
// merged: it goes on merging with the documents it came from, refuses damaged bytes with a reason,
// and its size follows the live document rather than the history.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "doc_test_support.h"
#include "vorn_doc/doc.h"

namespace vorn_ui::doc {
namespace {

using testing::actor_of;
using testing::dump;
using testing::sync;

// A document of several actors' work: nested maps, a list with a removed element, a text edited by
// two actors concurrently with deletions on both sides.
struct Workspace {
    // first builds the whole workspace and second receives it by sync before editing, so the later
    // text edits on the two are concurrent with each other.
    Document first {actor_of(1)};
    Document second {actor_of(2)};
    // Both ids stay root until the constructor assigns them; after the final syncs they name the
    // same objects in first, second and any snapshot of either.
    ObjId text = ObjId::root();
    ObjId list = ObjId::root();

    Workspace()
    {
        // Only object ids are dereferenced, which assumes put_object succeeded; the results of
        // plain puts and splices are discarded.
        const ObjId connections = *first.put_object(ObjId::root(), "connections", ObjKind::Map);
        static_cast<void>(first.put(connections, "port", 5432));
        static_cast<void>(first.put(connections, "tls", true));
        static_cast<void>(first.put(connections, "timeout", std::uint64_t {30}));
        static_cast<void>(first.put(connections, "name", "caf\xC3\xA9 db"));
        static_cast<void>(first.put(connections, "offset", -7));
        // Writing then deleting "gone" leaves a removed key in the history that no loaded document
        // may show.
        static_cast<void>(first.put(connections, "gone", "x"));
        static_cast<void>(first.delete_key(connections, "gone"));
        list = *first.put_object(ObjId::root(), "tabs", ObjKind::List);
        static_cast<void>(first.insert(list, 0, "one"));
        static_cast<void>(first.insert(list, 1, "two"));
        static_cast<void>(first.insert_object(list, 2, ObjKind::Map));
        // Removing index 1 drops "two", leaving "one" and the nested map, plus one deleted element
        // that memory_use counts.
        static_cast<void>(first.remove(list, 1));
        text = *first.put_object(ObjId::root(), "sql", ObjKind::Text);
        static_cast<void>(first.splice_text(text, 0, 0, "SELECT * FROM tracks WHERE id = 1;"));
        first.commit();
        // Both actors start from this same text, so the splices below are concurrent edits of one
        // base.
        sync(first, second);
        // Index 7 is the "*" after "SELECT ", replaced by "name" in first only.
        static_cast<void>(first.splice_text(text, 7, 1, "name"));
        first.commit();
        // second does not yet see first's edit: it rewrites the first six characters and inserts a
        // space and one four-byte code point at position 20 of its own text.
        static_cast<void>(second.splice_text(text, 0, 6, "select"));
        static_cast<void>(second.splice_text(text, 20, 0, " \xF0\x9F\x98\x80"));
        second.commit();
        // Syncing both ways leaves first and second with every change and the same heads, the
        // baseline every test here compares against.
        sync(second, first);
        sync(first, second);
    }
};

TEST(DocSnapshot, ALoadedSnapshotHoldsTheSameContentAndKnowledge)
{
    Workspace w;
    const std::string bytes = w.first.snapshot();
    // The loaded document gets a third actor, so its own later edits carry ids distinct from both
    // authors'.
    auto loaded = Document::from_snapshot(bytes, actor_of(3));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(dump(*loaded), dump(w.first));
    EXPECT_EQ(loaded->heads(), w.first.heads());
    EXPECT_EQ(loaded->text(w.text), w.first.text(w.text));
    EXPECT_EQ(loaded->length(w.list), w.first.length(w.list));
    // Equal deleted counts mean the snapshot keeps the removed elements, not only the visible
    // content.
    EXPECT_EQ(loaded->memory_use().live_elements, w.first.memory_use().live_elements);
    EXPECT_EQ(loaded->memory_use().deleted_elements, w.first.memory_use().deleted_elements);
    // The snapshot carries state, not history: the loaded document lists no changes of its own.
    EXPECT_TRUE(loaded->changes().empty());
    // Everything the snapshot covers counts as applied.
    const ApplyReport again = loaded->apply_changes(w.first.changes());
    // Every change first ever made is reported as a duplicate, so the snapshot's heads stand for
    // all of their history.
    EXPECT_EQ(again.applied, 0u);
    EXPECT_EQ(again.duplicates, w.first.changes().size());
    EXPECT_EQ(dump(*loaded), dump(w.first));
}

TEST(DocSnapshot, MergingGoesOnAfterASnapshot)
{
    struct Case {
        const char* name;
        // Edits made after the snapshot was taken: by the loaded document, and by `second`.
        std::function<void(Document& loaded, const ObjId& text)> loaded_edit;
        std::function<void(Document& second, const ObjId& text)> second_edit;
    };
    const std::vector<Case> cases = {
        {"both type at one place",
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 3, 0, "abc")); },
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 3, 0, "XYZ")); }},
        {"one deletes what the other types after",
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 2, 10, "")); },
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 6, 0, "!")); }},
        {"both delete overlapping stretches",
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 0, 8, "")); },
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 4, 8, "-")); }},
        {"the loaded document only types",
            [](Document& doc, const ObjId& text) {
                // Appends at the end of whatever the loaded document holds, using its own length.
                EXPECT_TRUE(doc.splice_text(text, doc.length(text), 0, " LIMIT 5"));
            },
            [](Document&, const ObjId&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        // Dereferencing assumes the load succeeds, which the first test checks with the same
        // inputs.
        Document loaded = std::move(*Document::from_snapshot(w.first.snapshot(), actor_of(3)));
        c.loaded_edit(loaded, w.text);
        loaded.commit();
        c.second_edit(w.second, w.text);
        w.second.commit();
        // The loaded document hands on only what it made; it takes what the others made since.
        ASSERT_TRUE(sync(loaded, w.second).rejected.empty());
        // changes_since works against loaded's heads even though loaded lists no changes.
        ASSERT_TRUE(sync(w.second, loaded).rejected.empty());
        // first catches up last, so all three should hold the same changes and content.
        ASSERT_TRUE(sync(w.second, w.first).rejected.empty());
        // second's change builds on history the snapshot covers, and the loaded document must
        // count that history as present.
        EXPECT_EQ(loaded.missing_dependencies(), std::vector<ChangeRef> {});
        EXPECT_EQ(dump(loaded), dump(w.second));
        EXPECT_EQ(dump(w.first), dump(w.second));
        EXPECT_EQ(loaded.heads(), w.second.heads());
    }
}

// Actors that reload themselves from a snapshot at random points while editing one text concurrently
// end with the same document as one that merged every change. The hub stands for the workspace's
// logs: it holds every change, and the actors exchange changes only through it.
TEST(DocSnapshot, ActorsReloadingFromSnapshotsWhileEditingConverge)
{
    struct Case {
        const char* name;
        std::uint32_t seed;
        std::size_t rounds;
    };
    const std::vector<Case> cases = {
        {"short rounds", 7, 60},
        {"long rounds", 1234, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.seed);
        const auto pick = [&rng](std::size_t low, std::size_t high) {
            return std::uniform_int_distribution<std::size_t>(low, high)(rng);
        };
        // The hub uses actor 9 and seeds the text; each actor below starts as a copy of it.
        Document hub(actor_of(9));
        const ObjId text = *hub.put_object(ObjId::root(), "sql", ObjKind::Text);
        static_cast<void>(hub.splice_text(text, 0, 0, "SELECT 1;"));
        hub.commit();
        std::vector<Document> actors;
        for (std::uint8_t i = 1; i <= 3; ++i) {
            actors.emplace_back(actor_of(i));
            sync(hub, actors.back());
        }
        // Each round reloads at most once, so after 150 rounds this reaches at most 159 and never
        // wraps or reuses ids 1 to 3 or the hub's 9.
        std::uint8_t next_actor = 10;
        for (std::size_t round = 0; round < c.rounds; ++round) {
            const std::size_t a = pick(0, actors.size() - 1);
            Document& doc = actors[a];
            for (std::size_t edit = pick(1, 4); edit > 0; --edit) {
                const std::size_t length = doc.length(text);
                // pos may equal the length, and removed never runs past the end: with length 9 and
                // pos 9, removed is 0.
                const std::size_t pos = pick(0, length);
                const std::size_t removed = pick(0, std::min<std::size_t>(length - pos, 12));
                const std::string inserted(pick(0, 6), static_cast<char>('a' + pick(0, 25)));
                ASSERT_TRUE(doc.splice_text(text, pos, removed, inserted));
                doc.commit();
            }
            // One round in four reloads, one in four syncs both ways, and the other two only push,
            // so actors drift apart between exchanges.
            switch (pick(0, 3)) {
            case 0: {
                // Reload as a new process would: from a snapshot, under a fresh actor.
                auto loaded = Document::from_snapshot(doc.snapshot(), actor_of(next_actor++));
                ASSERT_TRUE(loaded) << loaded.error();
                ASSERT_EQ(dump(*loaded), dump(doc));
                // The current changes must reach the hub before the document is replaced: the
                // loaded one lists no changes, so anything unpushed would be lost.
                ASSERT_TRUE(sync(doc, hub).rejected.empty());
                // The old document and its actor id are dropped; later edits in this slot come
                // from the fresh actor.
                doc = std::move(*loaded);
                break;
            }
            case 1:
                ASSERT_TRUE(sync(doc, hub).rejected.empty());
                ASSERT_TRUE(sync(hub, doc).rejected.empty());
                break;
            default:
                ASSERT_TRUE(sync(doc, hub).rejected.empty());
                break;
            }
        }
        // Every actor pushes before any pulls, so each pull below brings all the others' changes.
        for (Document& doc : actors) {
            ASSERT_TRUE(sync(doc, hub).rejected.empty());
        }
        for (Document& doc : actors) {
            ASSERT_TRUE(sync(hub, doc).rejected.empty());
            // Empty missing dependencies show that changes arriving after a reload found
            // everything they build on in the snapshot.
            EXPECT_TRUE(doc.missing_dependencies().empty());
            EXPECT_EQ(doc.heads(), hub.heads());
            EXPECT_EQ(dump(doc), dump(hub));
        }
    }
}

TEST(DocSnapshot, ChangesWaitingForADependencyAreKept)
{
    Document author(actor_of(1));
    const ObjId text = *author.put_object(ObjId::root(), "sql", ObjKind::Text);
    static_cast<void>(author.splice_text(text, 0, 0, "abc"));
    author.commit();
    static_cast<void>(author.splice_text(text, 3, 0, "def"));
    author.commit();
    const std::vector<Change> all = author.changes();

    Document reader(actor_of(2));
    // The second change depends on the first, so it waits: the reader reports one missing
    // dependency.
    reader.apply_changes(std::vector<Change> {all[1]});
    ASSERT_EQ(reader.missing_dependencies().size(), 1u);
    // The reader's snapshot must keep the waiting change, not only the applied state.
    Document loaded = std::move(*Document::from_snapshot(reader.snapshot(), actor_of(3)));
    EXPECT_EQ(loaded.missing_dependencies(), reader.missing_dependencies());
    const ApplyReport report = loaded.apply_changes(std::vector<Change> {all[0]});
    // Two applied: the arriving first change and the kept change that was waiting on it.
    EXPECT_EQ(report.applied, 2u);
    EXPECT_EQ(loaded.text(text), "abcdef");
}

TEST(DocSnapshot, ItsSizeFollowsTheLiveDocument)
{
    Document doc(actor_of(1));
    const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
    // Each of 200 rounds replaces the whole text with 1000 new characters, so the live text stays
    // at 1000 while the history grows to about 200000 inserts plus as many removals.
    for (int round = 1; round <= 200; ++round) {
        std::string next;
        // The repeated ASCII line is cut to exactly 1000 bytes, which is also 1000 characters.
        while (next.size() < 1000) {
            next += "SELECT " + std::to_string(round) + " AS n;\n";
        }
        next.resize(1000);
        ASSERT_TRUE(doc.splice_text(text, 0, doc.length(text), next));
        doc.commit();
    }
    const std::string bytes = doc.snapshot();
    const MemoryUse use = doc.memory_use();
    // A few bytes per live character and per deleted run, against about seven per change operation
    // for the whole history.
    EXPECT_LE(bytes.size(), 2 * use.live_elements + 16 * use.deleted_runs + 1024);
    // save() writes the full history, which must be more than 20 times the snapshot.
    EXPECT_GT(doc.save().size(), 20 * bytes.size());
    auto loaded = Document::from_snapshot(bytes, actor_of(2));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->text(text), doc.text(text));
    // The loaded document keeps the removed runs in the same grouping as the original.
    EXPECT_EQ(loaded->memory_use().deleted_runs, use.deleted_runs);
}

TEST(DocSnapshot, DamagedOrForeignBytesAreRefusedWithTheReason)
{
    Workspace w;
    const std::string good = w.first.snapshot();
    std::string newer = good;
    newer[8] = 2; // the format version
    std::string flipped = good;
    // Flipping bit 0x20 of the middle byte changes one bit deep inside the body.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x20);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty", "", "not a document snapshot"},
        {"a saved history", w.first.save(), "not a document snapshot"},
        {"a newer format", newer, "format version 2"},
        {"a flipped bit", flipped, "damaged"},
        {"cut before its end record", good.substr(0, good.size() - 14), "incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto loaded = Document::from_snapshot(c.bytes, actor_of(3));
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find(c.message), std::string::npos) << loaded.error();
    }
    // No cut of the bytes loads, and none crashes.
    for (std::size_t length = 0; length < good.size(); ++length) {
        ASSERT_FALSE(Document::from_snapshot(std::string_view(good).substr(0, length), actor_of(3)))
            << "cut at " << length;
    }
}

} // namespace
} // namespace vorn_ui::doc
