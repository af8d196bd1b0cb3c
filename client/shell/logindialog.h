#pragma once

#include <QDialog>

class QLineEdit;

namespace Axl::Client {

// What the login dialog edits. The password lives only in memory, for one
// connect command.
struct LoginParams
{
    QString login;
    QString password;
    QString server;
    int port = -1;
};

// "Подключение к серверу": user name, password, server and port.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(QWidget *parent = nullptr);

    // Shows the dialog filled from `params` (password empty). OK copies the
    // fields back and gives true; Cancel gives false and leaves `params`.
    bool exec(LoginParams &params);

    // Name and server must not be blank; shows a warning otherwise.
    bool validate();

    QLineEdit *userEdit() const { return m_user; }
    QLineEdit *passwordEdit() const { return m_password; }
    QLineEdit *serverEdit() const { return m_server; }
    QLineEdit *portEdit() const { return m_port; }

public slots:
    void slotOk();

private:
    QLineEdit *m_user;
    QLineEdit *m_password;
    QLineEdit *m_server;
    QLineEdit *m_port;
};

} // namespace Axl::Client
