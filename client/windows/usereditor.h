#pragma once

#include "client/shell/editordialog.h"
#include "client/shell/editorwindow.h"
#include "lib/accounts/progmodule.h"
#include "lib/accounts/useraccount.h"

class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

namespace Axl::Client {

class OkCancelButtonPanel;
class UsrModuleTableModel;

// Creates or edits one user account: names, login, password and the
// program modules the user may use. The password never leaves the editor:
// the server gets the hash of login and password, or no hash when the
// password fields were left as they were.
class UserEditor : public EditorDialog, public EditorWindow
{
    Q_OBJECT

public:
    // Shown in the password fields of an existing account.
    static const QString kPasswordPlaceholder;
    // The program module "access management", which the admin account keeps.
    static constexpr int kAccessModule = 4;

    UserEditor(int mode, QWidget *parent = nullptr);
    ~UserEditor() override;

    // Runs the editor modally: mode create with a new account, or mode edit
    // (view) on `current`, loaded anew from the server. When the account was
    // saved, `result` takes it (UserAccount::assign) and the answer is true.
    static bool editUser(int mode, const Accounts::UserAccount *current, Accounts::UserAccount *result,
                         QWidget *parent);

    // The one comparison of the "admin" rules (the module-4 rule here, the
    // delete protection of the users window): "admin" in any case.
    static bool isAdminLogin(const QString &login);

    // The credential hash the server stores and compares: lower-case hex
    // SHA-256 of the UTF-8 login followed by the UTF-8 password.
    static QString credentialHash(const QString &login, const QString &password);

    bool saveData() override;
    bool isModified() override { return m_modified; }
    bool validate() override;
    void updateTitle() override;

    Accounts::UserAccount &user() { return m_user; }
    // Fills the fields from the editor's account.
    void fillFields();
    // Takes the fields into the account (texts trimmed; the password as typed).
    void collectFields();

    QLineEdit *lastNameField() const { return m_lastName; }
    QLineEdit *firstNameField() const { return m_firstName; }
    QLineEdit *middleNameField() const { return m_middleName; }
    QLineEdit *loginField() const { return m_login; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QLineEdit *repeatField() const { return m_repeat; }
    QTableView *moduleView() const { return m_moduleView; }
    UsrModuleTableModel *moduleModel() const { return m_moduleModel; }
    OkCancelButtonPanel *buttons() const { return m_buttons; }

signals:
    void setEnabledOk(bool a_value);

private slots:
    void slotOk();
    void setIsModified();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    static void setReadOnlyLook(QLineEdit *field, bool readOnly);
    void fitColumns();

    Accounts::UserAccount m_user;
    QString m_password;
    Accounts::ProgModuleList m_modules;
    bool m_modified = false;
    bool m_saved = false;
    QLineEdit *m_lastName;
    QLineEdit *m_firstName;
    QLineEdit *m_middleName;
    QLineEdit *m_login;
    QLineEdit *m_passwordField;
    QLineEdit *m_repeat;
    QTableView *m_moduleView;
    UsrModuleTableModel *m_moduleModel;
    QSortFilterProxyModel *m_moduleProxy = nullptr;
    OkCancelButtonPanel *m_buttons;
};

} // namespace Axl::Client
