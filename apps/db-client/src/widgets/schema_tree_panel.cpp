#include "widgets/schema_tree_panel.h"

#include "widgets/paint_helpers.h"

namespace db_client {

void SchemaTreePanel::layout(const Rect& area)
{
    m_area = to_ui_rect(area);
}

void SchemaTreePanel::paint(vorn_ui::Scene&, vorn_ui::PaintContext&) const { }

bool SchemaTreePanel::hit(vorn_ui::Point point) const
{
    return !m_area.is_empty() && m_area.contains(point);
}

std::optional<vorn_ui::a11y::AccessNode> SchemaTreePanel::access_node() const
{
    return std::nullopt;
}

} // namespace db_client
