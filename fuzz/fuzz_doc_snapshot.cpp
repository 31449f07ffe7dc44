// Fuzzes the snapshot reader: whatever a snapshot file holds, loading it must not crash, and what it
// accepts must be a document that reads whole, writes a snapshot again and reloads from that to the
// same content. The log offsets record that the workspace keeps in a snapshot is decoded as well.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot_file.h"
#include "vorn_doc/doc.h"

namespace {

using vorn_ui::doc::ActorId;
using vorn_ui::doc::Document;
using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjKind;
using vorn_ui::doc::SnapshotExtra;
using vorn_ui::doc::Value;

ActorId reader_actor()
{
    ActorId actor;
    actor.bytes.fill(0x33);
    return actor;
}

// The content under `obj` in one canonical line (objects nested in place), reading every value.
std::string dump(const Document& doc, const ObjId& obj, int depth = 0)
{
    if (depth > 64) {
        return "...";
    }
    const auto value_text = [&doc, depth](const Value& value) {
        if (const auto ref = value.object()) {
            return dump(doc, ref->id, depth + 1);
        }
        return value.scalar()->debug_string();
    };
    std::string out;
    switch (doc.kind(obj).value_or(ObjKind::Map)) {
    case ObjKind::Map:
        for (const std::string& key : doc.keys(obj)) {
            const auto value = doc.get(obj, key);
            out += key + "=" + (value ? value_text(*value) : "?") + ";";
        }
        return "{" + out + "}";
    case ObjKind::List:
        for (std::size_t i = 0; i < doc.length(obj); ++i) {
            const auto value = doc.get(obj, i);
            out += (value ? value_text(*value) : "?") + ",";
        }
        return "[" + out + "]";
    case ObjKind::Text:
        return "t\"" + doc.text(obj) + "\"";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<SnapshotExtra> extra;
    auto loaded = Document::from_snapshot(input, reader_actor(), &extra);
    for (const SnapshotExtra& record : extra) {
        if (record.kind == vorn_ui::persist::detail::log_offsets_kind) {
            static_cast<void>(vorn_ui::persist::detail::decode_log_offsets(record.body));
        }
    }
    if (!loaded) {
        return 0;
    }
    const std::string content = dump(*loaded, ObjId::root());
    static_cast<void>(loaded->memory_use());

    // What was accepted round-trips: written again and reloaded, it holds the same content.
    const std::string again = loaded->snapshot(extra);
    auto reloaded = Document::from_snapshot(again, reader_actor());
    if (!reloaded || dump(*reloaded, ObjId::root()) != content) {
        std::abort();
    }
    // And it takes local edits on top.
    if (loaded->put(ObjId::root(), "fuzz", "edit")) {
        loaded->commit();
    }
    return 0;
}
