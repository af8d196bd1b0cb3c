#pragma once

#include "client/windows/columnfit.h"

namespace Axl::Client {

// The table of the measurements of a carriage and its rejected measurements; its columns keep their shares of the width.
class CrgMeasureTableView : public ColumnFitTableView
{
    Q_OBJECT

public:
    explicit CrgMeasureTableView(QWidget *parent = nullptr) : ColumnFitTableView(parent) {}
};

} // namespace Axl::Client
