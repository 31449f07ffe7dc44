// Local editing of one document: reads, writes and their refusals, text positions in code points,
// transactions, the diffed splice, save and load.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "doc_test_support.h"
#include "vorn_doc/doc.h"

namespace vorn_ui::doc {
namespace {

using testing::actor_of;
using testing::dump;

// A new document holds only the empty root map, with no heads and nothing pending until the first
// commit.
TEST(DocDocument, EmptyDocumentHasOnlyTheRootMap)
{
    Document doc(actor_of(1));
    EXPECT_EQ(doc.kind(ObjId::root()), ObjKind::Map);
    EXPECT_EQ(doc.length(ObjId::root()), 0u);
    EXPECT_FALSE(doc.get(ObjId::root(), "connections").has_value());
    EXPECT_TRUE(doc.heads().empty());
    EXPECT_FALSE(doc.has_pending_changes());
    EXPECT_EQ(dump(doc), "{}");
}

TEST(DocDocument, ScalarsKeepTheirTypes)
{
    Document doc;
    const ObjId root = ObjId::root();
    ASSERT_TRUE(doc.put(root, "name", "Local"));
    ASSERT_TRUE(doc.put(root, "removed", false));
    // 70000 goes in as a signed integer: it reads back with as_int, but not with as_uint or
    // as_string.
    ASSERT_TRUE(doc.put(root, "port", 70000));
    ASSERT_TRUE(doc.put(root, "negative", std::int64_t {-1}));
    ASSERT_TRUE(doc.put(root, "big", std::uint64_t {18446744073709551615u}));

    EXPECT_EQ(*doc.get(root, "name")->as_string(), "Local");
    EXPECT_EQ(doc.get(root, "removed")->as_bool(), false);
    EXPECT_EQ(doc.get(root, "port")->as_int(), 70000);
    EXPECT_EQ(doc.get(root, "port")->as_uint(), std::nullopt);
    EXPECT_EQ(doc.get(root, "port")->as_string(), nullptr);
    EXPECT_EQ(doc.get(root, "negative")->as_int(), -1);
    EXPECT_EQ(doc.get(root, "big")->as_uint(), 18446744073709551615u);
    // The uint64 maximum does not fit in int64, so it reads back only with as_uint.
    EXPECT_EQ(doc.get(root, "big")->as_int(), std::nullopt);
    // keys returns the keys sorted, not in the order they were put.
    EXPECT_EQ(doc.keys(root), (std::vector<std::string> {"big", "name", "negative", "port", "removed"}));
}

TEST(DocDocument, ObjectsNestAndReplaceWhatWasThere)
{
    Document doc;
    const ObjId root = ObjId::root();
    ASSERT_TRUE(doc.put(root, "connections", "not a list yet"));
    // put_object on a key that holds a string replaces the string with a new list.
    const auto list = doc.put_object(root, "connections", ObjKind::List);
    ASSERT_TRUE(list);
    EXPECT_EQ(doc.get(root, "connections")->object_of(ObjKind::List), *list);
    EXPECT_EQ(doc.get(root, "connections")->object_of(ObjKind::Map), std::nullopt);

    const auto first = doc.insert_object(*list, 0, ObjKind::Map);
    ASSERT_TRUE(first);
    ASSERT_TRUE(doc.put(*first, "id", "a"));
    const auto second = doc.insert_object(*list, 1, ObjKind::Map);
    ASSERT_TRUE(second);
    ASSERT_TRUE(doc.put(*second, "id", "b"));
    // Inserting at 0 shifts both maps one place right. Inserting at 3 then appends after them,
    // giving four elements.
    ASSERT_TRUE(doc.insert(*list, 0, "front"));
    ASSERT_TRUE(doc.insert(*list, 3, 7));
    EXPECT_EQ(dump(doc), R"({"connections":["front",{"id":"a"},{"id":"b"},7]})");

    // Removing index 0 leaves the maps at 0 and 1 and the 7 at 2, so index 3 is past the end.
    ASSERT_TRUE(doc.remove(*list, 0));
    EXPECT_EQ(doc.length(*list), 3u);
    EXPECT_EQ(doc.get(*list, 0)->object_of(ObjKind::Map), *first);
    EXPECT_FALSE(doc.get(*list, 3).has_value());

    ASSERT_TRUE(doc.delete_key(root, "connections"));
    EXPECT_FALSE(doc.get(root, "connections").has_value());
    EXPECT_EQ(doc.length(root), 0u);
    // Deleting a key that was never there still succeeds.
    ASSERT_TRUE(doc.delete_key(root, "never there"));
}

TEST(DocDocument, RefusedWritesChangeNothing)
{
    Document doc;
    const ObjId root = ObjId::root();
    const ObjId list = *doc.put_object(root, "list", ObjKind::List);
    const ObjId text = *doc.put_object(root, "text", ObjKind::Text);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "abc"));
    ASSERT_TRUE(doc.insert(list, 0, 1));
    // Committing here clears the pending state, so any pending change seen after a refusal would
    // come from the refused write.
    doc.commit();
    const std::string before = dump(doc);
    const ObjId unknown = ObjId::from_op(OpId {999, actor_of(9)});

    struct Case {
        const char* name;
        std::function<Result<void>()> write;
        const char* message_part;
    };
    // The text holds three code points. Deleting two at position 2 runs past the end, and a count
    // near SIZE_MAX must also be refused rather than wrap around.
    const std::vector<Case> cases = {
        {"put on a list", [&] { return doc.put(list, "k", 1); }, "is a list, not a map"},
        {"put on a missing object", [&] { return doc.put(unknown, "k", 1); }, "no object"},
        {"put_object on text",
            [&] { return doc.put_object(text, "k", ObjKind::Map).map([](const ObjId&) {}); }, "not a map"},
        {"insert on a map", [&] { return doc.insert(root, 0, 1); }, "is a map, not a list"},
        {"insert past the end", [&] { return doc.insert(list, 2, 1); }, "past the end"},
        {"insert_object past the end",
            [&] { return doc.insert_object(list, 5, ObjKind::Map).map([](const ObjId&) {}); },
            "past the end"},
        {"remove past the end", [&] { return doc.remove(list, 1); }, "past the end"},
        {"splice on a list", [&] { return doc.splice_text(list, 0, 0, "x"); }, "not a text"},
        {"splice past the end", [&] { return doc.splice_text(text, 4, 0, "x"); }, "past the end"},
        {"delete past the end", [&] { return doc.splice_text(text, 2, 2, ""); }, "past the end"},
        {"delete count overflowing",
            [&] { return doc.splice_text(text, 1, static_cast<std::size_t>(-1), ""); }, "past the end"},
        {"diffed splice on a map", [&] { return splice_text_diffed(doc, root, "x"); }, "not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<void> result = c.write();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.message_part), std::string::npos) << result.error();
        // A refused write must not open a transaction or change the content.
        EXPECT_FALSE(doc.has_pending_changes());
        EXPECT_EQ(dump(doc), before);
    }
}

TEST(DocDocument, TextPositionsCountCodePoints)
{
    Document doc;
    const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
    // Eleven ASCII bytes, two two-byte sequences and one four-byte sequence make 14 code points.
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "h\xC3\xA9llo w\xC3\xB6rld \xF0\x9F\x98\x80!"));
    EXPECT_EQ(doc.length(text), 14u);
    // Positions count code points. 1 and 7 pick out the two-byte sequences, and 12 picks out the
    // four-byte one, which becomes a three-byte sequence.
    ASSERT_TRUE(doc.splice_text(text, 1, 1, "e"));
    ASSERT_TRUE(doc.splice_text(text, 12, 1, "\xE2\x9C\x93"));
    ASSERT_TRUE(doc.splice_text(text, 7, 1, "o"));
    EXPECT_EQ(doc.text(text), "hello world \xE2\x9C\x93!");
    // Each invalid byte becomes its own replacement character: the stray \xFF and the lone lead
    // byte \xC3 give two.
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "a\xFF\xC3"));
    EXPECT_EQ(doc.text(text), "a\xEF\xBF\xBD\xEF\xBF\xBDhello world \xE2\x9C\x93!");
    // text on an object that is not a text returns an empty string.
    EXPECT_EQ(doc.text(ObjId::root()), "");
}

TEST(DocDocument, InvalidBytesBecomeReplacementCharactersWhereverTheyStand)
{
    // Long ASCII runs are checked a word at a time: put the bad bytes at and around word boundaries.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string inserted;
        std::string stored;
    };
    // A three-byte sequence cut after two bytes becomes two replacement characters, one per byte.
    // A replacement character that is already encoded passes through as one.
    const Case cases[] = {
        {"valid text kept as it is", "SELECT 'caf\xC3\xA9' FROM t; -- \xF0\x9F\x98\x80 ok",
            "SELECT 'caf\xC3\xA9' FROM t; -- \xF0\x9F\x98\x80 ok"},
        {"bad byte after one full word", "abcdefgh\xFFijk", "abcdefgh" + fffd + "ijk"},
        {"bad byte inside the second word", "abcdefghij\x80klmnop", "abcdefghij" + fffd + "klmnop"},
        {"truncated sequence at the end", "abcdefghijklmnop\xE2\x9C", "abcdefghijklmnop" + fffd + fffd},
        {"two separate bad bytes",
            "\xC0"
            "abcdefghijklmnop\xFE",
            fffd + "abcdefghijklmnop" + fffd},
        {"lone continuation between multi-byte", "\xC3\xA9\xA9\xC3\xA9", "\xC3\xA9" + fffd + "\xC3\xA9"},
        {"encoded replacement character stays one", "x\xEF\xBF\xBDy", "x" + fffd + "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
        ASSERT_TRUE(doc.splice_text(text, 0, 0, c.inserted));
        EXPECT_EQ(doc.text(text), c.stored);
    }
}

TEST(DocDocument, FirstWriteOpensATransactionAndCommitClosesIt)
{
    Document doc(actor_of(4));
    std::vector<Change> committed;
    doc.set_commit_listener([&committed](const Change& change) { committed.push_back(change); });
    // Committing with nothing pending returns nullopt and does not call the listener, which is why
    // committed ends with two changes.
    EXPECT_EQ(doc.commit(), std::nullopt);

    const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
    EXPECT_TRUE(doc.has_pending_changes());
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "SELECT"));
    // Heads stay empty until the commit, because uncommitted ops are not yet part of the history.
    EXPECT_TRUE(doc.heads().empty());
    const auto first = doc.commit();
    ASSERT_TRUE(first);
    // Actor 4's first change gets seq 1.
    EXPECT_EQ(*first, (ChangeRef {actor_of(4), 1}));
    EXPECT_FALSE(doc.has_pending_changes());
    EXPECT_EQ(doc.heads().refs, std::vector<ChangeRef> {*first});

    ASSERT_TRUE(doc.splice_text(text, 6, 0, " 1"));
    const auto second = doc.commit();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->seq, 2u);

    ASSERT_EQ(committed.size(), 2u);
    // The first change has two ops: the object creation and one InsertText that holds all six
    // letters.
    EXPECT_EQ(committed[0].ops.size(), 2u);
    EXPECT_TRUE(committed[0].deps.empty());
    // The second change depends on the first, which was the only head at that time.
    EXPECT_EQ(committed[1].deps, std::vector<ChangeRef> {*first});
    // The counters continue: "SELECT" took six after the object, so the next change starts at 8.
    EXPECT_EQ(committed[0].start_op, 1u);
    EXPECT_EQ(committed[1].start_op, 8u);
    // changes() returns the history in commit order, the same changes the listener saw.
    EXPECT_EQ(doc.changes(), committed);
}

TEST(DocDocument, DiffedSpliceEditsOnlyTheChangedMiddle)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::size_t removed; // code points the splice removes
        std::string inserted; // what it inserts
        std::string stored; // the final text (differs from `after` only for invalid UTF-8)
    };
    // Prefix and suffix are matched in whole code points. So when two-byte or four-byte sequences
    // share leading bytes, one full code point is still removed and one full code point inserted,
    // never part of one.
    const std::vector<Case> cases = {
        {"append", "SELECT 1", "SELECT 12", 0, "2", "SELECT 12"},
        {"prepend", "FROM t", "* FROM t", 0, "* ", "* FROM t"},
        {"replace middle", "SELECT * FROM t", "SELECT id FROM t", 1, "id", "SELECT id FROM t"},
        {"delete middle", "SELECT a, b FROM t", "SELECT a FROM t", 3, "", "SELECT a FROM t"},
        {"from empty", "", "abc", 0, "abc", "abc"},
        {"to empty", "abc", "", 3, "", ""},
        {"repeated letters", "aaa", "aaaa", 0, "a", "aaaa"},
        {"two-byte letters sharing a lead byte", "h\xC3\xA9llo", "h\xC3\xA4llo", 1, "\xC3\xA4",
            "h\xC3\xA4llo"},
        {"emoji sharing three bytes", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x81z", 1, "\xF0\x9F\x98\x81",
            "a\xF0\x9F\x98\x81z"},
        {"suffix sharing continuation bytes", "\xC3\xA9x", "\xC3\xA8\xC3\xA9x", 0, "\xC3\xA8",
            "\xC3\xA8\xC3\xA9x"},
        {"different lead, same continuation", "x\xC3\xA9", "x\xC2\xA9", 1, "\xC2\xA9", "x\xC2\xA9"},
        {"invalid bytes are replaced", "ab",
            "a\xFF"
            "b",
            0, "\xEF\xBF\xBD",
            "a\xEF\xBF\xBD"
            "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
        ASSERT_TRUE(doc.splice_text(text, 0, 0, c.before));
        // The setup is committed before the listener is set, so the captured change holds only the
        // diffed splice's ops.
        doc.commit();

        std::optional<Change> change;
        doc.set_commit_listener([&change](const Change& committed) { change = committed; });
        ASSERT_TRUE(splice_text_diffed(doc, text, c.after));
        doc.commit();
        EXPECT_EQ(doc.text(text), c.stored);
        ASSERT_TRUE(change.has_value());
        std::size_t removed = 0;
        std::string inserted;
        // Counts one Remove op per removed code point and joins all inserted text, so the check
        // does not depend on how the inserts are split into ops.
        for (const Op& op : change->ops) {
            removed += op.action == OpAction::Remove ? 1 : 0;
            inserted += op.action == OpAction::InsertText ? op.text : "";
        }
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(inserted, c.inserted);
    }
}

TEST(DocDocument, DiffedSpliceOfTheSameTextWritesNothing)
{
    Document doc;
    const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "SELECT 1"));
    doc.commit();
    // Identical text produces no ops and opens no transaction.
    ASSERT_TRUE(splice_text_diffed(doc, text, "SELECT 1"));
    EXPECT_FALSE(doc.has_pending_changes());
}

TEST(DocDocument, SaveAndLoadRestoreTheContentAndHistory)
{
    Document doc(actor_of(2));
    const ObjId root = ObjId::root();
    const ObjId list = *doc.put_object(root, "connections", ObjKind::List);
    const ObjId entry = *doc.insert_object(list, 0, ObjKind::Map);
    ASSERT_TRUE(doc.put(entry, "name", "n\xC3\xA4me"));
    ASSERT_TRUE(doc.put(entry, "port", std::int64_t {-5}));
    doc.commit();
    const ObjId text = *doc.put_object(root, "sql", ObjKind::Text);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "SELECT 1"));
    // Replaces the "1" at code point 7 with "2".
    ASSERT_TRUE(doc.splice_text(text, 7, 1, "2"));
    doc.commit();

    const std::string saved = doc.save();
    // Loading with the same actor restores the heads and the full change list, not only the
    // content.
    const auto loaded = Document::load(saved, actor_of(2));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(dump(*loaded), dump(doc));
    EXPECT_EQ(loaded->heads(), doc.heads());
    EXPECT_EQ(loaded->changes(), doc.changes());

    // The same actor continues its own sequence after loading.
    Document continued = std::move(*Document::load(saved, actor_of(2)));
    ASSERT_TRUE(continued.put(root, "more", true));
    // Two changes were saved, so the next commit after loading gets seq 3.
    EXPECT_EQ(continued.commit()->seq, 3u);
}

TEST(DocDocument, LoadRefusesDamagedOrForeignBytes)
{
    Document doc;
    ASSERT_TRUE(doc.put(ObjId::root(), "a", 1));
    doc.commit();
    ASSERT_TRUE(doc.put(ObjId::root(), "b", 2));
    doc.commit();
    const std::string saved = doc.save();

    std::string flipped = saved;
    // A bit flipped near the end is reported as damage, like a cut, rather than as a bad header.
    flipped[saved.size() - 3] = static_cast<char>(flipped[saved.size() - 3] ^ 0x10);
    const struct {
        const char* name;
        std::string bytes;
        const char* message_part;
    } cases[] = {
        {"empty", "", "header"},
        {"not a document", "hello world", "header"},
        {"truncated", saved.substr(0, saved.size() - 1), "damaged"},
        {"flipped byte", flipped, "damaged"},
    };
    // Empty or foreign bytes fail at the header. A cut or a flipped byte fails as damage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto loaded = Document::load(c.bytes);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find(c.message_part), std::string::npos) << loaded.error();
    }
}

} // namespace
} // namespace vorn_ui::doc
