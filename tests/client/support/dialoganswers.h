#pragma once

#include "client/shell/dialogseam.h"

#include <QList>
#include <QQueue>

#include <functional>

namespace Axl::Test {

// Answers the client's message boxes and file dialogs through the dialog
// seam for as long as it lives, and records what they asked. Boxes with the
// single button OK are answered OK; questions and file dialogs take the next
// queued answer (No / Cancel when none is queued, and the case counts as
// unexpected).
class DialogAnswers
{
public:
    DialogAnswers();
    ~DialogAnswers();
    DialogAnswers(const DialogAnswers &) = delete;
    DialogAnswers &operator=(const DialogAnswers &) = delete;

    void queueButton(QMessageBox::StandardButton button) { m_buttons.enqueue(button); }
    void queueFile(const QString &path) { m_files.enqueue(path); }
    // Runs inside every message request, before it is answered.
    void setOnMessage(std::function<void(const Axl::Client::MessageRequest &)> hook) { m_hook = std::move(hook); }

    const QList<Axl::Client::MessageRequest> &messages() const { return m_messages; }
    const QList<Axl::Client::FileDialogRequest> &fileRequests() const { return m_fileRequests; }
    QStringList texts() const;
    // The text of the last message, empty when there was none.
    QString lastText() const;
    int unanswered() const { return m_unanswered; }
    void clear();

private:
    QQueue<QMessageBox::StandardButton> m_buttons;
    QQueue<QString> m_files;
    std::function<void(const Axl::Client::MessageRequest &)> m_hook;
    QList<Axl::Client::MessageRequest> m_messages;
    QList<Axl::Client::FileDialogRequest> m_fileRequests;
    int m_unanswered = 0;
};

} // namespace Axl::Test
