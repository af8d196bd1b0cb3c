#pragma once

#include <QSet>

#include "client/shell/editordialog.h"
#include "client/shell/editorwindow.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"

class QAction;
class QItemSelectionModel;
class QLineEdit;
class QSortFilterProxyModel;

namespace Axl::Client {

class ButtonLineEdit;
class MeasureTableModel;
class MeasureTableView;
class OkCancelButtonPanel;

// Creates a load session from a measurement CSV file (read, shown, cleared
// of duplicates, uploaded with its rejected measurements) or edits the
// note of a stored one.
class LoadSessionEditor : public EditorDialog, public EditorWindow
{
    Q_OBJECT

public:
    LoadSessionEditor(int mode, QWidget *parent = nullptr);
    ~LoadSessionEditor() override;

    // Runs the editor modally. Create: a new session from a file; edit: the
    // session `current` as the server holds it. True when the session was
    // saved; `result` then holds it (with the new id after a create).
    static bool editSession(int mode, const Wear::LoadSession *current, Wear::LoadSession *result,
                            QWidget *parent);

    QSize sizeHint() const override;
    bool saveData() override;
    bool isModified() override;
    bool validate() override;
    void updateTitle() override;

    // Removes every later copy of a measurement whose key is among `keys`;
    // the first copy of each key stays.
    void removeDuplicates(const QSet<QString> &keys);

    const Wear::LoadSession &session() const { return m_session; }
    const Wear::MeasureList &measures() const { return m_measures; }
    const Wear::ErrMeasureList &errMeasures() const { return m_errMeasures; }
    // Lines of the files read so far that could not be read at all.
    int droppedLines() const { return m_droppedLines; }

signals:
    void setEnabledOk(bool value);

private slots:
    void slotOk();
    void slotCancel();
    void setIsModified();
    void slotUpdateActions();
    void slotDataModified();
    void slotOpenFile();
    void slotViewMeasure();
    void slotSelectionChanged(const QModelIndex &index);

private:
    bool loadSession(qint64 id, QString &error);
    void fillFields();
    void collectFields();
    void updateOpenAction();
    void clearMeasures();

    Wear::LoadSession m_session;
    Wear::MeasureList m_measures;
    Wear::ErrMeasureList m_errMeasures;
    Wear::Measure *m_current = nullptr;
    bool m_modified = false;
    bool m_saved = false;
    int m_droppedLines = 0;
    // The load time as shown when the editor was filled.
    QString m_shownTime;

    ButtonLineEdit *m_fileName = nullptr;
    QLineEdit *m_loadTime = nullptr;
    QLineEdit *m_note = nullptr;
    QLineEdit *m_filter = nullptr;
    MeasureTableView *m_view = nullptr;
    MeasureTableModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QItemSelectionModel *m_selection = nullptr;
    QAction *m_openAction = nullptr;
    OkCancelButtonPanel *m_buttons = nullptr;
};

} // namespace Axl::Client
