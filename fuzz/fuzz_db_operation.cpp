// Operation payloads arrive from the command palette and automation: decoding must never crash, and
// anything it accepts must survive an encode/decode round trip unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "document/db_operation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto decoded = db_client::decode_db_operation(payload);
    if (!decoded) {
        return 0;
    }
    const auto again = db_client::decode_db_operation(db_client::encode_db_operation_payload(*decoded));
    if (!again || !(*again == *decoded)) {
        __builtin_trap();
    }
    return 0;
}
