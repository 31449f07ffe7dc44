// Document action payloads arrive from the command palette, automation and collaborators' specs:
// decoding must never crash, anything it accepts must survive an encode/decode round trip unchanged,
// and applying it to a document must not crash either.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "document/actions.h"
#include "document/workspace_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto decoded = db_client::decode_db_action(payload);
    if (!decoded) {
        return 0;
    }
    const auto again = db_client::decode_db_action(db_client::encode_db_action_payload(*decoded));
    if (!again || !(*again == *decoded)) {
        __builtin_trap();
    }

    db_client::Document document;
    if (!db_client::apply_db_action(*decoded, document)) {
        __builtin_trap();
    }
    (void)db_client::load_connections(document);
    (void)db_client::load_saved_queries(document);
    return 0;
}
