/*
 * Bridges CSV export's save dialog to the platform file portal. open_save_dialog builds a save
 * PickRequest from the request's texts and filter, sends it with the stored waker, and returns a
 * receiver. The caller then polls that receiver. Each poll maps the portal's waiting, gone and
 * answer states onto the export's own variants, and translate turns a picked path, a cancel or a
 * failure into a SaveDialogAnswer.
 */
#include "shell/save_dialog_adapter.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <vorn_ui/portal.h>

namespace db_client {

namespace {

SaveDialogAnswer translate(vorn_ui::portal::PickAnswer answer)
{
    return std::visit(
        [](auto&& value) -> SaveDialogAnswer {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, vorn_ui::portal::PickedPath>) {
                return SaveDialogPath {std::move(value.path)};
            } else if constexpr (std::is_same_v<T, vorn_ui::portal::PickCancelled>) {
                return SaveDialogCancelled {};
            } else {
                return SaveDialogFailed {std::move(value.message)};
            }
        },
        std::move(answer));
}

class PortalReceiver final : public SaveDialogReceiver {
public:
    explicit PortalReceiver(vorn_ui::portal::PickReceiver receiver)
        : m_receiver(std::move(receiver))
    { }

    SaveDialogPoll try_receive() override
    {
        vorn_ui::portal::PickPoll poll = m_receiver.try_receive();
        if (std::holds_alternative<vorn_ui::portal::PickWaiting>(poll)) {
            return SaveDialogWaiting {};
        }
        if (std::holds_alternative<vorn_ui::portal::PickGone>(poll)) {
            return SaveDialogGone {};
        }
        // The poll is neither waiting nor gone, so it holds an answer, which is moved out and
        // translated.
        return translate(std::get<vorn_ui::portal::PickAnswer>(std::move(poll)));
    }

private:
    vorn_ui::portal::PickReceiver m_receiver;
};

} // namespace

std::unique_ptr<SaveDialogReceiver> PortalSaveDialog::open_save_dialog(const SaveDialogRequest& request)
{
    auto filter = vorn_ui::portal::FileFilter::named(request.filter_label);
    // An empty glob adds no pattern, so the filter carries its label only.
    if (!request.filter_glob.empty()) {
        filter.glob(request.filter_glob);
    }
    auto pick = vorn_ui::portal::PickRequest::save()
                    .title(request.title)
                    .accept_label(request.accept_label)
                    .suggested_name(request.suggested_name)
                    .filter(std::move(filter))
                    .thread_name(request.thread_name);
    return std::make_unique<PortalReceiver>(pick.send(m_waker));
}

} // namespace db_client
