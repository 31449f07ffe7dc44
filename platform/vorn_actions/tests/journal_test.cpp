/*
 * Tests how a document's bound activity journal records typed actions. typed_action_before commits
 * pending typing and captures the heads only while a journal is bound, report_typed_action appends
 * the finished entry, and entry_json renders it. Binding is scoped: bind_journal returns an object
 * whose end clears the document's slot only while it still owns it. ActivityJournal numbers
 * entries from 1 and keeps only its newest entries, up to its capacity.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "vorn_actions/bound_dispatch.h"

namespace bd = vorn_ui::bound_dispatch;
using vorn_actions::ActionContext;
using vorn_actions::EncodedAction;
using vorn_ui::doc::Document;
using vorn_ui::doc::ObjId;

namespace {

const EncodedAction action {"app.put", "{\"Put\":{\"key\":\"k\"}}"};

TEST(BoundDispatch, RecordsNothingAndCommitsNothingWithoutABoundJournal)
{
    Document document;
    ASSERT_TRUE(document.put(ObjId::root(), "typed", "a").has_value());
    // With no journal bound, no record is made and the pending put stays uncommitted, so the call
    // leaves the document as it was.
    EXPECT_FALSE(bd::typed_action_before(document, action).has_value());
    EXPECT_TRUE(document.has_pending_changes());
    EXPECT_EQ(bd::journal_for(document), nullptr);
}

TEST(BoundDispatch, JournalsTheActionBetweenItsHeadsBeforeAndAfter)
{
    Document document;
    auto journal = std::make_shared<bd::ActivityJournal>();
    const auto binding = bd::bind_journal(document, journal);
    EXPECT_EQ(bd::journal_for(document), journal);

    // Typing that is still in the transaction belongs to the state before the action.
    ASSERT_TRUE(document.put(ObjId::root(), "typed", "a").has_value());
    // The put of "typed" is still pending here; the record's heads_before must equal the heads
    // after that typing is committed, which is why they are non-empty.
    auto record = bd::typed_action_before(document, action);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(document.has_pending_changes());
    EXPECT_EQ(record->heads_before, document.heads());
    EXPECT_FALSE(record->heads_before.empty());

    ASSERT_TRUE(document.put(ObjId::root(), "k", "v").has_value());
    // The second put changes the document, so the heads taken afterwards differ from heads_before.
    const auto after = bd::settled_heads(document);
    EXPECT_NE(after, record->heads_before);

    ActionContext context;
    context.label = "Put";
    context.origin = "automation";
    // The record is moved in. The journal's first entry gets sequence 1, takes kind and payload
    // from the action, label and origin from the context, and actor from the document.
    bd::report_typed_action(std::move(*record), after, context);

    const auto entries = journal->entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].sequence, 1U);
    EXPECT_EQ(entries[0].kind, "app.put");
    EXPECT_EQ(entries[0].payload, action.payload);
    EXPECT_EQ(entries[0].label, "Put");
    EXPECT_EQ(entries[0].context.origin, "automation");
    EXPECT_EQ(entries[0].actor, document.actor_id());
    EXPECT_EQ(entries[0].heads_after, after);

    // entry_json writes the actor in its hex form and heads_after as one array item per ref.
    const auto json = bd::entry_json(entries[0]);
    EXPECT_EQ(json["kind"], "app.put");
    EXPECT_EQ(json["label"], "Put");
    EXPECT_EQ(json["actor"], document.actor_id().to_hex());
    EXPECT_EQ(json["heads_after"].size(), after.refs.size());
    EXPECT_TRUE(json["invocation"].is_null());
}

TEST(BoundDispatch, BindingsEndWithTheirOwnerUnlessReplaced)
{
    Document document;
    auto first = std::make_shared<bd::ActivityJournal>();
    auto second = std::make_shared<bd::ActivityJournal>();
    {
        const auto first_binding = bd::bind_journal(document, first);
        {
            const auto second_binding = bd::bind_journal(document, second);
            EXPECT_EQ(bd::journal_for(document), second);
        }
        // The replaced binding no longer owns the slot, and the replacing one has ended.
        EXPECT_EQ(bd::journal_for(document), nullptr);
    }
    {
        auto outer = bd::bind_journal(document, first);
        const auto inner = bd::bind_journal(document, second);
        outer = bd::bind_journal(Document {}, first);
        // Releasing the outer binding must not unbind the journal that replaced it.
        EXPECT_EQ(bd::journal_for(document), second);
    }
    // Leaving the block ends inner, which still owns the slot, so the slot is cleared.
    EXPECT_EQ(bd::journal_for(document), nullptr);
    // Binding a null journal leaves the document with no journal.
    const auto none = bd::bind_journal(document, nullptr);
    EXPECT_EQ(bd::journal_for(document), nullptr);
}

TEST(ActivityJournal, KeepsTheNewestEntriesWithinItsCapacity)
{
    bd::ActivityJournal journal(3);
    for (int i = 0; i < 5; ++i) {
        bd::ActivityEntry entry;
        entry.kind = "k" + std::to_string(i);
        // append returns the new sequence, counting on from 1 even after old entries are dropped:
        // i = 4 gives 5.
        EXPECT_EQ(journal.append(entry), static_cast<std::uint64_t>(i + 1));
    }
    const auto kept = journal.entries();
    ASSERT_EQ(kept.size(), 3U);
    // With capacity 3, appends 1 and 2 (k0, k1) are dropped, leaving k2 to k4 with sequences 3 to
    // 5.
    EXPECT_EQ(kept.front().kind, "k2");
    EXPECT_EQ(kept.back().sequence, 5U);
    EXPECT_EQ(journal.last_sequence(), 5U);
    // entries_after(4) returns only sequence 5, whose kind is k4 because kinds are numbered from
    // 0.
    const auto newer = journal.entries_after(4);
    ASSERT_EQ(newer.size(), 1U);
    EXPECT_EQ(newer[0].kind, "k4");
    EXPECT_TRUE(journal.entries_after(5).empty());
    // A capacity of 0 is raised to 1.
    EXPECT_EQ(bd::ActivityJournal(0).capacity(), 1U);
}

} // namespace
