/*
 * Installs message and file answerers on the dialog seam when constructed and clears both when
 * destroyed. The lambdas capture this, so they act only while the object lives. Each request is
 * recorded before it is answered from the queues.
 */
#include "support/dialoganswers.h"

namespace Axl::Test {

using namespace Axl::Client;

DialogAnswers::DialogAnswers()
{
    DialogSeam::setMessageAnswerer([this](const MessageRequest &request) {
        m_messages.append(request);
        if (m_hook)
            m_hook(request);
        switch (request.kind) {
        case MessageKind::Question:
        case MessageKind::QuestionYesNoCancel:
            if (m_buttons.isEmpty()) {
                ++m_unanswered;
                // With nothing queued, a yes/no question answers No and a three-way question
                // answers Cancel, and the miss is counted.
                return request.kind == MessageKind::Question ? QMessageBox::No : QMessageBox::Cancel;
            }
            return m_buttons.dequeue();
        default:
            // Any other kind of message is answered Ok without touching the button queue.
            return QMessageBox::Ok;
        }
    });
    DialogSeam::setFileAnswerer([this](const FileDialogRequest &request) {
        m_fileRequests.append(request);
        if (m_files.isEmpty()) {
            ++m_unanswered;
            // An empty path stands for a cancelled file dialog.
            return QString();
        }
        return m_files.dequeue();
    });
}

DialogAnswers::~DialogAnswers()
{
    DialogSeam::setMessageAnswerer({});
    DialogSeam::setFileAnswerer({});
}

QStringList DialogAnswers::texts() const
{
    QStringList texts;
    for (const MessageRequest &request : m_messages)
        texts.append(request.text);
    return texts;
}

QString DialogAnswers::lastText() const
{
    return m_messages.isEmpty() ? QString() : m_messages.last().text;
}

void DialogAnswers::clear()
{
    m_buttons.clear();
    m_files.clear();
    m_messages.clear();
    m_fileRequests.clear();
    m_unanswered = 0;
}

} // namespace Axl::Test
