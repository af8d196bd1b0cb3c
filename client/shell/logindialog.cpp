/*
 * Shows the modal connect dialog with user, password, server and port fields. LoginParams are
 * copied into the fields before the dialog is shown and back out on OK. OK goes through validate,
 * which refuses a blank user name or server; Cancel rejects and leaves the params untouched. The
 * password field is cleared before showing and again after it is read, so it holds the text only
 * while the dialog is open.
 */
#include "client/shell/logindialog.h"

#include "client/shell/messages.h"
#include "client/shell/okcancelbuttonpanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Axl::Client {

namespace {
constexpr int kLabelMinWidth = 50;
}

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent)
    , m_user(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_server(new QLineEdit(this))
    , m_port(new QLineEdit(this))
{
    setWindowTitle(tr("Подключение к серверу"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_password->setEchoMode(QLineEdit::Password);

    auto *grid = new QGridLayout;
    const QList<QPair<QString, QLineEdit *>> rows = {
        {tr("Пользователь:"), m_user},
        {tr("Пароль:"), m_password},
        {tr("Сервер:"), m_server},
        {tr("Порт:"), m_port},
    };
    for (int row = 0; row < rows.size(); ++row) {
        auto *label = new QLabel(rows.at(row).first, this);
        label->setMinimumWidth(kLabelMinWidth);
        label->setBuddy(rows.at(row).second);
        grid->addWidget(label, row, 0);
        grid->addWidget(rows.at(row).second, row, 1);
    }

    auto *buttons = new OkCancelButtonPanel(this);
    connect(buttons, &OkCancelButtonPanel::triggeredOk, this, &LoginDialog::slotOk);
    connect(buttons, &OkCancelButtonPanel::triggeredCancel, this, &LoginDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addSpacing(10);
    layout->addWidget(buttons);
    // Fixed to its natural size once the layout is built, so the dialog cannot be resized.
    setFixedSize(sizeHint());
}

bool LoginDialog::exec(LoginParams &params)
{
    m_user->setText(params.login);
    m_password->clear();
    m_server->setText(params.server);
    m_port->setText(QString::number(params.port));
    // With a remembered user name the cursor goes straight to the password; otherwise it starts at
    // the user name.
    if (!params.login.isEmpty())
        m_password->setFocus();
    else
        m_user->setFocus();

    if (QDialog::exec() != QDialog::Accepted)
        return false;

    params.login = m_user->text();
    params.password = m_password->text();
    params.server = m_server->text();
    // A non-numeric port gives 0; validate does not check the port.
    params.port = m_port->text().toInt(nullptr, 10);
    m_password->clear();
    return true;
}

bool LoginDialog::validate()
{
    if (m_user->text().trimmed().isEmpty()) {
        showWarningTo(tr("Необходимо указать имя пользователя!"), this);
        return false;
    }
    if (m_server->text().trimmed().isEmpty()) {
        showWarningTo(tr("Необходимо указать сервер!"), this);
        return false;
    }
    return true;
}

void LoginDialog::slotOk()
{
    // The dialog is accepted only after validation, so exec returns true only with a user name and
    // a server filled in.
    if (validate())
        accept();
}

} // namespace Axl::Client
