/*
 * Supplies the palette tests' scripted collaborators. `TestProvider` matches entries by
 * case-insensitive substring, builds each result's target from the entry's resource id and spec
 * id, and `resolve` maps that same pair back to the spec. `TestRoot` records every execution and
 * progress or cancel request and answers from one-shot or queued scripts, defaulting to "running"
 * or "no outcome yet". The spec helpers encode either a "test.operation" JSON payload handled by
 * the root or a `note_kind` payload decoded into `PutNote`. `PaletteWindow::SetUp` must register
 * that decoder before building the loop, and `request` sends automation messages through
 * `automation::dispatch`.
 */
#include "palette_fixture.h"

#include <algorithm>
#include <cctype>

#include "vorn_ui/automation.h"

namespace vorn_ui::test {

namespace {

using nlohmann::json;

// Lowercases ASCII letters only. The cast to unsigned char keeps `std::tolower` defined for bytes
// above 127.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
    return out;
}

// Decoded form of a note payload: applying it stores the text under "note" in the document's root
// map.
class PutNote final : public vorn_actions::Action {
public:
    explicit PutNote(std::string note)
        : m_note(std::move(note))
    { }
    std::string debug_text() const override { return "PutNote"; }
    tl::expected<void, std::string> apply(doc::Document& document) const override
    {
        return document.put(doc::ObjId::root(), "note", m_note);
    }
    bool commits_immediately() const override { return false; }
    bool mutates_document() const override { return true; }

private:
    std::string m_note;
};

} // namespace

TestProvider::TestProvider(std::string name, std::vector<TestEntry> entries)
    : m_name(std::move(name))
    , m_entries(std::move(entries))
{ }

std::optional<SearchStats> TestProvider::stats() const
{
    SearchStats stats;
    // The document count is the entry count, and the generation lets the palette tell when a
    // cursor has gone stale.
    stats.documents = m_entries.size();
    stats.generation = m_generation;
    return stats;
}

bool TestProvider::cursor_is_current(const SearchCursor& cursor) const
{
    // A cursor stays current only until `refill` raises the generation.
    return cursor.generation == m_generation;
}

std::vector<SearchResult> TestProvider::search(std::string_view query) const
{
    return search(query, max_search_page);
}

std::vector<SearchResult> TestProvider::search(std::string_view query, std::size_t limit) const
{
    std::vector<SearchResult> out;
    const std::string wanted = lower(query);
    for (const TestEntry& entry : m_entries) {
        // An empty query yields no results. The limit is checked before each entry, so a limit of
        // 0 also yields none.
        if (out.size() >= limit || wanted.empty()) {
            break;
        }
        if (lower(entry.title).find(wanted) != std::string::npos) {
            SearchResult result;
            result.title = entry.title;
            result.subtitle = entry.subtitle;
            result.provider_label = m_name;
            // The target encodes the same resource id and spec id pair that `resolve` matches on.
            result.target = SearchResult::action_target(entry.resource_id, entry.spec.id());
            out.push_back(std::move(result));
        }
    }
    return out;
}

SearchPage TestProvider::page(std::string_view query, const std::optional<SearchCursor>&, std::size_t limit,
    std::size_t page_size) const
{
    SearchPage page;
    // The cursor is ignored and one page is returned, capped at min(limit, page_size); a limit of
    // 2 with a page size of 50 gives at most two results.
    page.results = search(query, std::min(limit, page_size));
    // The total counts only the returned results, not every match.
    page.total_matches = page.results.size();
    return page;
}

std::optional<vorn_actions::ActionSpec> TestProvider::resolve(
    const vorn_actions::ActionAddress& address) const
{
    for (const TestEntry& entry : m_entries) {
        // The first entry matching both the resource id and the action id wins.
        if (entry.resource_id == address.resource_id && entry.spec.id() == address.action_id) {
            return entry.spec;
        }
    }
    return std::nullopt;
}

void TestProvider::refill(std::vector<TestEntry> entries)
{
    m_entries = std::move(entries);
    ++m_generation;
}

vorn_actions::InvocationOutcome TestRoot::execute_invocation(const vorn_actions::InvocationId& id,
    vorn_actions::InvocationMode mode, const vorn_actions::EncodedAction& action)
{
    executed.push_back(Executed {id, mode, action});
    // The scripted answer is used once and then cleared; later executions answer "running".
    auto answer
        = std::exchange(execute_answer, std::nullopt).value_or(vorn_actions::InvocationOutcome::running(id));
    // Whatever id the script held is replaced by the real one.
    answer.invocation = id;
    return answer;
}

vorn_actions::InvocationOutcome TestRoot::invocation_progress(
    const vorn_actions::InvocationId& id, bool cancel)
{
    progress.push_back(Progress {id, cancel});
    // Plain polls and cancel requests draw from separate queues, so scripting one never shifts the
    // other.
    auto& answers = cancel ? cancel_answers : progress_answers;
    if (answers.empty()) {
        return vorn_actions::InvocationOutcome::no_outcome_yet(id);
    }
    auto answer = answers.front();
    answers.pop_front();
    answer.invocation = id;
    return answer;
}

vorn_actions::EncodedAction operation(std::string_view id, std::string_view value)
{
    // With the default empty value this equals what an operation spec yields when no value is
    // supplied.
    return vorn_actions::EncodedAction {"test.operation", json {{"op", id}, {"value", value}}.dump()};
}

vorn_actions::ActionSpec operation_spec(std::string id, std::string label)
{
    // Copied because `id` is moved into the spec before the lambda could read it.
    std::string op = id;
    return vorn_actions::ActionSpec(std::move(id), std::move(label), vorn_actions::SpecClass::Operation,
        [op](const vorn_actions::ActionArgs& args) -> vorn_actions::InvocationResult {
            return operation(op, args.text(vorn_actions::value_parameter).value_or(""));
        });
}

vorn_actions::ActionSpec note_spec(std::string id, std::string label)
{
    return vorn_actions::ActionSpec(std::move(id), std::move(label), vorn_actions::SpecClass::Operation,
        [](const vorn_actions::ActionArgs& args) -> vorn_actions::InvocationResult {
            const std::string note = args.text(vorn_actions::value_parameter).value_or("");
            return vorn_actions::EncodedAction {note_kind, json {{"note", note}}.dump()};
        });
}

void PaletteWindow::SetUp()
{
    auto registered = app.action_registry_mut().register_kind(note_kind,
        [](std::string_view payload) -> tl::expected<std::unique_ptr<vorn_actions::Action>, std::string> {
            // Parsing without exceptions turns malformed text into a non-object, so it is refused
            // by the check below.
            const json value = json::parse(payload, nullptr, false);
            if (!value.is_object() || !value.contains("note") || !value.at("note").is_string()) {
                return tl::unexpected(std::string("a note needs a \"note\" text"));
            }
            return std::make_unique<PutNote>(value.at("note").get<std::string>());
        });
    // `ASSERT_TRUE` returns from `SetUp` on failure, so no loop is built.
    ASSERT_TRUE(registered);
    detail::LoopConfig config;
    config.logical_size = Size {1000, 700};
    config.frame_interval = 0.0;
    loop = std::make_unique<detail::EventLoop>(
        app, root, backend, text, clipboard, Theme::default_theme(), config);
    // Draws one frame so every test starts from a rendered window.
    frame();
}

void PaletteWindow::TearDown()
{
    // The loop holds a raw pointer to the document and the binding was built from it, so both are
    // released before the document.
    loop.reset();
    binding.reset();
    document.reset();
}

void PaletteWindow::open_document(const std::string& name)
{
    auto opened = persist::open(temp_folder(name));
    ASSERT_TRUE(opened) << opened.error();
    document = std::move(*opened);
    journal = std::make_shared<bound_dispatch::ActivityJournal>();
    binding.emplace(bound_dispatch::bind_journal(document->document(), journal));
    loop->set_document(document.get(), nullptr);
}

void PaletteWindow::key(Key named, Modifiers modifiers)
{
    loop->deliver(KeyEvent {named, "", modifiers, false});
}

void PaletteWindow::type(const std::string& typed)
{
    loop->deliver(TextInputEvent {typed});
}

bool PaletteWindow::act(const std::string& id, a11y::ActionKind kind, std::optional<std::string> value)
{
    return loop->perform(a11y::SemanticAction {id, kind, std::move(value)}, std::nullopt);
}

nlohmann::json PaletteWindow::request(const nlohmann::json& message)
{
    automation::Reply reply = automation::dispatch(message, *loop);
    auto* body = std::get_if<nlohmann::json>(&reply);
    // A reply that is not JSON becomes null, so a test's `.at(...)` on it throws instead of
    // reading stale data.
    return body != nullptr ? *body : nlohmann::json(nullptr);
}

} // namespace vorn_ui::test
