// Merging the changes of several actors: the merge rules on small fixtures, delivery out of order,
// and a randomised convergence run with three actors.

#include <gtest/gtest.h>

#include <algorithm>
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

// Two actors that start from one shared base document.
struct Pair {
    // low writes as actor 1 and high as actor 2; the tie-break tests below expect high's
    // concurrent writes to win.
    Document low {actor_of(1)};
    Document high {actor_of(2)};

    // Runs setup only on low, commits it and syncs it to high. Both then hold the same base
    // history, and every edit made after construction is concurrent between the two.
    template <typename Setup>
    explicit Pair(Setup setup)
    {
        setup(low);
        low.commit();
        sync(low, high);
    }

    // Exchanges everything both ways and checks both ended identical.
    void merge()
    {
        // Pending edits are committed first so that changes_since can return them.
        low.commit();
        high.commit();
        // Both sets are taken before either side applies anything, so each holds exactly what the
        // other side lacked at the start of the exchange.
        const std::vector<Change> from_low = low.changes_since(high.heads());
        const std::vector<Change> from_high = high.changes_since(low.heads());
        EXPECT_EQ(high.apply_changes(from_low).rejected.size(), 0u);
        EXPECT_EQ(low.apply_changes(from_high).rejected.size(), 0u);
        // Equal dumps show the same content; equal heads show that both hold the same set of
        // changes.
        EXPECT_EQ(dump(low), dump(high));
        EXPECT_EQ(low.heads(), high.heads());
    }
};

// Dereferences both the lookup and the kind check without testing them. key must therefore exist
// in the root map and hold an object of kind.
ObjId child(const Document& doc, const char* key, ObjKind kind)
{
    return *doc.get(ObjId::root(), key)->object_of(kind);
}

// Both actors overwrite the base value without seeing each other's write. Neither is later, so the
// actor id decides and actor 2 wins.
TEST(DocMerge, ConcurrentPutsOfOneKeyKeepTheWriteWithTheHigherActor)
{
    Pair pair([](Document& doc) { ASSERT_TRUE(doc.put(ObjId::root(), "name", "base")); });
    ASSERT_TRUE(pair.low.put(ObjId::root(), "name", "from low"));
    ASSERT_TRUE(pair.high.put(ObjId::root(), "name", "from high"));
    pair.merge();
    EXPECT_EQ(*pair.low.get(ObjId::root(), "name")->as_string(), "from high");
}

TEST(DocMerge, ALaterPutWinsWhateverTheActor)
{
    Pair pair([](Document& doc) { ASSERT_TRUE(doc.put(ObjId::root(), "name", "base")); });
    ASSERT_TRUE(pair.high.put(ObjId::root(), "name", "first"));
    // After this merge low holds high's write, so low's next put depends on it.
    pair.merge();
    // The low actor has seen "first", so its write comes later and wins despite the lower actor id.
    ASSERT_TRUE(pair.low.put(ObjId::root(), "name", "second"));
    pair.merge();
    EXPECT_EQ(*pair.high.get(ObjId::root(), "name")->as_string(), "second");
}

// The two edits touch different keys of one map entry, so merging keeps each of them instead of
// choosing between them.
TEST(DocMerge, ConcurrentRenameAndRemoveBothSurvive)
{
    Pair pair([](Document& doc) {
        const ObjId list = *doc.put_object(ObjId::root(), "connections", ObjKind::List);
        const ObjId entry = *doc.insert_object(list, 0, ObjKind::Map);
        ASSERT_TRUE(doc.put(entry, "name", "Old"));
        ASSERT_TRUE(doc.put(entry, "removed", false));
    });
    // Finds the first list element within the given document, so each side edits the entry through
    // its own lookup.
    const auto entry_of = [](const Document& doc) {
        return *doc.get(child(doc, "connections", ObjKind::List), 0)->object_of(ObjKind::Map);
    };
    ASSERT_TRUE(pair.low.put(entry_of(pair.low), "name", "New"));
    ASSERT_TRUE(pair.high.put(entry_of(pair.high), "removed", true));
    pair.merge();
    EXPECT_EQ(*pair.low.get(entry_of(pair.low), "name")->as_string(), "New");
    EXPECT_EQ(pair.low.get(entry_of(pair.low), "removed")->as_bool(), true);
}

// Both actors insert at index 1, between "a" and "z", without knowing of each other. The
// expectation puts high's inserts before low's and keeps high1 and high2 next to each other.
TEST(DocMerge, ConcurrentInsertsAtOnePlaceKeepBoth)
{
    Pair pair([](Document& doc) {
        const ObjId list = *doc.put_object(ObjId::root(), "list", ObjKind::List);
        ASSERT_TRUE(doc.insert(list, 0, "a"));
        ASSERT_TRUE(doc.insert(list, 1, "z"));
    });
    ASSERT_TRUE(pair.low.insert(child(pair.low, "list", ObjKind::List), 1, "low"));
    ASSERT_TRUE(pair.high.insert(child(pair.high, "list", ObjKind::List), 1, "high1"));
    // Index 2 is directly after high1, so high2 follows high1 in high's own order.
    ASSERT_TRUE(pair.high.insert(child(pair.high, "list", ObjKind::List), 2, "high2"));
    pair.merge();
    EXPECT_EQ(dump(pair.low), R"({"list":["a","high1","high2","low","z"]})");
}

TEST(DocMerge, ConcurrentTypingAtOnePlaceDoesNotInterleave)
{
    Pair pair([](Document& doc) {
        const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
        ASSERT_TRUE(doc.splice_text(text, 0, 0, "SELECT ;"));
    });
    const ObjId low_text = child(pair.low, "sql", ObjKind::Text);
    const ObjId high_text = child(pair.high, "sql", ObjKind::Text);
    // Typed one character per commit, as an editor does.
    for (const char* letter : {"a", "b", "c"}) {
        // length - 1 is the position just before the trailing ";". With "SELECT ;" that is 7, then
        // 8 after "a", and so on, so each letter lands after the previous one.
        ASSERT_TRUE(pair.low.splice_text(low_text, pair.low.length(low_text) - 1, 0, letter));
        pair.low.commit();
    }
    for (const char* letter : {"x", "y", "z"}) {
        ASSERT_TRUE(pair.high.splice_text(high_text, pair.high.length(high_text) - 1, 0, letter));
        pair.high.commit();
    }
    pair.merge();
    const std::string merged = pair.low.text(low_text);
    // Either run may come first, but one actor's letters must not mix with the other's.
    EXPECT_TRUE(merged == "SELECT abcxyz;" || merged == "SELECT xyzabc;") << merged;
}

TEST(DocMerge, EditsAroundConcurrentlyDeletedTextStayInPlace)
{
    Pair pair([](Document& doc) {
        const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
        ASSERT_TRUE(doc.splice_text(text, 0, 0, "SELECT a, b FROM t"));
    });
    const ObjId low_text = child(pair.low, "sql", ObjKind::Text);
    const ObjId high_text = child(pair.high, "sql", ObjKind::Text);
    ASSERT_TRUE(pair.low.splice_text(low_text, 8, 3, "")); // removes ", b"
    ASSERT_TRUE(pair.high.splice_text(high_text, 11, 0, "\xC3\xA9")); // "b" -> "bé", next to the removal
    // Positions count characters, not bytes. The insertion at 11 adds one position, so "t" moves
    // from 17 to 18 and 19 is the end of the text, giving "t2" rather than "2t".
    ASSERT_TRUE(pair.high.splice_text(high_text, 19, 0, "2")); // "t" -> "t2"
    // A second edit by low, replacing the first character, far from both of high's edits.
    ASSERT_TRUE(pair.low.splice_text(low_text, 0, 1, "s"));
    pair.merge();
    // The insertion placed after "b" survives low's removal of the text around it and stays
    // between "a" and " FROM".
    EXPECT_EQ(pair.low.text(low_text), "sELECT a\xC3\xA9 FROM t2");
}

// Both actors remove index 1, the value 1, from [0,1,2]. The merged list loses it once and keeps 0
// and 2.
TEST(DocMerge, ConcurrentRemovalsOfOneElementRemoveItOnce)
{
    Pair pair([](Document& doc) {
        const ObjId list = *doc.put_object(ObjId::root(), "list", ObjKind::List);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(doc.insert(list, static_cast<std::size_t>(i), i));
        }
    });
    ASSERT_TRUE(pair.low.remove(child(pair.low, "list", ObjKind::List), 1));
    ASSERT_TRUE(pair.high.remove(child(pair.high, "list", ObjKind::List), 1));
    pair.merge();
    EXPECT_EQ(dump(pair.low), R"({"list":[0,2]})");
}

// Each actor creates its own map under "editor". As with plain values, the key keeps high's
// object, while low's object remains in the document.
TEST(DocMerge, ConcurrentObjectCreationUnderOneKeyKeepsOneObject)
{
    Pair pair([](Document&) {});
    const ObjId low_map = *pair.low.put_object(ObjId::root(), "editor", ObjKind::Map);
    ASSERT_TRUE(pair.low.put(low_map, "owner", "low"));
    const ObjId high_map = *pair.high.put_object(ObjId::root(), "editor", ObjKind::Map);
    ASSERT_TRUE(pair.high.put(high_map, "owner", "high"));
    pair.merge();
    EXPECT_EQ(dump(pair.low), R"({"editor":{"owner":"high"}})");
    // The losing object still exists and can be read by id.
    EXPECT_EQ(*pair.low.get(low_map, "owner")->as_string(), "low");
}

// The author makes five commits: the text object, then four appends, each depending on the one
// before. Reversing them makes every change arrive before the change it depends on.
TEST(DocMerge, ChangesArrivingBeforeTheirDependenciesWaitForThem)
{
    Document author(actor_of(1));
    const ObjId text = *author.put_object(ObjId::root(), "sql", ObjKind::Text);
    author.commit();
    for (const char* word : {"SELECT", " 1", ",", " 2"}) {
        ASSERT_TRUE(author.splice_text(text, author.length(text), 0, word));
        author.commit();
    }
    std::vector<Change> changes = author.changes();
    std::reverse(changes.begin(), changes.end());

    Document reader(actor_of(2));
    // Delivers every change but the last, the first commit, one at a time. None can apply, because
    // each waits on a change delivered after it.
    for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
        const ApplyReport report = reader.apply_changes(std::span(&changes[i], 1));
        EXPECT_EQ(report.applied, 0u);
        // queued grows by one with each call, so it counts every change waiting in the document,
        // not only this batch's.
        EXPECT_EQ(report.queued, i + 1);
        EXPECT_TRUE(reader.heads().empty());
    }
    // Only seq 1 is reported missing: every other waiting change depends on a change that is
    // already queued.
    EXPECT_EQ(reader.missing_dependencies(), (std::vector<ChangeRef> {{actor_of(1), 1}}));
    const ApplyReport last = reader.apply_changes(std::span(&changes.back(), 1));
    // applied counts the delivered change plus the four queued ones it released: 5.
    EXPECT_EQ(last.applied, changes.size());
    EXPECT_EQ(last.queued, 0u);
    EXPECT_EQ(reader.text(text), "SELECT 1, 2");
    EXPECT_EQ(reader.heads(), author.heads());
    // Delivering the whole history again applies nothing, and every change counts as a duplicate.
    EXPECT_EQ(reader.apply_changes(changes).duplicates, changes.size());
}

TEST(DocMerge, ChangesSinceReturnsOnlyWhatTheOtherSideLacks)
{
    Document a(actor_of(1));
    Document b(actor_of(2));
    ASSERT_TRUE(a.put(ObjId::root(), "x", 1));
    a.commit();
    sync(a, b);
    // b's heads name a's first change, which a knows, so a can tell exactly what b holds.
    const Heads b_synced = b.heads();
    ASSERT_TRUE(a.put(ObjId::root(), "z", 3));
    a.commit();
    ASSERT_TRUE(a.put(ObjId::root(), "w", 4));
    a.commit();

    const std::vector<Change> for_b = a.changes_since(b_synced);
    ASSERT_EQ(for_b.size(), 2u);
    EXPECT_EQ(for_b[0].ref(), (ChangeRef {actor_of(1), 2}));
    EXPECT_EQ(for_b[1].ref(), (ChangeRef {actor_of(1), 3}));
    // Own heads leave nothing to send, while empty heads send the whole history of three changes.
    EXPECT_TRUE(a.changes_since(a.heads()).empty());
    EXPECT_EQ(a.changes_since(Heads {}).size(), 3u);

    // Once b has a change of its own, its heads name something a has never seen; a then cannot tell
    // what b holds and sends everything, which b takes as duplicates.
    ASSERT_TRUE(b.put(ObjId::root(), "y", 2));
    b.commit();
    const std::vector<Change> diverged = a.changes_since(b.heads());
    EXPECT_EQ(diverged.size(), 3u);
    const ApplyReport report = b.apply_changes(diverged);
    // Of the three changes sent, seq 1 was already in b, so 2 apply and 1 is a duplicate.
    EXPECT_EQ(report.applied, 2u);
    EXPECT_EQ(report.duplicates, 1u);
    // Brings b's own put of "y" to a, after which both documents must dump the same.
    sync(b, a);
    EXPECT_EQ(dump(a), dump(b));
}

TEST(DocMerge, MalformedChangesAreRejectedAndTheRestApply)
{
    Document author(actor_of(1));
    ASSERT_TRUE(author.put(ObjId::root(), "a", 1));
    author.commit();
    ASSERT_TRUE(author.put(ObjId::root(), "b", 2));
    author.commit();
    const std::vector<Change> good = author.changes();

    // Sequence numbers start at 1, as the refs in the previous test show, so 0 is malformed.
    Change zero_seq = good[0];
    zero_seq.seq = 0;
    Change reused_counters = good[1];
    reused_counters.actor = actor_of(3);
    reused_counters.seq = 1;
    reused_counters.start_op = 1; // not above its dependency's counter
    // Moves the copy to actor 4 so it does not share good[0]'s actor and sequence number. Its
    // first op then becomes a text insertion carrying the given bytes.
    Change bad_text = good[0];
    bad_text.actor = actor_of(4);
    bad_text.ops[0].action = OpAction::InsertText;
    bad_text.ops[0].text = "\xFF";

    Document reader(actor_of(2));
    // The bad changes sit between the good ones. Each is rejected on its own and the batch goes
    // on, so both good changes apply and the reader matches the author.
    const std::vector<Change> batch = {zero_seq, good[0], reused_counters, bad_text, good[1]};
    const ApplyReport report = reader.apply_changes(batch);
    EXPECT_EQ(report.applied, 2u);
    EXPECT_EQ(report.rejected.size(), 3u);
    EXPECT_EQ(dump(reader), R"({"a":1,"b":2})");
}

TEST(DocMerge, ChangesOfALostDependencyApplyWhenDeclaredLost)
{
    Document author(actor_of(1));
    // all[0] creates the list and all[1], seq 2, inserts "lost". all[2], seq 3, inserts after
    // "lost", inserts at the start and puts "kept", all in one change.
    const ObjId list = *author.put_object(ObjId::root(), "list", ObjKind::List);
    author.commit();
    ASSERT_TRUE(author.insert(list, 0, "lost"));
    author.commit();
    ASSERT_TRUE(author.insert(list, 1, "after lost"));
    ASSERT_TRUE(author.insert(list, 0, "at start"));
    ASSERT_TRUE(author.put(ObjId::root(), "kept", true));
    author.commit();
    const std::vector<Change> all = author.changes();

    Document reader(actor_of(2));
    // Seq 3 depends on the undelivered seq 2. Only the list's creation applies, and seq 3 waits;
    // the report is not needed here.
    reader.apply_changes(std::vector<Change> {all[0], all[2]});
    EXPECT_EQ(dump(reader), R"({"list":[]})");
    const ChangeRef lost {actor_of(1), 2};
    EXPECT_EQ(reader.missing_dependencies(), std::vector<ChangeRef> {lost});
    // Declaring seq 2 lost releases the one change waiting on it, hence 1.
    EXPECT_EQ(reader.declare_lost(std::vector<ChangeRef> {lost}), 1u);
    // The insert after the lost element has nothing to follow and is skipped; the rest applies.
    EXPECT_EQ(dump(reader), R"({"kept":true,"list":["at start"]})");
    // Once seq 2 is declared lost, a late arrival of it is rejected rather than merged.
    EXPECT_EQ(reader.apply_changes(std::vector<Change> {all[1]}).rejected.size(), 1u);
}

TEST(DocMerge, ALostChangeDoesNotLetLaterChangesOfItsActorJumpTheQueue)
{
    // The second actor builds on the first actor's second change; that change and the second actor's
    // third one are lost. The fourth must still wait until the first and second are in.
    Document first(actor_of(2));
    // The ids run opposite to the variable names: first writes as actor 2, second as actor 1.
    Document second(actor_of(1));
    ASSERT_TRUE(first.put(ObjId::root(), "f1", 1));
    first.commit();
    ASSERT_TRUE(first.put(ObjId::root(), "f2", 2));
    first.commit();
    sync(first, second);
    for (const char* key : {"s1", "s2", "s3", "s4"}) {
        ASSERT_TRUE(second.put(ObjId::root(), key, key));
        second.commit();
    }
    // second's changes() lists first's two synced changes before its own four. So s[2] to s[5] are
    // s1 to s4, as the expected dumps confirm.
    const std::vector<Change> f = first.changes();
    const std::vector<Change> s = second.changes();

    Document reader(actor_of(3));
    // Delivers f1, s1, s2 and s4. s1 depends on f2, which never arrives, and s2 and s4 wait behind
    // s1 and the missing s3.
    reader.apply_changes(std::vector<Change> {f[0], s[2], s[3], s[5]});
    const ChangeRef lost_third {actor_of(1), 3};
    const ChangeRef lost_f2 {actor_of(2), 2};
    // Declaring s3 lost releases nothing, because the actor's earlier changes still wait on f2.
    EXPECT_EQ(reader.declare_lost(std::vector<ChangeRef> {lost_third}), 0u);
    EXPECT_EQ(dump(reader), R"({"f1":1})");
    // Declaring f2 lost releases s1, s2 and s4, hence 3; s3 stays absent.
    EXPECT_EQ(reader.declare_lost(std::vector<ChangeRef> {lost_f2}), 3u);
    EXPECT_EQ(dump(reader), R"({"f1":1,"s1":"s1","s2":"s2","s4":"s4"})");
}

// ---- randomised convergence ----

// One actor of the randomised run: its document and the changes not yet delivered to it.
struct Peer {
    Document doc;
    // Changes broadcast by the other peers and not yet applied here. deliver_some empties it in
    // random parts and orders.
    std::vector<Change> inbox;
};

// Seven entries, indexed by pick(6), whose bound is inclusive.
const char* const words[]
    = {"SELECT", " ", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "x", "\xE2\x9C\x93", "42"};

// Makes one random edit. The document must already hold the "connections" list and the "sql" text
// in the "editor" map, which every peer gets from the shared base.
void random_edit(Document& doc, std::mt19937& rng)
{
    const ObjId root = ObjId::root();
    const ObjId list = *doc.get(root, "connections")->object_of(ObjKind::List);
    const ObjId text
        = *doc.get(*doc.get(root, "editor")->object_of(ObjKind::Map), "sql")->object_of(ObjKind::Text);
    // uniform_int_distribution is inclusive at both ends, so pick(n) returns a value from 0 to n.
    const auto pick
        = [&rng](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound)(rng); };
    // Five outcomes: 0 to 3 select the numbered cases, and 4 falls to the text splice.
    switch (pick(4)) {
    case 0:
        // Only key0 to key3 are used, so peers often overwrite the same keys concurrently.
        ASSERT_TRUE(doc.put(root, "key" + std::to_string(pick(3)), static_cast<std::int64_t>(pick(1000))));
        break;
    case 1: {
        // An index equal to the length is valid and appends.
        const ObjId entry = *doc.insert_object(list, pick(doc.length(list)), ObjKind::Map);
        ASSERT_TRUE(doc.put(entry, "name", words[pick(6)]));
        break;
    }
    case 2:
        ASSERT_TRUE(doc.insert(list, pick(doc.length(list)), words[pick(6)]));
        break;
    case 3:
        // Removal needs an element, and its index may be at most length - 1.
        if (doc.length(list) > 0) {
            ASSERT_TRUE(doc.remove(list, pick(doc.length(list) - 1)));
        }
        break;
    default: {
        const std::size_t length = doc.length(text);
        const std::size_t pos = pick(length);
        // The deleted count never runs past the end. With length 8, pos 6 deletes at most 2
        // characters, and pos 8 deletes none.
        ASSERT_TRUE(doc.splice_text(text, pos, pick(std::min<std::size_t>(3, length - pos)), words[pick(6)]));
        break;
    }
    }
}

// Delivers a random part of the inbox in a random order; counts the changes left waiting for a
// dependency into `queued`.
void deliver_some(Peer& peer, std::mt19937& rng, std::size_t& queued)
{
    // Shuffling, then taking a prefix of random length from none to all, delivers a random subset
    // in random order. The rest stays for later calls.
    std::shuffle(peer.inbox.begin(), peer.inbox.end(), rng);
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, peer.inbox.size())(rng);
    const std::vector<Change> batch(
        peer.inbox.begin(), peer.inbox.begin() + static_cast<std::ptrdiff_t>(count));
    peer.inbox.erase(peer.inbox.begin(), peer.inbox.begin() + static_cast<std::ptrdiff_t>(count));
    const ApplyReport report = peer.doc.apply_changes(batch);
    EXPECT_TRUE(report.rejected.empty());
    queued += report.queued;
}

TEST(DocMerge, ThreeActorsConvergeWhateverTheOrderOfDelivery)
{
    std::size_t queued = 0;
    // Each seed gives one reproducible run, and the trace names the seed in any failure.
    for (unsigned seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<Peer> peers;
        for (std::uint8_t i = 1; i <= 3; ++i) {
            peers.push_back(Peer {Document(actor_of(i)), {}});
        }
        std::vector<Change> all;
        const auto broadcast = [&](std::size_t from) {
            // commit gives no ref when there was nothing to commit, and then nothing is sent.
            const auto ref = peers[from].doc.commit();
            if (!ref) {
                return;
            }
            // The change just committed is taken as the last in the document's list. all gets each
            // change once, for the fresh reader at the end.
            const Change change = peers[from].doc.changes().back();
            all.push_back(change);
            for (std::size_t to = 0; to < peers.size(); ++to) {
                if (to != from) {
                    peers[to].inbox.push_back(change);
                }
            }
        };

        // A shared base: the workspace's lists, editor text and one connection entry.
        Document& base = peers[0].doc;
        const ObjId list = *base.put_object(ObjId::root(), "connections", ObjKind::List);
        const ObjId entry = *base.insert_object(list, 0, ObjKind::Map);
        ASSERT_TRUE(base.put(entry, "id", "c1"));
        ASSERT_TRUE(base.put(entry, "name", "Old name"));
        ASSERT_TRUE(base.put(entry, "removed", false));
        const ObjId editor = *base.put_object(ObjId::root(), "editor", ObjKind::Map);
        const ObjId text = *base.put_object(editor, "sql", ObjKind::Text);
        ASSERT_TRUE(base.splice_text(text, 0, 0, "SELECT 1"));
        // A sender never gets its own changes, so peer 0's inbox is empty. This loop applies the
        // base to peers 1 and 2 and leaves every inbox empty.
        broadcast(0);
        for (Peer& peer : peers) {
            peer.doc.apply_changes(peer.inbox);
            peer.inbox.clear();
        }

        for (int round = 0; round < 30; ++round) {
            // entry is peer 0's id, used directly in peers 1 and 2, which hold the same object
            // after applying the base.
            if (round == 10) {
                // A rename and a removal of the same connection, neither seeing the other.
                ASSERT_TRUE(peers[1].doc.put(entry, "name", "New name"));
                broadcast(1);
                ASSERT_TRUE(peers[2].doc.put(entry, "removed", true));
                broadcast(2);
            }
            // Each peer makes 0 to 3 edits, sends them as one change and takes part of its inbox.
            // Changes can therefore arrive before their dependencies.
            for (std::size_t p = 0; p < peers.size(); ++p) {
                const int edits = std::uniform_int_distribution<int>(0, 3)(rng);
                for (int e = 0; e < edits; ++e) {
                    random_edit(peers[p].doc, rng);
                }
                broadcast(p);
                deliver_some(peers[p], rng, queued);
            }
        }

        // Everything reaches everyone, each in a different order; a fresh reader gets it shuffled.
        std::reverse(peers[0].inbox.begin(), peers[0].inbox.end());
        std::shuffle(peers[1].inbox.begin(), peers[1].inbox.end(), rng);
        // A reader with actor 9 that took no part in the run gets every change, shuffled.
        Peer fresh {Document(actor_of(9)), all};
        std::shuffle(fresh.inbox.begin(), fresh.inbox.end(), rng);
        peers.push_back(std::move(fresh));
        for (Peer& peer : peers) {
            // With every change now present, nothing may remain queued.
            const ApplyReport report = peer.doc.apply_changes(peer.inbox);
            EXPECT_TRUE(report.rejected.empty());
            EXPECT_EQ(report.queued, 0u);
        }

        const std::string expected = dump(peers[0].doc);
        for (const Peer& peer : peers) {
            EXPECT_EQ(dump(peer.doc), expected);
            EXPECT_EQ(peer.doc.heads(), peers[0].doc.heads());
            // Each peer holds exactly the changes made in the run, no more and no fewer.
            EXPECT_EQ(peer.doc.changes().size(), all.size());
        }
        // peers[3] is the fresh reader. Random removals may have taken the entry out of the list,
        // but it stays readable by id, and random edits never write its keys, so both round-10
        // writes show.
        EXPECT_EQ(*peers[3].doc.get(entry, "name")->as_string(), "New name");
        EXPECT_EQ(peers[3].doc.get(entry, "removed")->as_bool(), true);
    }
    // The shuffled deliveries did make changes wait for their dependencies.
    EXPECT_GT(queued, 0u);
}

} // namespace
} // namespace vorn_ui::doc
