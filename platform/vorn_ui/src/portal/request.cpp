/*
 * Implements the public builders for file filters and save requests, and starts each request.
 * PickRequest::send makes a sender/receiver pair. In automation mode the sender is parked for an
 * automation client; otherwise a detached thread runs run_save_dialog, which tries the desktop
 * portal, then zenity, then answers with an error that says what to install. The environment is
 * read on the sending thread and copied into the dialog thread.
 */
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>


#include <fmt/format.h>
#include <vorn_base/thread_name.h>

#include "channel.h"
#include "dbus_chooser.h"
#include "pending.h"
#include "zenity_chooser.h"

namespace vorn_ui::portal {

namespace {

// Used when PATH is unset, so zenity can still be found.
constexpr const char* fallback_search_path = "/usr/local/bin:/usr/bin:/bin";
/// Linux keeps 15 bytes of a thread's name.

/// What the dialog thread needs from the environment, read on the sending thread.
struct Environment {
    std::string bus_address;
    std::string search_path;
};

Environment read_environment()
{
    Environment environment;
    // An unset variable leaves bus_address empty, and run_save_dialog then skips the portal.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr) {
        environment.bus_address = address;
    }
    const char* path = std::getenv("PATH");
    environment.search_path = path != nullptr ? path : fallback_search_path;
    return environment;
}

std::string no_chooser_message(const std::string& portal_problem)
{
    std::string message = "No file chooser is available: install xdg-desktop-portal with a desktop backend "
                          "(such as xdg-desktop-portal-gtk), or zenity";
    if (!portal_problem.empty()) {
        message += fmt::format(" ({})", portal_problem);
    }
    return message;
}

/// The dialog thread: the portal when a session bus is set, then zenity, then the error.
void run_save_dialog(const PickDetails& details, const Environment& environment, PickSender& sender)
{
    std::string portal_problem;
    if (!environment.bus_address.empty()) {
        auto outcome = detail::run_portal_save(details, environment.bus_address, sender);
        // A set result means the portal took the request. Only a real answer is forwarded;
        // PickGone sends nothing.
        if (outcome.result) {
            if (auto* answer = std::get_if<PickAnswer>(&*outcome.result)) {
                sender.answer(std::move(*answer));
            }
            return;
        }
        // Kept so the final error can say why the portal was not used.
        portal_problem = std::move(outcome.unavailable_reason);
    }
    // Either the receiver was dropped before the portal ran, or run_portal_save saw no bus and
    // returned. Either way, zenity is not started for a dropped receiver.
    if (sender.abandoned()) {
        return;
    }
    if (auto zenity = detail::find_program("zenity", environment.search_path)) {
        sender.answer(detail::run_zenity(*zenity, details, sender));
        return;
    }
    sender.answer(PickFailed {no_chooser_message(portal_problem)});
}

} // namespace

FileFilter FileFilter::named(std::string label)
{
    return FileFilter(std::move(label));
}

// The lvalue overload returns a reference for chaining on a named filter. The rvalue overload
// returns by value for chains such as FileFilter::named("Text").glob("*.txt").
FileFilter& FileFilter::glob(std::string pattern) &
{
    m_globs.push_back(std::move(pattern));
    return *this;
}

FileFilter FileFilter::glob(std::string pattern) &&
{
    m_globs.push_back(std::move(pattern));
    return std::move(*this);
}

PickRequest PickRequest::save()
{
    return PickRequest();
}

PickRequest& PickRequest::title(std::string text) &
{
    m_details.title = std::move(text);
    return *this;
}

PickRequest PickRequest::title(std::string text) &&
{
    m_details.title = std::move(text);
    return std::move(*this);
}

PickRequest& PickRequest::accept_label(std::string text) &
{
    m_details.accept_label = std::move(text);
    return *this;
}

PickRequest PickRequest::accept_label(std::string text) &&
{
    m_details.accept_label = std::move(text);
    return std::move(*this);
}

PickRequest& PickRequest::suggested_name(std::string name) &
{
    m_details.suggested_name = std::move(name);
    return *this;
}

PickRequest PickRequest::suggested_name(std::string name) &&
{
    m_details.suggested_name = std::move(name);
    return std::move(*this);
}

PickRequest& PickRequest::thread_name(std::string name) &
{
    m_details.thread_name = std::move(name);
    return *this;
}

PickRequest PickRequest::thread_name(std::string name) &&
{
    m_details.thread_name = std::move(name);
    return std::move(*this);
}

PickRequest& PickRequest::filter(FileFilter filter) &
{
    m_details.filters.push_back(std::move(filter));
    return *this;
}

PickRequest PickRequest::filter(FileFilter filter) &&
{
    m_details.filters.push_back(std::move(filter));
    return std::move(*this);
}

// The method is const and copies m_details each time, so one request can be sent more than once.
PickReceiver PickRequest::send(Waker waker) const
{
    auto pair = make_pick_pair(std::move(waker));
    if (answer_mode() == AnswerMode::Automation) {
        detail::hold_for_automation(m_details, std::move(pair.sender));
        return std::move(pair.receiver);
    }
    // The sender is shared so it still exists for the error answer below if creating the thread
    // throws and destroys the lambda's copy.
    auto sender = std::make_shared<PickSender>(std::move(pair.sender));
    try {
        std::thread([sender, details = m_details, environment = read_environment()] {
            if (!details.thread_name.empty()) {
                vorn::name_this_thread(details.thread_name);
            }
            run_save_dialog(details, environment, *sender);
        }).detach();
    } catch (const std::system_error& error) {
        // std::thread throws system_error when no thread can be created.
        sender->answer(PickFailed {fmt::format("Couldn't start the save dialog's thread: {}", error.what())});
    }
    return std::move(pair.receiver);
}

} // namespace vorn_ui::portal
