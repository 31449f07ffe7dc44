// Placeholder until the MySQL engine lands.
#include "engine.h"

namespace db_client {
Result<std::unique_ptr<LiveConnection>> open_mysql(const ConnectionRecord&)
{
    return fail("MySQL engine is not built yet");
}
} // namespace db_client
