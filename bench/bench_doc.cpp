// The document store on the paths the interface thread runs every frame or keystroke: typing into
// the editor text (a splice and a commit), the editor's whole-text diffed splice, merging another
// actor's typing, loading a long history, and a commit on a persisted document, which must not wait
// for the disk.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "vorn_doc/doc.h"
#include "vorn_doc/persist.h"

namespace {

using vorn_ui::doc::Change;
using vorn_ui::doc::Document;
using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjKind;

std::string sql_text(std::size_t code_points)
{
    static const std::string line = "SELECT name, caf\xC3\xA9 FROM t WHERE id = 42;\n";
    std::string out;
    while (out.size() < code_points) {
        out += line;
    }
    out.resize(code_points);
    return out;
}

// A document whose "sql" text holds `code_points` characters, committed.
Document document_with_text(std::size_t code_points, ObjId& text)
{
    Document doc;
    text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
    static_cast<void>(doc.splice_text(text, 0, 0, sql_text(code_points)));
    doc.commit();
    return doc;
}

void BM_TypeOneCharacterAndCommit(benchmark::State& state)
{
    ObjId text = ObjId::root();
    Document doc = document_with_text(static_cast<std::size_t>(state.range(0)), text);
    std::size_t at = doc.length(text) / 2;
    for (auto _ : state) {
        static_cast<void>(doc.splice_text(text, at++, 0, "x"));
        doc.commit();
    }
}
BENCHMARK(BM_TypeOneCharacterAndCommit)->Arg(1000)->Arg(10000)->Arg(100000);

// The editor's text of 10,000 SQL lines (about 600 KB).
Document document_with_ten_thousand_lines(ObjId& text)
{
    std::string lines;
    for (int i = 0; i < 10000; ++i) {
        lines += "SELECT name, unit_price FROM tracks WHERE track_id = " + std::to_string(i) + "; -- row\n";
    }
    Document doc;
    text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
    static_cast<void>(doc.splice_text(text, 0, 0, lines));
    doc.commit();
    return doc;
}

// One keystroke into 10,000 lines at the start, the middle or the end (argument 0, 1, 2), typing on
// from there; with read != 0 the whole text is read back after each one, as the editor does when it
// takes in remote edits.
void BM_KeystrokeInTenThousandLines(benchmark::State& state)
{
    ObjId text = ObjId::root();
    Document doc = document_with_ten_thousand_lines(text);
    const bool read = state.range(1) != 0;
    std::size_t at = doc.length(text) * static_cast<std::size_t>(state.range(0)) / 2;
    if (read) {
        benchmark::DoNotOptimize(doc.text(text).size());
    }
    for (auto _ : state) {
        static_cast<void>(doc.splice_text(text, at++, 0, "x"));
        doc.commit();
        if (read) {
            benchmark::DoNotOptimize(doc.text(text).size());
        }
    }
}
BENCHMARK(BM_KeystrokeInTenThousandLines)
    ->ArgNames({"at", "read"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// Deleting one character of 10,000 lines at the start (Delete), the middle or the end (Backspace,
// moving back from there).
void BM_DeleteInTenThousandLines(benchmark::State& state)
{
    ObjId text = ObjId::root();
    Document doc = document_with_ten_thousand_lines(text);
    std::size_t at = doc.length(text) * static_cast<std::size_t>(state.range(0)) / 2;
    for (auto _ : state) {
        if (doc.length(text) == 0) {
            state.SkipWithError("the text ran out");
            break;
        }
        at = std::min(at > 0 ? at - 1 : 0, doc.length(text) - 1);
        static_cast<void>(doc.splice_text(text, at, 1, ""));
        doc.commit();
    }
}
// A fixed count, well below the 600,000 characters there are to delete.
BENCHMARK(BM_DeleteInTenThousandLines)
    ->ArgName("at")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(200000)
    ->Unit(benchmark::kMicrosecond);

void BM_DiffedSpliceOfTheWholeText(benchmark::State& state)
{
    ObjId text = ObjId::root();
    Document doc = document_with_text(static_cast<std::size_t>(state.range(0)), text);
    std::string edited = doc.text(text);
    std::size_t at = edited.size() / 2;
    for (auto _ : state) {
        edited.insert(at++, 1, 'y');
        static_cast<void>(vorn_ui::doc::splice_text_diffed(doc, text, edited));
        doc.commit();
    }
}
BENCHMARK(BM_DiffedSpliceOfTheWholeText)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_MergeAnotherActorsTyping(benchmark::State& state)
{
    ObjId text = ObjId::root();
    Document author = document_with_text(10000, text);
    const std::vector<Change> base = author.changes();
    const auto keystrokes = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < keystrokes; ++i) {
        static_cast<void>(author.splice_text(text, 5000 + i, 0, "z"));
        author.commit();
    }
    const std::vector<Change> typing = author.changes_since(vorn_ui::doc::Heads {{base.back().ref()}});
    for (auto _ : state) {
        state.PauseTiming();
        Document reader;
        reader.apply_changes(base);
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader.apply_changes(typing).applied);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keystrokes));
}
BENCHMARK(BM_MergeAnotherActorsTyping)->Arg(1000);

void BM_LoadLongHistory(benchmark::State& state)
{
    ObjId text = ObjId::root();
    Document doc = document_with_text(2000, text);
    const auto keystrokes = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < keystrokes; ++i) {
        // Typing with a backspace now and then, moving through the text.
        const std::size_t at = (i * 7) % doc.length(text);
        static_cast<void>(i % 5 == 4 ? doc.splice_text(text, at, 1, "") : doc.splice_text(text, at, 0, "k"));
        doc.commit();
    }
    const std::string saved = doc.save();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Document::load(saved).has_value());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keystrokes));
}
BENCHMARK(BM_LoadLongHistory)->Arg(20000)->Unit(benchmark::kMillisecond);

// A commit on a persisted document only queues the change; the persistence thread writes and syncs.
void BM_PersistedCommitDoesNotWaitForTheDisk(benchmark::State& state)
{
    std::string pattern = (std::filesystem::current_path() / "bench-doc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("cannot create a scratch folder");
        return;
    }
    {
        auto opened = vorn_ui::persist::open(pattern);
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            return;
        }
        Document& doc = (*opened)->document();
        const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
        std::size_t at = 0;
        for (auto _ : state) {
            static_cast<void>(doc.splice_text(text, at++, 0, "q"));
            (*opened)->commit();
        }
        // After the timed loop: the queued changes reach the disk before the folder goes.
        static_cast<void>((*opened)->flush());
    }
    std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_PersistedCommitDoesNotWaitForTheDisk);

} // namespace

BENCHMARK_MAIN();
