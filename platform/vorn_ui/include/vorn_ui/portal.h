#pragma once

// The file portal: a save dialog that runs on its own thread and answers once.
//
//     auto receiver = portal::PickRequest::save()
//                         .title("Export query results")
//                         .accept_label("Export CSV")
//                         .suggested_name("query-results.csv")
//                         .filter(portal::FileFilter::named("CSV files").glob("*.csv"))
//                         .thread_name("my-app-export")
//                         .send(app.waker());
//     ...each frame, on the interface thread:
//     auto poll = receiver.try_receive();   // never blocks
//
// `send` tries, in order: the desktop portal's file chooser over D-Bus (only when a session bus address
// is set), then `zenity`, then gives up with an error that says what to install. While automation
// answers dialogs (`answer_by_automation`), no dialog is shown: the request waits until an automation
// client answers it (the "dialogs" and "answer-dialog" commands, docs/automation.md).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vorn_ui/app.h"
#include <vorn_base/result.h>

namespace vorn_ui::portal {

/// One entry of the dialog's file-type list: a label and the shell-style patterns it matches.
class FileFilter {
public:
    /// A filter called `label` that matches nothing until patterns are added.
    static FileFilter named(std::string label);

    /// Adds a pattern such as "*.csv" (shell glob syntax, matched case-sensitively by most choosers).
    FileFilter& glob(std::string pattern) &;
    FileFilter glob(std::string pattern) &&;

    const std::string& label() const { return m_label; }
    const std::vector<std::string>& globs() const { return m_globs; }

    friend bool operator==(const FileFilter&, const FileFilter&) = default;

private:
    explicit FileFilter(std::string label)
        : m_label(std::move(label))
    { }

    std::string m_label;
    std::vector<std::string> m_globs;
};

/// The user chose this path (absolute, local). Nothing has been created there yet.
struct PickedPath {
    std::filesystem::path path;
};
/// The user closed the dialog without choosing.
struct PickCancelled { };
/// The dialog could not be shown or failed; `message` is for the user.
struct PickFailed {
    std::string message;
};
/// The dialog's single answer.
using PickAnswer = std::variant<PickedPath, PickCancelled, PickFailed>;

/// No answer yet.
struct PickWaiting { };
/// The dialog side ended without answering (its thread stopped, the portal service went away).
struct PickGone { };
/// What a look at the receiver finds.
using PickPoll = std::variant<PickWaiting, PickGone, PickAnswer>;

namespace detail {
struct PickChannel;
}

/// The receiving end of one dialog's answer. Movable, not copyable. Destroying it before the answer
/// arrives closes the dialog (if the chooser supports that) and drops its answer.
class PickReceiver {
public:
    explicit PickReceiver(std::shared_ptr<detail::PickChannel> channel);
    PickReceiver(PickReceiver&&) noexcept;
    PickReceiver& operator=(PickReceiver&&) noexcept;
    PickReceiver(const PickReceiver&) = delete;
    PickReceiver& operator=(const PickReceiver&) = delete;
    ~PickReceiver();

    /// Looks for the answer without blocking: PickWaiting until it arrives, then the answer (or
    /// PickGone), and the same thing again on every later call.
    PickPoll try_receive();

    /// Waits at most `timeout` for the answer; PickWaiting when it did not come in time. Meant for
    /// tests and tools, never for the interface thread.
    PickPoll wait_for(std::chrono::milliseconds timeout);

private:
    void abandon();

    std::shared_ptr<detail::PickChannel> m_channel;
};

/// What a request asks for; the automation listing shows it too.
struct PickDetails {
    std::string title;
    /// The label of the accept button; empty leaves the chooser's own ("Save").
    std::string accept_label;
    /// The file name the dialog starts with; empty for none.
    std::string suggested_name;
    /// The file-type list, the first entry selected.
    std::vector<FileFilter> filters;
    /// The name of the dialog's thread (the system keeps its first 15 bytes).
    std::string thread_name = "vorn-file-pick";

    friend bool operator==(const PickDetails&, const PickDetails&) = default;
};

/// A file dialog to show. Build it with `save()` and the setters, then `send` it.
class PickRequest {
public:
    /// A save dialog: the user names a file that need not exist.
    static PickRequest save();

    PickRequest& title(std::string text) &;
    PickRequest title(std::string text) &&;
    PickRequest& accept_label(std::string text) &;
    PickRequest accept_label(std::string text) &&;
    PickRequest& suggested_name(std::string name) &;
    PickRequest suggested_name(std::string name) &&;
    /// Appends a filter; filters without patterns are left out of the dialog.
    PickRequest& filter(FileFilter filter) &;
    PickRequest filter(FileFilter filter) &&;
    PickRequest& thread_name(std::string name) &;
    PickRequest thread_name(std::string name) &&;

    const PickDetails& details() const { return m_details; }

    /// Starts the dialog on its own thread and returns the receiver of its answer. Never blocks and
    /// never fails: a dialog that cannot be shown answers PickFailed. `waker` is woken once the answer
    /// (or PickGone) is available. The environment (session bus address, PATH) is read here, on the
    /// calling thread.
    PickReceiver send(Waker waker = {}) const;

private:
    PickRequest() = default;

    PickDetails m_details;
};

/// Whether requests wait for an automation client instead of showing a dialog.
enum class AnswerMode {
    Dialog,
    Automation,
};

/// Sets how requests sent from now on are answered (process-wide). Requests already sent keep theirs.
void set_answer_mode(AnswerMode mode);
AnswerMode answer_mode();

/// Switches to AnswerMode::Automation and registers the automation commands "dialogs" and
/// "answer-dialog". The launcher calls it when the automation socket is opened.
void answer_by_automation();

/// A request waiting for an automation answer.
struct PendingPick {
    /// Unique in this process, increasing from 1.
    std::uint64_t id = 0;
    PickDetails details;
};

/// The requests waiting for an automation answer, oldest first.
std::vector<PendingPick> pending_picks();

/// Answers the waiting request `id` and removes it; fails when no such request waits. A PickedPath
/// must be absolute.
vorn::Result<void> answer_pick(std::uint64_t id, PickAnswer answer);

} // namespace vorn_ui::portal
