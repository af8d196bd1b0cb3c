/*
 * Builds a line edit with optional square tool buttons, watches the edit's mouse and key events,
 * and turns button presses into the widget's own signals. The constructor creates only the buttons
 * named in the flags, so button pointers may stay null and each use checks them. Clicks, double
 * clicks and Alt or Ctrl chords all end in the three slot methods, which share one mutex so that a
 * signal is dropped while an earlier handler still runs. The read-only flag decides which keys
 * reach the edit, and focus changes repaint a frame around the whole widget.
 */
#include "client/shell/buttonlineedit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolButton>

namespace Axl::Client {

namespace {

// Holds the widget's signal mutex for one button signal, if it is free.
class SignalLock
{
public:
    // tryLock never waits, so a click that arrives while a handler still holds the mutex finds it
    // taken.
    explicit SignalLock(QMutex &mutex)
        : m_mutex(mutex)
        , m_locked(mutex.tryLock())
    {
    }
    ~SignalLock()
    {
        if (m_locked)
            m_mutex.unlock();
    }
    bool locked() const { return m_locked; }

private:
    QMutex &m_mutex;
    const bool m_locked;
};

} // namespace

ButtonLineEdit::ButtonLineEdit(Buttons buttons, QWidget *parent)
    : QWidget(parent)
    , m_buttons(buttons)
    , m_edit(new QLineEdit(this))
{
    auto *layout = new QHBoxLayout(this);
    // The one-pixel margin leaves a band around the edit and buttons where paintEvent draws the
    // focus frame.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_edit);

    if (buttons & MainButton) {
        m_mainButton = makeButton();
        m_mainButton->setText(QStringLiteral("..."));
        m_mainButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
        layout->addWidget(m_mainButton);
        connect(m_mainButton, &QToolButton::clicked, this, &ButtonLineEdit::slotBtnClicked);
    }
    if (buttons & ClearButton) {
        m_clearButton = makeButton();
        m_clearButton->setIcon(QIcon(QStringLiteral(":clearfld")));
        m_clearButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
        layout->addWidget(m_clearButton);
        connect(m_clearButton, &QToolButton::clicked, this, &ButtonLineEdit::slotBtnClearClicked);
    }
    if (buttons & OpenButton) {
        m_openButton = makeButton();
        m_openButton->setIcon(QIcon(QStringLiteral(":openfld")));
        m_openButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
        layout->addWidget(m_openButton);
        connect(m_openButton, &QToolButton::clicked, this, &ButtonLineEdit::slotBtnOpenClicked);
    }

    // Focus given to the widget goes to the edit, and the filter then sees the edit's double
    // clicks, focus changes and key presses.
    setFocusProxy(m_edit);
    setFocusPolicy(Qt::StrongFocus);
    m_edit->installEventFilter(this);

    connect(m_edit, &QLineEdit::textChanged, this, &ButtonLineEdit::textChanged);
    connect(m_edit, &QLineEdit::textEdited, this, &ButtonLineEdit::textEdited);
}

QToolButton *ButtonLineEdit::makeButton()
{
    auto *button = new QToolButton(this);
    // Each button is as wide as it is high, taking the edit's preferred height; NoFocus keeps the
    // caret in the edit after a click.
    const int side = m_edit->sizeHint().height();
    button->setFixedSize(side, side);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void ButtonLineEdit::clear()
{
    m_edit->clear();
}

void ButtonLineEdit::setButtonsEnabled(bool enabled)
{
    for (QToolButton *button : {m_mainButton, m_clearButton, m_openButton}) {
        if (button)
            button->setEnabled(enabled);
    }
}

void ButtonLineEdit::setEditable(bool editable)
{
    // A non-editable field takes the window colour, set in all three palette groups so it holds
    // when inactive or disabled.
    const QColor base = QApplication::palette().color(editable ? QPalette::Base : QPalette::Window);
    QPalette palette = m_edit->palette();
    palette.setBrush(QPalette::Active, QPalette::Base, base);
    palette.setBrush(QPalette::Inactive, QPalette::Base, base);
    palette.setBrush(QPalette::Disabled, QPalette::Base, base);
    m_edit->setPalette(palette);
    m_edit->setReadOnly(!editable);
}

void ButtonLineEdit::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_edit->setReadOnly(readOnly);
}

void ButtonLineEdit::setText(const QString &text)
{
    m_edit->setText(text);
    // Deselecting and putting the cursor at 0 makes a long text show its start rather than its
    // end.
    m_edit->deselect();
    m_edit->setCursorPosition(0);
}

QString ButtonLineEdit::text() const
{
    return m_edit->text();
}

void ButtonLineEdit::slotBtnClicked()
{
    SignalLock lock(m_signalMutex);
    if (!lock.locked())
        return;
    emit buttonClicked();
}

void ButtonLineEdit::slotBtnClearClicked()
{
    SignalLock lock(m_signalMutex);
    if (!lock.locked())
        return;
    m_edit->clear();
    // clear() is virtual, so a subclass may empty more than the inner edit.
    clear();
    emit buttonClearClicked();
}

void ButtonLineEdit::slotBtnOpenClicked()
{
    SignalLock lock(m_signalMutex);
    if (!lock.locked())
        return;
    emit buttonOpenClicked();
}

bool ButtonLineEdit::mainButtonUsable() const
{
    return m_mainButton && m_mainButton->isEnabled();
}

void ButtonLineEdit::clearAction()
{
    if (m_clearButton && m_clearButton->isEnabled())
        slotBtnClearClicked();
}

bool ButtonLineEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_edit)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        // Without a usable main button the double click passes on and the edit selects a word as
        // usual.
        if (!mainButtonUsable())
            return false;
        slotBtnClicked();
        return true;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        update();
        return false;
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        return filterKey(key->key(), key->modifiers());
    }
    default:
        return false;
    }
}

// True: the key is consumed.
bool ButtonLineEdit::filterKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Alt+Return opens the chooser only when the main button is usable but is consumed either way;
    // other Alt keys are consumed only in read-only mode.
    if (modifiers & Qt::AltModifier) {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mainButtonUsable())
                slotBtnClicked();
            return true;
        case Qt::Key_Backspace:
            clearAction();
            return true;
        default:
            return m_readOnly;
        }
    }
    if (modifiers & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_C:
        case Qt::Key_Home:
        case Qt::Key_End:
            return false;
        case Qt::Key_Backspace:
            clearAction();
            return true;
        default:
            return m_readOnly;
        }
    }
    if (modifiers & Qt::ShiftModifier) {
        if (key == Qt::Key_Backtab)
            return false;
        return m_readOnly;
    }
    // Unmodified keys all reach a writable edit; in read-only mode only navigation, Tab, Escape
    // and Return pass, so typing 'a' returns true and changes nothing.
    if (!m_readOnly)
        return false;
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return false;
    default:
        // Editing keys (Backspace, Insert, Delete, Pause, Print, SysReq,
        // Clear), characters, function and page keys.
        return true;
    }
}

void ButtonLineEdit::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The frame covers the widget's full rectangle and appears only while the inner edit has
    // focus.
    if (!m_edit->hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

} // namespace Axl::Client
