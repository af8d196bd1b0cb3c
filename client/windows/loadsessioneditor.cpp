/*
 * Builds a new load session from one or more CSV measurement files, or edits the fields of a
 * stored one, in a modal dialog. editSession creates the dialog and fills it: the current time in
 * create mode, or the server's session loaded through loadSession and fillFields. It then runs the
 * dialog and hands back m_session when saveData succeeded. slotOpenFile lets Loader append records
 * to m_measures and m_errMeasures, which MeasureTableModel shows behind a sort-filter proxy; the
 * dialog owns every record and deletes them. saveData collects and validates the fields, then
 * sends the session with its measurements in create mode, or the session alone in edit mode.
 * m_modified and m_saved carry the outcome between these calls.
 */
#include "client/windows/loadsessioneditor.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

#include "client/shell/buttonlineedit.h"
#include "client/shell/dialogseam.h"
#include "client/shell/messages.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/restwear.h"
#include "client/shell/servercallguard.h"
#include "client/shell/tablesetup.h"
#include "client/shell/waitcursor.h"
#include "client/windows/formatlocale.h"
#include "client/windows/loader.h"
#include "client/windows/measuredialog.h"
#include "client/windows/measuretablemodel.h"
#include "client/windows/measuretableview.h"
#include "client/windows/tablemodelbase.h"

namespace Axl::Client {

namespace {

const char kObjectTitle[] = QT_TRANSLATE_NOOP("LoadSessionEditor", "Сеанс загрузки");
const char kMissingFields[] = QT_TRANSLATE_NOOP("LoadSessionEditor", "Не заполнены обязательные поля:\n%1");
const char kFileNameField[] = QT_TRANSLATE_NOOP("LoadSessionEditor", "Имя файла");
const char kAddFailed[] = QT_TRANSLATE_NOOP("LoadSessionEditor", "Ошибка добавления сеанса загрузки измерений: %1");
const char kEditFailed[] = QT_TRANSLATE_NOOP("LoadSessionEditor", "Ошибка изменения сеанса загрузки измерений: %1");
const char kOpenCaption[] = QT_TRANSLATE_NOOP("LoadSessionEditor", "Открытие файла с измерениями");
const char kCsvFilter[] = QT_TRANSLATE_NOOP("LoadSessionEditor", "Csv файлы (*.csv)");
const char kDuplicatesQuestion[] = QT_TRANSLATE_NOOP(
    "LoadSessionEditor",
    "В загруженных измерениях обнаружены дублирования номера вагона и времени измерения (%1 шт.)! "
    "Запись в БД такого файла невозможна!\n\nУдалить дубликаты?");
const char kDroppedQuestion[] = QT_TRANSLATE_NOOP(
    "LoadSessionEditor",
    "Строки файла, которые не удалось прочитать (неверное количество полей или время измерения), "
    "пропущены: %1 шт.\n\nЗаписать сеанс загрузки без них?");

constexpr char kTimeFormat[] = "dd.MM.yyyy HH:mm";
constexpr char kSettingsDirKey[] = "settings_dir";

} // namespace

LoadSessionEditor::LoadSessionEditor(int mode, QWidget *parent)
    : EditorDialog(parent), EditorWindow(mode, tr(kObjectTitle))
{
    m_fileName = new ButtonLineEdit(ButtonLineEdit::MainButton, this);
    m_fileName->setObjectName(QStringLiteral("fileNameField"));
    m_fileName->setReadOnly(true);
    // The file can be picked only in create mode; in other modes the path stays as it was loaded,
    // so the note is the only field typed into.
    m_fileName->setButtonsEnabled(isCreate());
    m_loadTime = new QLineEdit(this);
    m_loadTime->setObjectName(QStringLiteral("loadTimeField"));
    m_loadTime->setReadOnly(true);
    m_note = new QLineEdit(this);
    m_note->setObjectName(QStringLiteral("noteField"));
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("filterField"));

    auto *fileLabel = new QLabel(tr("Имя файла:"), this);
    setBoldFont(fileLabel);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setLineWidth(1);

    auto *grid = new QGridLayout;
    grid->addWidget(fileLabel, 0, 0);
    grid->addWidget(m_fileName, 0, 1);
    grid->addWidget(new QLabel(tr("Дата загрузки:"), this), 1, 0);
    grid->addWidget(m_loadTime, 1, 1);
    grid->addWidget(new QLabel(tr("Описание:"), this), 2, 0, Qt::AlignTop);
    grid->addWidget(m_note, 2, 1);
    grid->addWidget(line, 3, 0, 1, 2, Qt::AlignVCenter);
    grid->addWidget(new QLabel(tr("Фильтр:"), this), 4, 0);
    grid->addWidget(m_filter, 4, 1);

    // The model reads m_measures through this pointer while the dialog keeps ownership, which is
    // why the destructor detaches the model before deleting any record.
    m_model = new MeasureTableModel(this);
    m_model->setList(&m_measures);
    m_view = new MeasureTableView(this);
    m_view->setObjectName(QStringLiteral("measuresView"));
    // The proxy and selection model used by the connections below come from this call.
    attachSortFilterProxy(m_view, m_model, m_proxy, m_selection, true, this);
    // Sorting uses the model's typed sort values, not the shown text, so times and numbers order
    // by value.
    m_proxy->setSortRole(TableModelBase::kSortRole);

    m_openAction = new QAction(QIcon(QStringLiteral(":open")), tr("Открыть"), this);
    m_openAction->setShortcuts(QKeySequence::Open);
    m_openAction->setStatusTip(tr("Открыть выбранное измерение для просмотра ")
                               + m_openAction->shortcut().toString(QKeySequence::PortableText));
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_view->addAction(m_openAction);

    m_buttons = new OkCancelButtonPanel(this);
    m_buttons->setObjectName(QStringLiteral("buttonPanel"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_buttons);

    connect(m_fileName, &ButtonLineEdit::buttonClicked, this, &LoadSessionEditor::slotOpenFile);
    connect(m_fileName, &ButtonLineEdit::textEdited, this, &LoadSessionEditor::slotDataModified);
    connect(m_note, &QLineEdit::textEdited, this, &LoadSessionEditor::slotDataModified);
    // Filtering touches only the proxy: typing a filter neither changes the records nor marks the
    // dialog modified.
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    connect(m_selection, &QItemSelectionModel::currentChanged, this, &LoadSessionEditor::slotSelectionChanged);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &LoadSessionEditor::slotViewMeasure);
    connect(m_openAction, &QAction::triggered, this, &LoadSessionEditor::slotViewMeasure);
    // Ok is enabled and disabled only through this signal, which the slots below emit.
    connect(this, &LoadSessionEditor::setEnabledOk, m_buttons, &OkCancelButtonPanel::setEnabledOk);
    connect(m_buttons, &OkCancelButtonPanel::triggeredOk, this, &LoadSessionEditor::slotOk);
    connect(m_buttons, &OkCancelButtonPanel::triggeredCancel, this, &LoadSessionEditor::slotCancel);

    updateTitle();
    updateOpenAction();
}

LoadSessionEditor::~LoadSessionEditor()
{
    // The model is detached first so it cannot read a record while the lists are being deleted.
    m_model->setList(nullptr);
    qDeleteAll(m_measures);
    qDeleteAll(m_errMeasures);
}

bool LoadSessionEditor::editSession(int mode, const Wear::LoadSession *current, Wear::LoadSession *result,
                                    QWidget *parent)
{
    // exec and the server request run event loops of their own, and the dialog may be deleted
    // meanwhile; each check of the pointer afterwards returns false instead of touching a
    // destroyed object.
    QPointer<LoadSessionEditor> editor = new LoadSessionEditor(mode, parent);
    if (mode == CreateMode) {
        // The shown time is read back by collectFields in this same minute-precision format, so a
        // new session's time carries no seconds.
        editor->m_shownTime = formatLocale().toString(QDateTime::currentDateTime(), QString::fromLatin1(kTimeFormat));
        editor->m_loadTime->setText(editor->m_shownTime);
        emit editor->setEnabledOk(false);
    } else {
        QString error;
        // A null current counts as a failure and the server is never called.
        const bool ok = current && editor->loadSession(current->id(), error);
        if (!editor)
            return false;
        if (!ok) {
            delete editor;
            showCriticalTo(error, parent);
            return false;
        }
        editor->fillFields();
        // Whatever fillFields set, the dialog starts unmodified and Ok stays disabled until the
        // note is edited.
        editor->m_modified = false;
        emit editor->setEnabledOk(false);
    }
    editor->exec();
    if (!editor)
        return false;
    // A save that closes the dialog from its close confirmation counts as
    // saved, whatever result the dialog ends with.
    const bool saved = editor->m_saved;
    // result is written only on a save; after a create it holds the session as the server returned
    // it.
    if (saved && result)
        *result = editor->m_session;
    delete editor;
    return saved;
}

// Records fetched here reach the model only on success; on failure, or when the dialog is gone,
// they are deleted so nothing leaks. A returned session with a negative id gets the requested id,
// so a later edit addresses the right record.
bool LoadSessionEditor::loadSession(qint64 id, QString &error)
{
    ServerCallGuard call(this);
    QPointer<LoadSessionEditor> self(this);
    WaitCursor wait;
    Wear::LoadSession session;
    Wear::MeasureList measures;
    const bool ok = requestLoadSession(id, session, measures, error);
    if (!self || !ok) {
        qDeleteAll(measures);
        return false;
    }
    if (session.id() < 0)
        session.setId(id);
    m_session = session;
    // The begin/end pair brackets the swap so the view never reads the old records while
    // clearMeasures deletes them.
    m_model->beginListChange();
    clearMeasures();
    m_measures = measures;
    m_model->endListChange();
    return true;
}

void LoadSessionEditor::fillFields()
{
    m_fileName->setText(m_session.filename());
    // The exact shown text is remembered so collectFields can tell whether the time was changed.
    m_shownTime = formatLocale().toString(m_session.time(), QString::fromLatin1(kTimeFormat));
    m_loadTime->setText(m_shownTime);
    m_note->setText(m_session.note());
    // The records may have been replaced, so no old pointer is kept as current.
    m_current = nullptr;
    updateOpenAction();
}

void LoadSessionEditor::collectFields()
{
    // Example: a stored time of 10:15:42 is shown as 10:15; while the text still reads 10:15 the
    // stored value, seconds included, is kept; in create mode the text is always parsed.
    m_session.setFilename(m_fileName->text());
    // The stored time goes back unchanged (seconds included) unless the
    // field shows another time than it was filled with.
    if (isCreate() || m_loadTime->text() != m_shownTime)
        m_session.setTime(QDateTime::fromString(m_loadTime->text(), QString::fromLatin1(kTimeFormat)));
    m_session.setNote(m_note->text());
}

QSize LoadSessionEditor::sizeHint() const
{
    return QSize(600, 400);
}

// Only the file name is required; each missing field name is joined with a comma and newline into
// one warning.
bool LoadSessionEditor::validate()
{
    QStringList missing;
    if (m_fileName->text().isEmpty())
        missing << tr(kFileNameField);
    if (missing.isEmpty())
        return true;
    showWarningTo(tr(kMissingFields).arg(missing.join(QStringLiteral(",\n"))), this);
    return false;
}

void LoadSessionEditor::updateTitle()
{
    setWindowTitle(title());
}

bool LoadSessionEditor::isModified()
{
    return m_modified;
}

// Returns false without sending when beginCall refuses the guard; on success marks the dialog
// saved and unmodified and accepts it.
bool LoadSessionEditor::saveData()
{
    ServerCallGuard call(this);
    if (!beginCall(call))
        return false;
    QPointer<LoadSessionEditor> self(this);
    collectFields();
    if (!validate() || !self)
        return false;
    // The note is sent as collected: it cannot change until the reply is in.
    const bool noteReadOnly = m_note->isReadOnly();
    m_note->setReadOnly(true);
    // Restores the note's previous read-only state on every return path, failures included, as
    // long as the dialog still exists.
    const auto unlockNote = qScopeGuard([self, noteReadOnly] {
        if (self)
            self->m_note->setReadOnly(noteReadOnly);
    });

    QString error;
    if (isCreate()) {
        // Lines Loader could not read must be confirmed first; declining, or the dialog
        // disappearing during the question, aborts without sending.
        if (m_droppedLines > 0 && !(askQuestion(tr(kDroppedQuestion).arg(m_droppedLines), this) && self))
            return false;
        // A copy is sent so m_session is untouched when the add fails; only a success copies it
        // back.
        Wear::LoadSession sent = m_session;
        bool ok;
        {
            WaitCursor wait;
            // The wait cursor covers only the request, so any error message afterwards shows the
            // normal cursor.
            ok = requestAddLoadSession(sent, m_measures, m_errMeasures, error);
        }
        if (!self)
            return false;
        if (!ok) {
            showCritical(tr(kAddFailed).arg(error));
            return false;
        }
        m_session = sent;
    } else if (mode() == EditMode) {
        const bool ok = requestEditLoadSession(m_session, error);
        if (!self)
            return false;
        if (!ok) {
            showCritical(tr(kEditFailed).arg(error));
            return false;
        }
    }
    // Set before accept because editSession reads m_saved once exec returns.
    m_saved = true;
    m_modified = false;
    accept();
    return true;
}

// Example: keys {A} over A1, B, A2, A3 leaves A1, B; keys outside the set stay however often they
// repeat. After takeAt the next record moves into index i, so i is not advanced, and m_current is
// cleared if it pointed at a deleted record.
void LoadSessionEditor::removeDuplicates(const QSet<QString> &keys)
{
    QSet<QString> seen;
    for (int i = 0; i < m_measures.size();) {
        Wear::Measure *measure = m_measures.at(i);
        const QString key = measure->key();
        if (keys.contains(key) && seen.contains(key)) {
            if (measure == m_current)
                m_current = nullptr;
            delete m_measures.takeAt(i);
            continue;
        }
        seen.insert(key);
        ++i;
    }
}

void LoadSessionEditor::clearMeasures()
{
    // Leaves m_errMeasures alone and does not notify the model; callers bracket it with
    // begin/endListChange.
    m_current = nullptr;
    qDeleteAll(m_measures);
    m_measures.clear();
}

void LoadSessionEditor::updateOpenAction()
{
    m_openAction->setEnabled(m_current != nullptr);
}

void LoadSessionEditor::slotOk()
{
    saveData();
}

void LoadSessionEditor::slotCancel()
{
    reject();
}

// Ok is enabled here regardless of the selection.
void LoadSessionEditor::setIsModified()
{
    m_modified = true;
    updateOpenAction();
    emit setEnabledOk(true);
}

void LoadSessionEditor::slotUpdateActions()
{
    updateOpenAction();
    emit setEnabledOk(m_modified);
}

void LoadSessionEditor::slotDataModified()
{
    setIsModified();
}

void LoadSessionEditor::slotOpenFile()
{
    // The session goes to the server as it was when Ok was pressed.
    if (ServerCallGuard::isBusy(this)) {
        showWarningTo(ServerCallGuard::busyText(), this);
        return;
    }
    QPointer<LoadSessionEditor> self(this);
    QSettings settings;
    // The folder of the last picked file is kept in QSettings and used as the start folder next
    // time.
    const QString folder = settings.value(QLatin1String(kSettingsDirKey), QString()).toString();
    const QString path = getOpenFileName(this, tr(kOpenCaption), folder, tr(kCsvFilter));
    if (!self || path.isEmpty())
        return;
    m_fileName->setText(path);
    settings.setValue(QLatin1String(kSettingsDirKey), QFileInfo(path).absolutePath());
    // The dialog counts as modified as soon as a path is picked, even if loading it then fails.
    setIsModified();

    QSet<QString> duplicates;
    {
        WaitCursor wait;
        // The records are appended to those of files read before.
        m_model->beginListChange();
        // m_current is cleared before Loader changes the list it points into.
        m_current = nullptr;
        Loader loader(&m_measures, &m_errMeasures);
        const bool ok = loader.load(path);
        // The list change is closed before any error message, so the model is never left in the
        // middle of a change.
        m_model->endListChange();
        updateOpenAction();
        if (!ok) {
            showCritical(loader.errorText());
            return;
        }
        // Dropped lines add up over all files read, and saveData asks about the total.
        m_droppedLines += loader.droppedCount();
        duplicates = loader.duplicates();
    }
    // If the user keeps the duplicates they stay in the list and in the table.
    if (!duplicates.isEmpty()) {
        const bool remove = askQuestion(tr(kDuplicatesQuestion).arg(duplicates.size()), this);
        if (!self)
            return;
        if (remove) {
            WaitCursor wait;
            m_model->beginListChange();
            removeDuplicates(duplicates);
            m_model->endListChange();
        }
    }
    // A full reset after a possible removal makes the proxy and view rebuild from the final list;
    // the selection is lost, so no record stays current.
    m_current = nullptr;
    m_model->resetList();
    updateOpenAction();
}

void LoadSessionEditor::slotViewMeasure()
{
    // Without a current record nothing opens; the measurement window is not modal, so several can
    // be open at once.
    if (m_current)
        MeasureDialog::showMeasure(m_current, this);
}

void LoadSessionEditor::slotSelectionChanged(const QModelIndex &index)
{
    // The proxy's index is mapped back because sorting and filtering change the row order.
    const QModelIndex source = m_proxy->mapToSource(index);
    m_current = source.isValid() ? m_model->recordAt(source.row()) : nullptr;
    updateOpenAction();
    emit setEnabledOk(m_modified);
}

} // namespace Axl::Client
