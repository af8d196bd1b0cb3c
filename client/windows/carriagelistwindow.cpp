/*
 * A window that lists all carriages of the server, with actions to publish one, open its prognosis
 * in a viewer, and export the prognosis of a published carriage into files. The window owns the
 * carriage objects in m_carriages. The model only points at that list, and m_current points into
 * it, so every reload clears m_current before the objects are deleted. Selection changes set
 * m_current, and updateActions enables the actions that need a carriage from it. Each server call
 * runs under a ServerCallGuard and is followed by a QPointer check, so members are touched only if
 * the window still exists.
 */
#include "client/windows/carriagelistwindow.h"

#include <QAction>
#include <QDir>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolBar>

#include "client/shell/clientsession.h"
#include "client/shell/dialogseam.h"
#include "client/shell/messages.h"
#include "client/shell/restreply.h"
#include "client/shell/restwear.h"
#include "client/shell/servercallguard.h"
#include "client/shell/tablesetup.h"
#include "client/windows/carriagelisttablemodel.h"
#include "client/windows/columnfit.h"
#include "client/windows/exportfiles.h"
#include "client/windows/prognozviewer.h"
#include "client/windows/viewportfit.h"

namespace Axl::Client {

using namespace Axl::Wear;

namespace {

const char kTitle[] = QT_TRANSLATE_NOOP("CarriageListWindow", "Список вагонов");
const char kNoPublishModule[] =
    QT_TRANSLATE_NOOP("CarriageListWindow", "Модуль публикаций данных не доступен текущему пользователю.");
const char kAlreadyPublished[] = QT_TRANSLATE_NOOP("CarriageListWindow", "Данные вагона уже опубликованы.");
const char kPublishQuestion[] = QT_TRANSLATE_NOOP("CarriageListWindow", "Опубликовать данные вагона № '%1'?");
const char kPublished[] = QT_TRANSLATE_NOOP("CarriageListWindow", "Данные вагона опубликованы успешно.");
const char kParseError[] =
    QT_TRANSLATE_NOOP("CarriageListWindow", "При обработке загруженных данных от сервера обнаружена ошибка: %1");
const char kBadStructure[] = QT_TRANSLATE_NOOP("CarriageListWindow", "Получена недопустимая структура данных.");
const char kNotPublished[] =
    QT_TRANSLATE_NOOP("CarriageListWindow", "Для выгрузки данных необходимо их сначала опубликовать.");
const char kFolderCaption[] = QT_TRANSLATE_NOOP("CarriageListWindow", "Выберите папку для сохранения файлов");
const char kExported[] = QT_TRANSLATE_NOOP("CarriageListWindow", "Данные выгружены успешно.");

} // namespace

CarriageListWindow::CarriageListWindow(QWidget *parent)
    : ListWindowBase(CarriagesWindowTag, parent)
{
    setWindowTitle(tr(kTitle));

    m_model = new CarriageListTableModel(this);
    m_model->setList(&m_carriages);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("carriagesView"));
    setupTable(m_view, m_model, true);
    fitColumnsToViewport(m_view);

    m_publishAction = makeAction(tr("Опубликовать"), QStringLiteral(":public"), QKeySequence::UnknownKey,
                                 tr("Опубликовать данные выбранного вагона"));
    m_downloadAction =
        makeAction(tr("Выгрузить"), QStringLiteral(":loadsession"), QKeySequence::UnknownKey,
                   tr("Выгрузить данные по прогнозированию износа для выбранного вагона"));
    m_prognozAction = makeAction(tr("Прогноз"), QStringLiteral(":show"), QKeySequence::UnknownKey,
                                 tr("Показать прогноз по вагону"));
    m_refreshAction = makeAction(tr("Обновить"), QStringLiteral(":refresh"), QKeySequence::Refresh,
                                 tr("Обновить список вагонов"));
    connect(m_publishAction, &QAction::triggered, this, &CarriageListWindow::slotPublic);
    connect(m_downloadAction, &QAction::triggered, this, &CarriageListWindow::slotDownload);
    connect(m_prognozAction, &QAction::triggered, this, &CarriageListWindow::slotShowPrognoz);
    connect(m_refreshAction, &QAction::triggered, this, &CarriageListWindow::slotRefresh);

    // With ActionsContextMenu, the right-click menu of the view lists the actions added to it, in
    // this order: publish, a separator, prognosis and export.
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_view->addAction(m_publishAction);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    m_view->addAction(separator);
    m_view->addAction(m_prognozAction);
    m_view->addAction(m_downloadAction);

    QToolBar *bar = controlBar();
    bar->addAction(m_publishAction);
    bar->addSeparator();
    bar->addAction(m_prognozAction);
    bar->addAction(m_downloadAction);
    bar->addSeparator();
    addFilterPanel();
    bar->addSeparator();
    bar->addAction(m_refreshAction);

    connect(selection(), &QItemSelectionModel::currentChanged, this, &CarriageListWindow::slotSelectionChanged);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &CarriageListWindow::slotShowPrognoz);
    // No carriage is current yet, so publish, export and prognosis start disabled.
    updateActions();
}

CarriageListWindow::~CarriageListWindow()
{
    // The model is detached before the carriages are deleted, so it never points at a list of
    // freed objects.
    m_model->setList(nullptr);
    qDeleteAll(m_carriages);
}

void CarriageListWindow::clearCarriages()
{
    // m_current is dropped before the objects it may point to are deleted. The begin/end pair
    // wraps the deletion, so the view is told the list changed.
    m_current = nullptr;
    m_model->beginListChange();
    qDeleteAll(m_carriages);
    m_carriages.clear();
    m_model->endListChange();
}

bool CarriageListWindow::loadData(QString &error)
{
    ServerCallGuard call(this);
    // If the guard is not active, loading is refused with the busy text instead of waiting.
    if (!call.isActive()) {
        error = ServerCallGuard::busyText();
        return false;
    }
    QPointer<CarriageListWindow> self(this);
    // The list is cleared before the request, so while the request runs the view has no rows and
    // m_current is already null.
    clearCarriages();
    CarriageList loaded;
    const bool ok = requestCarriages(loaded, error);
    // When the window is gone or the request failed, nobody owns the loaded objects, so they are
    // deleted here.
    if (!self || !ok) {
        // A failed load leaves the list empty.
        qDeleteAll(loaded);
        return false;
    }
    m_model->beginListChange();
    // The loaded objects now belong to m_carriages and are freed by the next clear or by the
    // destructor.
    m_carriages = loaded;
    m_model->endListChange();
    return true;
}

void CarriageListWindow::updateActions()
{
    const bool current = m_current != nullptr;
    m_publishAction->setEnabled(current);
    m_downloadAction->setEnabled(current);
    m_prognozAction->setEnabled(current);
    // Refresh needs no current carriage, so it is always enabled.
    m_refreshAction->setEnabled(true);
}

void CarriageListWindow::slotSelectionChanged(const QModelIndex &index)
{
    // m_current follows the view's current row, mapped to the model row, and the actions are
    // enabled or disabled by whether it is set.
    m_current = m_model->recordAt(sourceRow(index));
    updateActions();
}

void CarriageListWindow::slotRefresh()
{
    // The number is saved because loadData deletes the object m_current points to. After the
    // reload, the row with the same number is selected again by its key: with carriage "123"
    // current, the reloaded "123" row is selected.
    const QString number = m_current ? m_current->number() : QString();
    // Cleared at once so the old pointer is not read while the load runs.
    m_current = nullptr;
    QPointer<CarriageListWindow> self(this);
    QString error;
    const bool ok = loadData(error);
    if (!self)
        return;
    if (!ok)
        showCriticalTo(error, this);
    else if (!number.isEmpty())
        selectKey(QVariant(number));
    // m_current is read back from the view's current row and not kept from before, because the old
    // object was deleted.
    m_current = m_model->recordAt(currentSourceRow());
    updateActions();
}

void CarriageListWindow::slotPublic()
{
    // The module check comes first, so a user without kPublishModule gets the warning even when no
    // carriage is selected.
    if (!clientSession().progModules().contains(kPublishModule)) {
        showWarningTo(tr(kNoPublishModule), this);
        return;
    }
    if (!m_current)
        return;
    if (m_current->published()) {
        showInformationTo(tr(kAlreadyPublished), this);
        return;
    }
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<CarriageListWindow> self(this);
    // The number is copied before the modal question, because the question lets events run. After
    // it, both the window and m_current are checked again.
    const QString number = m_current->number();
    if (!askQuestion(tr(kPublishQuestion).arg(number), this) || !self || !m_current)
        return;

    // The request sends a new Carriage built from the current one's values, with the flag set. The
    // carriage in the list is changed only after the server accepts.
    Carriage published(number);
    published.setDays(m_current->days());
    published.setState(m_current->state());
    published.setPublished(true);
    QString error;
    const bool ok = requestPublishCarriage(published, error);
    if (!self)
        return;
    if (!ok) {
        showWarningTo(error, this);
        return;
    }
    // The row is found again by number, because during the request m_current may have moved or the
    // list may have been reloaded. The flag is set and the row redrawn only when recordAt gives a
    // record for that row.
    const QModelIndex index = m_model->indexOfCarriage(number);
    if (Carriage *carriage = m_model->recordAt(index.row())) {
        carriage->setPublished(true);
        m_model->updateRow(index.row());
    }
    showInformationTo(tr(kPublished), this);
}

// Each step that fails tells the user and returns false, leaving object untouched. The reply must
// parse as JSON, be an object, and carry no server error in its envelope.
bool CarriageListWindow::fetchPrognoz(const Carriage &carriage, QJsonObject &object)
{
    QByteArray reply;
    QString error;
    if (!requestPrognozValues(carriage, reply, error)) {
        showWarningTo(error, this);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        showWarning(tr(kParseError).arg(parseError.errorString()));
        return false;
    }
    if (!document.isObject()) {
        showWarning(tr(kBadStructure));
        return false;
    }
    // The route answers its errors in the envelope, for instance for a
    // carriage deleted since the list was loaded: that is no data.
    if (replyServerError(document.object(), error)) {
        showCriticalTo(error, this);
        return false;
    }
    object = document.object();
    return true;
}

void CarriageListWindow::slotShowPrognoz()
{
    if (!m_current)
        return;
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<CarriageListWindow> self(this);
    // The viewer shows the carriage the prognosis was fetched for, even when
    // the selection moves while the request runs.
    Carriage carriage(m_current->number());
    carriage.setDays(m_current->days());
    carriage.setState(m_current->state());
    carriage.setPublished(m_current->published());
    QJsonObject object;
    // When the fetch fails or the window is gone, no viewer opens.
    if (!fetchPrognoz(carriage, object) || !self)
        return;
    CarriagePrognozViewer::showPrognoz(carriage, object, this);
}

void CarriageListWindow::slotDownload()
{
    if (!m_current)
        return;
    // Export works only for a carriage that is already published; the check is made before any
    // server call.
    if (!m_current->published()) {
        showWarningTo(tr(kNotPublished), this);
        return;
    }
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<CarriageListWindow> self(this);
    // The number is saved before the blocking calls, and the files are named by the carriage
    // chosen when the export began.
    const QString number = m_current->number();
    QJsonObject object;
    if (!fetchPrognoz(*m_current, object) || !self)
        return;
    const QString folder = getExistingDirectory(this, tr(kFolderCaption), QDir::homePath());
    // An empty path means the folder dialog was cancelled, and nothing is written.
    if (folder.isEmpty() || !self)
        return;
    QString error;
    if (!CarriageExport::write(folder, number, object, error)) {
        showWarningTo(error, this);
        return;
    }
    showInformationTo(tr(kExported), this);
}

} // namespace Axl::Client
