// Fuzzes the workspace log loader: whatever a log file holds, loading the folder must not crash, and
// every intact record that sits before or after the damage must still reach the document.
//
// The first input byte picks the shape of the log:
//   0  the rest of the input is the whole file;
//   1  a header and five valid records, then the rest of the input as a damaged tail;
//   2  the same five records with the rest of the input spliced in between two of them (the second
//      input byte says where).
// Shapes 1 and 2 check that the five records are in the loaded document.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"
#include "log_file.h"
#include "log_set.h"
#include "vorn_doc/doc.h"

namespace {

namespace fs = std::filesystem;
using vorn_ui::doc::ActorId;
using vorn_ui::doc::Document;
using vorn_ui::doc::ObjId;

constexpr int record_count = 5;

ActorId writer_actor()
{
    ActorId actor;
    actor.bytes.fill(0x5A);
    return actor;
}

// Five framed records of one writer, each putting one key ("k0" ... "k4").
const std::vector<std::string>& valid_records()
{
    static const std::vector<std::string> records = [] {
        Document doc(writer_actor());
        std::vector<std::string> out;
        for (int i = 0; i < record_count; ++i) {
            static_cast<void>(doc.put(ObjId::root(), "k" + std::to_string(i), i));
            doc.commit();
        }
        for (const auto& change : doc.changes()) {
            std::string record;
            vorn_ui::doc::detail::append_record(record, vorn_ui::doc::encode_change(change));
            out.push_back(std::move(record));
        }
        return out;
    }();
    return records;
}

// A fresh folder for one input, removed when the input is done.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "fuzz-doc-log-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const int shape = data[0] % 3;
    std::string_view rest = input.substr(1);

    std::string log;
    std::size_t splice_at = record_count;
    if (shape == 0) {
        log = std::string(rest);
    } else {
        if (shape == 2 && !rest.empty()) {
            splice_at = static_cast<std::uint8_t>(rest.front()) % (record_count + 1);
            rest.remove_prefix(1);
        }
        log = vorn_ui::persist::detail::log_header(writer_actor());
        for (int i = 0; i < record_count; ++i) {
            if (static_cast<std::size_t>(i) == splice_at) {
                log += rest;
            }
            log += valid_records()[static_cast<std::size_t>(i)];
        }
        if (splice_at == record_count) {
            log += rest;
        }
    }

    const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    std::ofstream(folder / vorn_ui::persist::detail::log_file_name(writer_actor()), std::ios::binary) << log;

    // The loader as opening a workspace runs it, without creating a log of this process's own: a pass
    // over the logs, then one more for the dependencies still missing, giving up those that the logs
    // can never supply.
    vorn_ui::persist::detail::LogSet logs(folder, "");
    Document doc;
    const auto pass = [&logs, &doc](const std::vector<vorn_ui::doc::ChangeRef>& missing) {
        const vorn_ui::persist::detail::LogSet::Decoded decoded = logs.read_new_records(missing);
        static_cast<void>(doc.apply_changes(decoded.changes));
        const std::vector<vorn_ui::doc::ChangeRef> still = doc.missing_dependencies();
        std::vector<vorn_ui::doc::ChangeRef> lost;
        for (const vorn_ui::doc::ChangeRef& ref : decoded.lost) {
            if (std::find(still.begin(), still.end(), ref) != still.end()
                && std::find(lost.begin(), lost.end(), ref) == lost.end()) {
                lost.push_back(ref);
            }
        }
        if (!lost.empty()) {
            static_cast<void>(doc.declare_lost(lost));
        }
    };
    pass({});
    if (const std::vector<vorn_ui::doc::ChangeRef> missing = doc.missing_dependencies(); !missing.empty()) {
        pass(missing);
    }
    if (shape != 0) {
        // Every valid record before the damage is in. So is every one after it, unless the damage
        // itself holds an intact record (one the fuzzer forged, checksum and all) that may displace it.
        const bool forged = !vorn_ui::doc::detail::scan_records(rest).payloads.empty();
        const std::size_t must_have = forged ? std::min<std::size_t>(splice_at, record_count) : record_count;
        std::vector<bool> present(record_count, false);
        for (const auto& change : doc.changes()) {
            if (change.actor == writer_actor() && change.seq >= 1 && change.seq <= record_count) {
                present[change.seq - 1] = true;
            }
        }
        for (std::size_t i = 0; i < must_have; ++i) {
            if (!present[i]) {
                std::abort();
            }
        }
    }
    // Reading the whole document must work whatever was merged.
    for (const std::string& key : doc.keys(ObjId::root())) {
        static_cast<void>(doc.get(ObjId::root(), key));
    }
    return 0;
}
