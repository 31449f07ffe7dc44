#pragma once

// CSV export's save dialog over the platform's file portal.

#include <memory>

#include <vorn_ui/app.h>

#include "session/csv_export.h"

namespace db_client {

/// Shows save dialogs through `vorn_ui::portal`; each answer wakes the event loop.
class PortalSaveDialog final : public SaveDialogPortal {
public:
    explicit PortalSaveDialog(vorn_ui::Waker waker = {})
        : m_waker(std::move(waker))
    { }

    void set_waker(vorn_ui::Waker waker) { m_waker = std::move(waker); }

    std::unique_ptr<SaveDialogReceiver> open_save_dialog(const SaveDialogRequest& request) override;

private:
    vorn_ui::Waker m_waker;
};

} // namespace db_client
