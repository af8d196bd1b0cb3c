#pragma once

#include "client/windows/columnfit.h"

namespace Axl::Client {

// The table of the measurements of a load session; its columns keep their shares of the width.
class MeasureTableView : public ColumnFitTableView
{
    Q_OBJECT

public:
    explicit MeasureTableView(QWidget *parent = nullptr) : ColumnFitTableView(parent) {}
};

} // namespace Axl::Client
