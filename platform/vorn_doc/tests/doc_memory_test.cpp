// The memory a text keeps follows what is alive in it: deleted text is kept as runs of ids whose cost
// does not depend on how many characters they hold, whether the edits were made here or merged from
// another actor, and merging against deleted text still places edits where the insert-after rule says.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "doc_test_support.h"
#include "vorn_doc/doc.h"

namespace vorn_ui::doc {
namespace {

using testing::actor_of;
using testing::sync;

// Bytes each live element or deleted run may cost, all storage included (runs, chunks, id index and
// the cached text), plus what one text object costs however small. A text that kept one record per
// deleted character would need hundreds of times more in the cases below.
constexpr std::size_t bytes_per_unit = 64;
constexpr std::size_t bytes_per_text = 2048;

// A 1,000-character text whose characters depend on `round`, so every replacement changes them all.
std::string numbered_text(std::size_t round)
{
    std::string out;
    while (out.size() < 1000) {
        out += "select " + std::to_string(round) + " as n, 'caf\xC3\xA9';\n";
    }
    // Cut on a character boundary (every line is ASCII but for the two-byte é).
    std::size_t cut = 1000;
    while ((static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return out.substr(0, cut);
}

std::size_t code_points(const std::string& text)
{
    std::size_t count = 0;
    for (const char byte : text) {
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

TEST(DocMemory, DeletedTextCostsItsRunsNotItsCharacters)
{
    struct Case {
        const char* name;
        std::size_t rounds;
        // One round of editing of `text` in `doc`; returns the text the round leaves.
        std::function<std::string(Document& doc, const ObjId& text, std::size_t round)> edit;
        // Deleted runs the whole history may leave at most.
        std::size_t max_deleted_runs;
    };
    const std::vector<Case> cases = {
        {"whole text replaced in one splice", 200,
            [](Document& doc, const ObjId& text, std::size_t round) {
                const std::string next = numbered_text(round);
                EXPECT_TRUE(doc.splice_text(text, 0, doc.length(text), next));
                return next;
            },
            // Each deletion takes one run of ids: the text the round before inserted.
            199},
        {"whole text replaced through the editor's diffed splice", 200,
            [](Document& doc, const ObjId& text, std::size_t round) {
                const std::string next = numbered_text(round);
                EXPECT_TRUE(splice_text_diffed(doc, text, next));
                return next;
            },
            // The diff keeps what the old and new text share at either end, so a round may leave an
            // older character standing between two deleted stretches.
            400},
        {"typed one key per change, then erased with backspace", 5,
            [](Document& doc, const ObjId& text, std::size_t round) {
                const std::string typed = numbered_text(round);
                std::size_t at = doc.length(text);
                for (std::size_t i = 0; i < typed.size();) {
                    const std::size_t length = (static_cast<unsigned char>(typed[i]) & 0xE0) == 0xC0 ? 2 : 1;
                    EXPECT_TRUE(doc.splice_text(text, at++, 0, typed.substr(i, length)));
                    doc.commit();
                    i += length;
                }
                for (std::size_t left = code_points(typed); left > 0; --left) {
                    EXPECT_TRUE(doc.splice_text(text, --at, 1, ""));
                    doc.commit();
                }
                return std::string();
            },
            // Keys typed in a row take consecutive ids, so each round's text is one run whatever
            // order its characters were erased in.
            5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc(actor_of(1));
        Document mirror(actor_of(2));
        const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
        doc.commit();
        std::string expected;
        for (std::size_t round = 0; round < c.rounds; ++round) {
            expected = c.edit(doc, text, round + 1);
            doc.commit();
            ASSERT_EQ(doc.text(text), expected);
            ASSERT_TRUE(sync(doc, mirror).rejected.empty());
        }
        ASSERT_EQ(mirror.text(text), expected);
        for (const Document* copy : {&doc, &mirror}) {
            SCOPED_TRACE(copy == &doc ? "the editing document" : "the document that merged the edits");
            const MemoryUse use = copy->memory_use();
            EXPECT_EQ(use.live_elements, code_points(expected));
            EXPECT_LE(use.deleted_runs, c.max_deleted_runs);
            // The first round replaces an empty text; every later one deletes something.
            EXPECT_GE(use.deleted_runs, c.rounds - 1);
            EXPECT_LE(
                use.retained_bytes, bytes_per_unit * (use.live_elements + use.deleted_runs) + bytes_per_text);
        }
    }
}

TEST(DocMemory, DeletedCharactersAreCountedWithoutBeingKept)
{
    Document doc(actor_of(1));
    const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
    std::size_t typed = 0;
    for (std::size_t round = 1; round <= 200; ++round) {
        const std::string next = numbered_text(round);
        ASSERT_TRUE(doc.splice_text(text, 0, doc.length(text), next));
        doc.commit();
        typed += code_points(next);
    }
    const MemoryUse use = doc.memory_use();
    EXPECT_EQ(use.live_elements + use.deleted_elements, typed);
    EXPECT_EQ(use.live_elements, code_points(numbered_text(200)));
}

// Edits another actor made against text that has since been deleted here, and merged into one run
// with its neighbours, still land where the insert-after rule puts them.
TEST(DocMemory, EditsAnchoredInsideMergedDeletedRunsMergeInPlace)
{
    struct Case {
        const char* name;
        // What the second actor does to "abcdefgh" before seeing the deletion.
        std::function<void(Document& doc, const ObjId& text)> concurrent;
        // What the first actor deletes, as (position, count) splices applied in order.
        std::vector<std::pair<std::size_t, std::size_t>> deletions;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"insert after a character deleted in the middle of a run",
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 4, 0, "XY")); },
            {{2, 4}}, "abXYgh"},
        {"insert after the last character of a run erased from its end",
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 8, 0, "!")); },
            {{7, 1}, {6, 1}, {5, 1}, {4, 1}}, "abcd!"},
        {"insert at the start of a run erased from its start",
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 0, 0, "<")); },
            {{0, 1}, {0, 1}, {0, 1}}, "<defgh"},
        {"concurrent removal of a character already deleted here",
            [](Document& doc, const ObjId& text) { EXPECT_TRUE(doc.splice_text(text, 3, 2, "")); }, {{1, 6}},
            "ah"},
        {"removal next to the deleted run and insert inside it",
            [](Document& doc, const ObjId& text) {
                EXPECT_TRUE(doc.splice_text(text, 6, 1, ""));
                EXPECT_TRUE(doc.splice_text(text, 3, 0, "_"));
            },
            {{2, 3}}, "ab_fh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document first(actor_of(1));
        Document second(actor_of(2));
        const ObjId text = *first.put_object(ObjId::root(), "sql", ObjKind::Text);
        ASSERT_TRUE(first.splice_text(text, 0, 0, "abcdefgh"));
        first.commit();
        sync(first, second);
        c.concurrent(second, text);
        second.commit();
        for (const auto& [pos, count] : c.deletions) {
            ASSERT_TRUE(first.splice_text(text, pos, count, ""));
            first.commit();
        }
        ASSERT_TRUE(sync(second, first).rejected.empty());
        ASSERT_TRUE(sync(first, second).rejected.empty());
        EXPECT_EQ(first.text(text), c.expected);
        EXPECT_EQ(second.text(text), c.expected);
        EXPECT_EQ(first.memory_use().live_elements, second.memory_use().live_elements);
    }
}

} // namespace
} // namespace vorn_ui::doc
