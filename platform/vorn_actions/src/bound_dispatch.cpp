/*
 * Binds activity journals to documents by actor id in a process-wide, mutex-guarded map, and
 * records typed actions into the bound journal. `bind_journal` stores the journal and returns a
 * `JournalBinding`; when that binding is destroyed or released, it removes the entry only if the
 * entry still holds the same journal. `typed_action_before` commits and captures the heads before
 * an action, and `report_typed_action` appends an entry with the heads after. When no journal is
 * bound, nothing is recorded.
 */
#include <map>
#include <mutex>
#include <utility>

#include "vorn_actions/context.h"
#include "vorn_actions/bound_dispatch.h"

namespace vorn_ui::bound_dispatch {

namespace {

// Journals by actor. Documents are bound by actor rather than by address, so moving a document keeps
// its binding.
struct Bindings {
    std::mutex mutex;
    std::map<doc::ActorId, std::shared_ptr<ActivityJournal>> journals;
};

Bindings& bindings()
{
    // A function-local static is created on first use, and its initialisation is thread-safe under
    // C++11 rules.
    static Bindings instance;
    return instance;
}

} // namespace

JournalBinding::JournalBinding(doc::ActorId actor, std::weak_ptr<ActivityJournal> journal)
    : m_actor(actor)
    , m_journal(std::move(journal))
{ }

// The moved-from binding holds no actor, so its destructor releases nothing.
JournalBinding::JournalBinding(JournalBinding&& other) noexcept
    : m_actor(std::exchange(other.m_actor, std::nullopt))
    , m_journal(std::exchange(other.m_journal, {}))
{ }

JournalBinding& JournalBinding::operator=(JournalBinding&& other) noexcept
{
    // Guards against self-move. The current binding is released before the other one is taken
    // over, so this binding's old entry is removed first.
    if (this != &other) {
        release();
        m_actor = std::exchange(other.m_actor, std::nullopt);
        m_journal = std::exchange(other.m_journal, {});
    }
    return *this;
}

JournalBinding::~JournalBinding()
{
    release();
}

void JournalBinding::release()
{
    // An empty binding, whether default-constructed or moved from, does nothing.
    if (!m_actor) {
        return;
    }
    auto& all = bindings();
    const std::lock_guard lock(all.mutex);
    const auto found = all.journals.find(*m_actor);
    // Owner comparison, not addresses: the weak reference keeps the bound journal's control block alive,
    // so a later journal can never be mistaken for it.
    if (found != all.journals.end() && !found->second.owner_before(m_journal)
        && !m_journal.owner_before(found->second)) {
        all.journals.erase(found);
    }
    // Cleared so that a second `release`, for example from the destructor, does nothing.
    m_actor.reset();
    m_journal.reset();
}

JournalBinding bind_journal(const doc::Document& document, std::shared_ptr<ActivityJournal> journal)
{
    // A null journal gives an empty binding and leaves the map unchanged.
    if (!journal) {
        return JournalBinding();
    }
    std::weak_ptr<ActivityJournal> bound = journal;
    auto& all = bindings();
    const std::lock_guard lock(all.mutex);
    // Replaces any journal already bound to this actor. The earlier binding's `release` then finds
    // a different owner and leaves the new entry in place.
    all.journals[document.actor_id()] = std::move(journal);
    return JournalBinding(document.actor_id(), std::move(bound));
}

std::shared_ptr<ActivityJournal> journal_for(const doc::Document& document)
{
    auto& all = bindings();
    const std::lock_guard lock(all.mutex);
    const auto found = all.journals.find(document.actor_id());
    // The returned `shared_ptr` keeps the journal alive while the caller uses it, even if the
    // binding is released meanwhile.
    return found == all.journals.end() ? nullptr : found->second;
}

std::optional<TypedActionRecord> typed_action_before(
    doc::Document& document, const vorn_actions::EncodedAction& action)
{
    auto journal = journal_for(document);
    if (!journal) {
        return std::nullopt;
    }
    // The before-heads are taken through `settled_heads`, so this call commits the document.
    return TypedActionRecord {std::move(journal), action, document.actor_id(), settled_heads(document)};
}

doc::Heads settled_heads(doc::Document& document)
{
    // Commits first, so the heads include every change made so far, including any the open
    // transaction still held.
    document.commit();
    return document.heads();
}

void report_typed_action(
    TypedActionRecord record, doc::Heads heads_after, const vorn_actions::ActionContext& context)
{
    // A record without a journal is dropped silently.
    if (!record.journal) {
        return;
    }
    ActivityEntry entry;
    entry.kind = std::move(record.action.kind);
    entry.payload = std::move(record.action.payload);
    entry.label = context.label;
    // The label is stored twice: in its own member and inside the full copied context.
    entry.context = context;
    entry.actor = record.actor;
    entry.heads_before = std::move(record.heads_before);
    entry.heads_after = std::move(heads_after);
    // The time is taken when the action is reported, not when it was applied.
    entry.applied_at = std::chrono::system_clock::now();
    record.journal->append(std::move(entry));
}

} // namespace vorn_ui::bound_dispatch
