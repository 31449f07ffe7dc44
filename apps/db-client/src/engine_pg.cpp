// Placeholder until the PostgreSQL engine lands.
#include "engine.h"

namespace db_client {
Result<std::unique_ptr<LiveConnection>> open_postgres(const ConnectionRecord&)
{
    return fail("PostgreSQL engine is not built yet");
}
} // namespace db_client
