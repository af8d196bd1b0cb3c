#pragma once

#include <QWidget>

class QLineEdit;

namespace Axl::Client {

// "Фильтр:" and a line edit; every change of the text is sent as
// signalSetFilter, which list windows connect to their proxy's filter.
class FilterPanel : public QWidget
{
    Q_OBJECT

public:
    explicit FilterPanel(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }

signals:
    void signalSetFilter(const QString &text);

private:
    QLineEdit *m_edit;
};

} // namespace Axl::Client
