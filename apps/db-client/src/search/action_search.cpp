// The actions the search surfaces list by their labels ("Export CSV" for "export"), taken from the
// resources of the last successful search refresh under the state's read lock.

#include <mutex>

#include "search/search_index.h"

namespace db_client {

std::vector<vorn_ui::SearchResult> SearchState::matching_actions(
    std::string_view query, std::size_t limit) const
{
    std::shared_lock lock(m_lock);
    return vorn_ui::match_actions(query, m_resources.all(), limit);
}

std::vector<vorn_ui::SearchResult> DatabaseSearchProvider::actions(
    std::string_view query, std::size_t limit) const
{
    return m_state->matching_actions(query, std::min(limit, vorn_ui::max_search_page));
}

} // namespace db_client
