// What a long editing history costs a workspace: two hundred replacements of a 1,000-character editor
// text (200,000 characters written, 1,000 alive) in a persisted document. Reported as counters:
//   growth_MB     resident memory the churned document adds (after returning freed memory to the system)
//   logs_MB       bytes of the workspace folder afterwards
//   fresh_open_ms opening an empty workspace
//   reopen_ms     opening the churned workspace (what the next start pays)
//   reopen_ratio  reopen_ms / fresh_open_ms; the goal is 1.2 or less, with growth under 5 MB.
// And the same document loaded from its history or from a snapshot of its merged state.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "vorn_doc/doc.h"
#include "vorn_doc/persist.h"

namespace {

using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjKind;

constexpr int replacements = 200;
constexpr std::size_t text_size = 1000;

double resident_mb()
{
    ::malloc_trim(0);
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string replacement_text(int round)
{
    std::string out;
    while (out.size() < text_size) {
        out += "SELECT " + std::to_string(round) + " AS n FROM t;\n";
    }
    out.resize(text_size);
    return out;
}

std::string temporary_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-doc-history-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

double folder_mb(const std::filesystem::path& folder)
{
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        bytes += entry.file_size(error);
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Milliseconds to open `folder` and read its text, closing it again.
double open_ms(const std::filesystem::path& folder, std::size_t& length)
{
    const auto start = std::chrono::steady_clock::now();
    auto opened = vorn_ui::persist::open(folder);
    if (opened) {
        const vorn_ui::doc::Document& doc = (*opened)->document();
        const auto sql = doc.get(ObjId::root(), "sql");
        length = sql ? doc.text(*sql->object_of(ObjKind::Text)).size() : 0;
    }
    // Closing (flushing, removing the unused log) is not part of a start.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ChurnedWorkspace(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string churned = temporary_folder();
        const std::string empty = temporary_folder();
        if (churned.empty() || empty.empty()) {
            state.SkipWithError("cannot create a temporary folder");
            return;
        }
        const double before = resident_mb();
        double growth = 0;
        {
            auto opened = vorn_ui::persist::open(churned);
            if (!opened) {
                state.SkipWithError(opened.error().c_str());
                return;
            }
            vorn_ui::doc::Document& doc = (*opened)->document();
            const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
            doc.commit();
            for (int round = 1; round <= replacements; ++round) {
                static_cast<void>(vorn_ui::doc::splice_text_diffed(doc, text, replacement_text(round)));
                doc.commit();
            }
            static_cast<void>((*opened)->flush());
            growth = resident_mb() - before;
        }
        std::size_t length = 0;
        const double fresh = open_ms(empty, length);
        const double reopen = open_ms(churned, length);
        if (length != text_size) {
            state.SkipWithError("the reopened workspace lost its text");
            return;
        }
        state.counters["growth_MB"] = growth;
        state.counters["logs_MB"] = folder_mb(churned);
        state.counters["fresh_open_ms"] = fresh;
        state.counters["reopen_ms"] = reopen;
        state.counters["reopen_ratio"] = fresh > 0 ? reopen / fresh : 0;
        std::error_code error;
        std::filesystem::remove_all(churned, error);
        std::filesystem::remove_all(empty, error);
    }
}
BENCHMARK(BM_ChurnedWorkspace)->Unit(benchmark::kMillisecond)->Iterations(3);

// The churned document rebuilt from its whole history (what every start does today) or from a
// snapshot of its merged state (argument 0 and 1); counter bytes is the size of what is read.
void BM_LoadChurnedDocument(benchmark::State& state)
{
    vorn_ui::doc::Document doc;
    const ObjId text = *doc.put_object(ObjId::root(), "sql", ObjKind::Text);
    for (int round = 1; round <= replacements; ++round) {
        static_cast<void>(vorn_ui::doc::splice_text_diffed(doc, text, replacement_text(round)));
        doc.commit();
    }
    const bool from_snapshot = state.range(0) != 0;
    const std::string bytes = from_snapshot ? doc.snapshot() : doc.save();
    for (auto _ : state) {
        auto loaded = from_snapshot ? vorn_ui::doc::Document::from_snapshot(bytes, doc.actor_id())
                                    : vorn_ui::doc::Document::load(bytes, doc.actor_id());
        if (!loaded || loaded->length(text) != text_size) {
            state.SkipWithError("the document did not load");
            return;
        }
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_LoadChurnedDocument)->ArgName("snapshot")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
