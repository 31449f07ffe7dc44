// Feeds arbitrary bytes to the NUMERIC decoder: it must never crash, every rejection must be one of
// its documented messages, and every accepted value must read as a decimal number.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engines/postgres/pg_values.h"

namespace {

constexpr std::string_view ERRORS[] = {
    "invalid PostgreSQL numeric",
    "negative numeric digit count",
    "invalid PostgreSQL numeric length",
    "invalid PostgreSQL numeric sign",
    "invalid PostgreSQL numeric digit",
};

bool is_known_error(std::string_view message)
{
    for (const std::string_view known : ERRORS) {
        if (message == known) {
            return true;
        }
    }
    return false;
}

// -?digits(.digits)?, or one of the special values.
bool is_decimal_text(std::string_view text)
{
    if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
        return true;
    }
    if (text.starts_with('-')) {
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view integer = text.substr(0, point);
    const std::string_view fraction
        = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto all_digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return all_digits(integer) && (point == std::string_view::npos || all_digits(fraction));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = db_client::PgNumeric::decode(bytes);
    if (!decoded) {
        if (!is_known_error(decoded.error())) {
            std::fprintf(stderr, "unexpected numeric error: %s\n", decoded.error().c_str());
            std::abort();
        }
        return 0;
    }
    if (!is_decimal_text(decoded->text())) {
        std::fprintf(stderr, "numeric text is not a decimal: %s\n", decoded->text().c_str());
        std::abort();
    }
    return 0;
}
