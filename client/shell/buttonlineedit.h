#pragma once

#include <QMutex>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace Axl::Client {

// A line edit with up to three square tool buttons on its right: the main
// button "..." (usually opens a chooser dialog), a clear button and an open
// button. In read-only mode it still lets the cursor move and text be
// copied, and opens its chooser on Alt+Return or a double click.
//
// A button signal is not sent again while a handler of an earlier one of
// the same widget still runs (for instance inside a dialog it opened).
class ButtonLineEdit : public QWidget
{
    Q_OBJECT

public:
    enum Button { MainButton = 1, ClearButton = 2, OpenButton = 4 };
    Q_DECLARE_FLAGS(Buttons, Button)

    explicit ButtonLineEdit(Buttons buttons, QWidget *parent = nullptr);

    // Empties the inner line edit.
    virtual void clear();

    void setButtonsEnabled(bool enabled);
    // Base colour and read-only state of the inner line edit; the key
    // filter's read-only flag stays as it is.
    void setEditable(bool editable);
    // The key filter's read-only flag and the inner line edit's state.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }
    // Sets the text and shows its beginning.
    void setText(const QString &text);
    QString text() const;

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *mainButton() const { return m_mainButton; }
    QToolButton *clearButton() const { return m_clearButton; }
    QToolButton *openButton() const { return m_openButton; }

signals:
    void buttonClicked();
    void buttonClearClicked();
    void buttonOpenClicked();
    void textChanged(const QString &text);
    void textEdited(const QString &text);

public slots:
    void slotBtnOpenClicked();
    void slotBtnClearClicked();
    void slotBtnClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *makeButton();
    bool filterKey(int key, Qt::KeyboardModifiers modifiers);
    bool mainButtonUsable() const;
    void clearAction();

    const Buttons m_buttons;
    bool m_readOnly = false;
    QLineEdit *m_edit = nullptr;
    QToolButton *m_mainButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QToolButton *m_openButton = nullptr;
    QMutex m_signalMutex;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ButtonLineEdit::Buttons)

} // namespace Axl::Client
