// What a long editing history costs a workspace: two hundred replacements of a 1,000-character editor
// text (200,000 characters written, 1,000 alive) in a persisted document. Reported as counters:
//   growth_MB     resident memory the churned document adds (after returning freed memory to the system)
//   logs_MB       bytes of the workspace folder afterwards
//   fresh_open_ms opening an empty workspace
//   reopen_ms     opening the churned workspace (what the next start pays)
//   reopen_ratio  reopen_ms / fresh_open_ms; the goal is 1.2 or less, with growth under 5 MB.
//   restarted_MB  bytes of the folder after one more start, which drops the logs its snapshots cover
//   logs_left     log files in the folder then
// And the same document loaded from its history or from a snapshot of its merged state; opening a
// workspace whose log is a mebibyte of false record headers; merging one change that inserts 200,000
// list elements at the head.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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

std::size_t log_count(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".log") {
            ++count;
        }
    }
    return count;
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
        {
            // One more start: it snapshots what the earlier session left and drops that session's log.
            auto restarted = vorn_ui::persist::open(churned);
            if (restarted) {
                static_cast<void>((*restarted)->flush());
            }
        }
        state.counters["restarted_MB"] = folder_mb(churned);
        state.counters["logs_left"] = static_cast<double>(log_count(churned));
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

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void append_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Opening a workspace whose only other log is a mebibyte of record headers that each claim the rest of
// the file: the reader resynchronises after each in bounded work.
void BM_OpenDamagedLog(benchmark::State& state)
{
    vorn_ui::doc::ActorId actor;
    actor.bytes.fill(0x5A);
    std::string log = "VORNLOG1";
    log.append(reinterpret_cast<const char*>(actor.bytes.data()), actor.bytes.size());
    append_u32(log, crc32(log));
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 10;
    // Each claims exactly the rest of the file, so every one must be checked against its checksum.
    const std::size_t headers = (size - log.size()) / 12;
    const std::size_t end = log.size() + headers * 12;
    while (log.size() < end) {
        append_u32(log, 0x31524456); // a record's magic
        append_u32(log, static_cast<std::uint32_t>(end - log.size() - 12));
        append_u32(log, 0xDEADBEEF);
    }
    for (auto _ : state) {
        // A fresh folder each time: a start drops a gone process's log once its snapshots cover it.
        state.PauseTiming();
        const std::string folder = temporary_folder();
        std::ofstream(std::filesystem::path(folder) / (actor.to_hex() + ".log"), std::ios::binary) << log;
        state.ResumeTiming();
        {
            vorn_ui::persist::OpenOptions options;
            options.on_warning = [](std::string_view) {};
            auto opened = vorn_ui::persist::open(folder, std::move(options));
            if (!opened) {
                state.SkipWithError(opened.error().c_str());
            }
            state.PauseTiming();
        }
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_OpenDamagedLog)->ArgName("KiB")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// Merging one change that inserts `range(0)` list elements, each at the head.
void BM_MergeHeadInserts(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    vorn_ui::doc::Document author;
    const ObjId items = *author.put_object(ObjId::root(), "items", ObjKind::List);
    for (std::size_t i = 0; i < count; ++i) {
        static_cast<void>(author.insert(items, 0, std::uint64_t {i}));
    }
    author.commit();
    const std::vector<vorn_ui::doc::Change> changes = author.changes();
    for (auto _ : state) {
        vorn_ui::doc::Document reader;
        const vorn_ui::doc::ApplyReport report = reader.apply_changes(changes);
        if (reader.length(items) != count) {
            state.SkipWithError("the list did not merge");
            break;
        }
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_MergeHeadInserts)->ArgName("inserts")->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
