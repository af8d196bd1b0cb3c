#pragma once

class QTableView;

namespace Axl::Client {

// Keeps the view's columns at their width shares (the model's header role
// TableModelBase::kWidthShareRole) of its viewport's width: fitted now and
// on every resize of the viewport, which follows the window's layout.
void fitColumnsToViewport(QTableView *view);

} // namespace Axl::Client
