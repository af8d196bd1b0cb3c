#pragma once

#include <QTableView>

namespace Axl::Client {

// Gives each column of the view its share of `width` (the model's header
// role TableModelBase::kWidthShareRole, in percent), cut to whole pixels.
// Columns without a share keep their width.
void fitColumns(QTableView *view, int width);

// A table view whose columns follow their shares of the view's width on
// every resize (the width of the resize event).
class ColumnFitTableView : public QTableView
{
    Q_OBJECT

public:
    explicit ColumnFitTableView(QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace Axl::Client
