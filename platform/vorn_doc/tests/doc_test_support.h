#pragma once

// Helpers shared by the document store's tests.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "vorn_doc/doc.h"

namespace vorn_ui::doc::testing {

/// The whole content under `obj` in one canonical line: maps as {"key":value,...} in key order,
/// lists as [...], text as t"...", scalars in their debug form. Equal dumps mean equal content.
inline std::string dump(const Document& doc, const ObjId& obj = ObjId::root())
{
    const auto value_text = [&doc](const Value& value) {
        if (const auto ref = value.object()) {
            return dump(doc, ref->id);
        }
        return value.scalar()->debug_string();
    };
    std::string out;
    switch (doc.kind(obj).value_or(ObjKind::Map)) {
    case ObjKind::Map:
        out = "{";
        for (const std::string& key : doc.keys(obj)) {
            if (out.size() > 1) {
                out += ",";
            }
            out += "\"" + key + "\":" + value_text(*doc.get(obj, key));
        }
        return out + "}";
    case ObjKind::List:
        out = "[";
        for (std::size_t i = 0; i < doc.length(obj); ++i) {
            if (i > 0) {
                out += ",";
            }
            out += value_text(*doc.get(obj, i));
        }
        return out + "]";
    case ObjKind::Text:
        return "t\"" + doc.text(obj) + "\"";
    }
    return out;
}

/// A fixed actor id whose bytes are all `byte` (tests that need a known tie-break order).
inline ActorId actor_of(std::uint8_t byte)
{
    ActorId id;
    id.bytes.fill(byte);
    return id;
}

/// Delivers every change `from` holds that `to` lacks.
inline ApplyReport sync(const Document& from, Document& to)
{
    const std::vector<Change> changes = from.changes_since(to.heads());
    return to.apply_changes(changes);
}

/// A fresh folder under the temporary directory named after `prefix`, removed with everything in it
/// afterwards (made writable again first, for tests that take its permissions away).
class TempFolder {
public:
    explicit TempFolder(const char* prefix = "doc-test")
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        const char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(
            m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace vorn_ui::doc::testing
