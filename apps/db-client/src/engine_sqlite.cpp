// Placeholder until the SQLite engine lands.
#include "engine.h"

namespace db_client {
Result<std::unique_ptr<LiveConnection>> open_sqlite(const ConnectionRecord&)
{
    return fail("SQLite engine is not built yet");
}
Result<std::unique_ptr<LiveConnection>> open_sample_database()
{
    return fail("SQLite engine is not built yet");
}
} // namespace db_client
