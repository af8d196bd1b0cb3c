#pragma once

#include "client/windows/columnfit.h"

namespace Axl::Client {

// The table of the load sessions; its columns keep their shares of the width.
class LdsTableView : public ColumnFitTableView
{
    Q_OBJECT

public:
    explicit LdsTableView(QWidget *parent = nullptr) : ColumnFitTableView(parent) {}
};

} // namespace Axl::Client
