/*
 * Builds a modal dialog for one user account: name fields, the login, the password entered twice
 * and a table of program modules backed by the editor's own module list and account. editUser
 * creates the dialog, loads the account from the server unless creating, fills the fields and runs
 * the dialog. OK calls saveData, which collects the fields, validates them, hashes the password
 * and sends the account. m_modified drives the OK button through setEnabledOk, and m_saved tells
 * editUser whether to hand the account back. The typed password is held in m_password only for the
 * save and is cleared after the request.
 */
#include "client/windows/usereditor.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QValidator>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "client/shell/messages.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/restusers.h"
#include "client/shell/servercallguard.h"
#include "client/shell/tablesetup.h"
#include "client/windows/columnfit.h"
#include "client/windows/usrmoduletablemodel.h"
#include "client/windows/viewportfit.h"

namespace Axl::Client {

using Accounts::UserAccount;

namespace {

const char kObjectTitle[] = QT_TRANSLATE_NOOP("UserEditor", "Пользователь");
const char kMissingFields[] = QT_TRANSLATE_NOOP("UserEditor", "Не заполнены обязательные поля:\n%1");
const char kLoginName[] = QT_TRANSLATE_NOOP("UserEditor", "Логин");
const char kPasswordName[] = QT_TRANSLATE_NOOP("UserEditor", "Пароль");
const char kLoginStart[] = QT_TRANSLATE_NOOP("UserEditor", "Логин должен начинаться с буквы!");
const char kEmptyPassword[] = QT_TRANSLATE_NOOP("UserEditor", "Пароль не может быть пустым.");
const char kPasswordMismatch[] = QT_TRANSLATE_NOOP("UserEditor", "Пароль не совпадает с повтором пароля.");
const char kNoModule[] = QT_TRANSLATE_NOOP("UserEditor", "Пользователю не доступен ни один из модулей.");
const char kAdminAccess[] =
    QT_TRANSLATE_NOOP("UserEditor", "Пользователю нельзя отключить управление доступом.");

// The negative lookaheads at the start enforce "never two in a row"; the rest is the allowed
// character set.
const char kLoginPattern[] = "^(?!.*__.*)(?!.*\\.\\..*)[а-яА-ЯёЁA-Za-z0-9_.]+$";
// A login may not begin with any of these characters; validate checks this, the validator does
// not.
const char kLoginBadStart[] = "._0123456789";

QLineEdit *field(QWidget *parent, const char *name, int maxLength)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(maxLength);
    return edit;
}

// Letters (Latin or Cyrillic), digits, underscores and dots, never two
// underscores or two dots in a row. Every beginning of a valid login is
// valid, so what does not match cannot be typed at all.
class LoginValidator : public QValidator
{
public:
    explicit LoginValidator(QObject *parent)
        : QValidator(parent), m_pattern(QString::fromUtf8(kLoginPattern))
    {
    }

    State validate(QString &input, int &) const override
    {
        // Empty input is Intermediate, so the field can be cleared while typing; validate reports
        // an empty login.
        if (input.isEmpty())
            return Intermediate;
        return m_pattern.match(input).hasMatch() ? Acceptable : Invalid;
    }

private:
    const QRegularExpression m_pattern;
};

} // namespace

// saveData treats this text left in the fields as "password unchanged".
const QString UserEditor::kPasswordPlaceholder = QStringLiteral("+-+-+-+-+-");

UserEditor::UserEditor(int mode, QWidget *parent)
    : EditorDialog(parent)
    , EditorWindow(mode, QCoreApplication::translate("UserEditor", kObjectTitle))
    , m_user(false)
    , m_modules(progModuleDirectory().modules())
    , m_lastName(field(this, "lastNameField", 50))
    , m_firstName(field(this, "firstNameField", 50))
    , m_middleName(field(this, "middleNameField", 50))
    , m_login(field(this, "loginField", 20))
    , m_passwordField(field(this, "passwordField", 30))
    , m_repeat(field(this, "repeatField", 30))
    , m_moduleView(new QTableView(this))
    , m_moduleModel(new UsrModuleTableModel(this))
    , m_buttons(new OkCancelButtonPanel(this))
{
    // Parented to the field, so it is deleted along with it.
    m_login->setValidator(new LoginValidator(m_login));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_repeat->setEchoMode(QLineEdit::Password);

    auto *grid = new QGridLayout;
    const struct
    {
        const char *label;
        QLineEdit *field;
        bool bold;
    } rows[] = {
        {QT_TRANSLATE_NOOP("UserEditor", "&Фамилия:"), m_lastName, false},
        {QT_TRANSLATE_NOOP("UserEditor", "&Имя:"), m_firstName, false},
        {QT_TRANSLATE_NOOP("UserEditor", "&Отчество:"), m_middleName, false},
        {QT_TRANSLATE_NOOP("UserEditor", "&Логин:"), m_login, true},
        {QT_TRANSLATE_NOOP("UserEditor", "&Пароль:"), m_passwordField, true},
        {QT_TRANSLATE_NOOP("UserEditor", "П&овтор пароля:"), m_repeat, true},
    };
    int row = 0;
    // The & in each label marks the mnemonic, which setBuddy passes to the field.
    for (const auto &item : rows) {
        auto *label = new QLabel(tr(item.label), this);
        label->setBuddy(item.field);
        if (item.bold)
            setBoldFont(label);
        grid->addWidget(label, row, 0);
        grid->addWidget(item.field, row, 1);
        // textEdited fires only on user edits, so the setText calls in fillFields do not mark the
        // editor modified.
        connect(item.field, &QLineEdit::textEdited, this, &UserEditor::setIsModified);
        ++row;
    }

    m_moduleView->setObjectName(QStringLiteral("moduleView"));
    // The module model points at the editor's members; the destructor detaches both before those
    // members are destroyed.
    m_moduleModel->setList(&m_modules);
    m_moduleModel->setUser(&m_user);
    attachSortedProxy(m_moduleView, m_moduleModel, m_moduleProxy, this);
    m_moduleProxy->setSortRole(Qt::UserRole);
    fitColumnsToViewport(m_moduleView);
    // Changing a module's data counts as a modification, just like editing a field.
    connect(m_moduleModel, &QAbstractItemModel::dataChanged, this, &UserEditor::setIsModified);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_moduleView);
    layout->addWidget(m_buttons);

    connect(this, &UserEditor::setEnabledOk, m_buttons, &OkCancelButtonPanel::setEnabledOk);
    connect(m_buttons, &OkCancelButtonPanel::triggeredOk, this, &UserEditor::slotOk);
    connect(m_buttons, &OkCancelButtonPanel::triggeredCancel, this, &UserEditor::reject);

    // The login is editable only on create; the passwords are editable in every mode but view. The
    // name fields are never made read-only here.
    m_login->setReadOnly(!isCreate());
    m_passwordField->setReadOnly(isView());
    m_repeat->setReadOnly(isView());
    for (QLineEdit *edit : {m_lastName, m_firstName, m_middleName, m_login, m_passwordField, m_repeat})
        setReadOnlyLook(edit, edit->isReadOnly());
    if (!isCreate()) {
        // An untouched placeholder later means no new hash is sent.
        m_passwordField->setText(kPasswordPlaceholder);
        m_repeat->setText(kPasswordPlaceholder);
    }

    updateTitle();
    setFixedWidth(500);
    // The height is fixed to the layout's preferred height once all widgets are added.
    setFixedHeight(sizeHint().height());
}

UserEditor::~UserEditor()
{
    m_moduleModel->setUser(nullptr);
    m_moduleModel->setList(nullptr);
}

bool UserEditor::isAdminLogin(const QString &login)
{
    // Example: "Admin" and "ADMIN" both match, but "admin1" does not.
    return login.compare(QLatin1String("admin"), Qt::CaseInsensitive) == 0;
}

QString UserEditor::credentialHash(const QString &login, const QString &password)
{
    // Example: login "abc" with password "12" hashes the bytes "abc12"; no separator is inserted.
    return QString::fromLatin1(
        QCryptographicHash::hash(login.toUtf8() + password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void UserEditor::setReadOnlyLook(QLineEdit *edit, bool readOnly)
{
    QPalette palette = edit->palette();
    const QPalette application = QApplication::palette();
    // A read-only field gets the application's window colour as its background; an editable one
    // gets the normal base colour.
    palette.setBrush(QPalette::Base, application.brush(readOnly ? QPalette::Window : QPalette::Base));
    edit->setPalette(palette);
}

bool UserEditor::editUser(int mode, const UserAccount *current, UserAccount *result, QWidget *parent)
{
    UserEditor editor(mode, parent);
    // OK starts disabled until something is edited.
    emit editor.setEnabledOk(false);
    if (mode != CreateMode) {
        // Edit or view mode without an account returns false and shows no message.
        if (!current)
            return false;
        // Guarded so the warning is not parented to a widget destroyed during the request.
        QPointer<QWidget> owner(parent);
        QString error;
        const bool ok = requestUser(current->login(), editor.m_user, error);
        if (!ok) {
            showWarningTo(error, owner.data());
            return false;
        }
    }
    editor.fillFields();
    editor.m_login->setFocus();
    // Only a successful saveData sets m_saved, so cancelling or closing the dialog returns false.
    editor.exec();
    if (!editor.m_saved)
        return false;
    if (result)
        result->assign(editor.m_user);
    return true;
}

void UserEditor::fillFields()
{
    m_lastName->setText(m_user.lastName());
    m_firstName->setText(m_user.firstName());
    m_middleName->setText(m_user.middleName());
    m_login->setText(m_user.login());
    // Points the module model at the account just loaded, so the module table reads that account.
    m_moduleModel->setUser(&m_user);
}

void UserEditor::collectFields()
{
    // The login is trimmed; the password is kept exactly as typed.
    m_user.setLogin(m_login->text().trimmed());
    m_user.setLastName(m_lastName->text().trimmed());
    m_user.setFirstName(m_firstName->text().trimmed());
    m_user.setMiddleName(m_middleName->text().trimmed());
    m_password = m_passwordField->text();
}

bool UserEditor::validate()
{
    QStringList missing;
    if (m_user.login().isEmpty())
        missing << tr(kLoginName);
    // On create, an untouched placeholder counts as a missing password.
    if (isCreate() && (m_password.isEmpty() || m_password == kPasswordPlaceholder))
        missing << tr(kPasswordName);
    QString problem;
    if (!missing.isEmpty())
        problem = tr(kMissingFields).arg(missing.join(QStringLiteral(",\n")));
    else if (QLatin1String(kLoginBadStart).contains(m_user.login().at(0)))
        problem = tr(kLoginStart);
    else if (m_password.isEmpty())  // both fields cleared: the hash of the login alone
        problem = tr(kEmptyPassword);
    else if (m_password != m_repeat->text())
        problem = tr(kPasswordMismatch);
    else if (m_user.modules().isEmpty())
        problem = tr(kNoModule);
    else if (isAdminLogin(m_user.login()) && !m_user.hasModuleId(kAccessModule))
        problem = tr(kAdminAccess);
    if (problem.isEmpty())
        return true;
    showWarningTo(problem, this);
    return false;
}

bool UserEditor::saveData()
{
    ServerCallGuard call(this);
    if (!beginCall(call))
        return false;
    collectFields();
    // Validation runs on the collected values, so collectFields must come first.
    if (!validate())
        return false;
    // For an untouched placeholder, setHash is not called, so the account keeps whatever hash it
    // already had.
    if (m_password == kPasswordPlaceholder)
        m_password.clear();
    else
        m_user.setHash(credentialHash(m_user.login(), m_password));

    QPointer<UserEditor> self(this);
    QString error;
    const bool ok = isCreate() ? requestCreateUser(m_user, error) : requestUpdateUser(m_user, error);
    // The plain password is dropped whether or not the request succeeded.
    m_password.clear();
    if (!self)
        return false;
    if (!ok) {
        showWarningTo(error, this);
        return false;
    }
    // accept ends exec in editUser, which then reads m_saved.
    m_saved = true;
    m_modified = false;
    accept();
    return true;
}

void UserEditor::updateTitle()
{
    setWindowTitle(title());
}

void UserEditor::slotOk()
{
    saveData();
}

void UserEditor::setIsModified()
{
    // In view mode m_modified stays false, so OK stays disabled.
    if (!isView())
        m_modified = true;
    emit setEnabledOk(m_modified);
}

void UserEditor::fitColumns()
{
    // Fits the module columns to the viewport's current width; this runs after resize and show,
    // when that width changes.
    Client::fitColumns(m_moduleView, m_moduleView->viewport()->width());
}

void UserEditor::resizeEvent(QResizeEvent *event)
{
    EditorDialog::resizeEvent(event);
    fitColumns();
}

void UserEditor::showEvent(QShowEvent *event)
{
    EditorDialog::showEvent(event);
    fitColumns();
}

} // namespace Axl::Client
