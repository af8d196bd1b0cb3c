#pragma once

#include "lib/module/requestcontext.h"
#include "lib/restdb/listquery.h"
#include "lib/restdb/restdatastruct.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <functional>

// The steps that the list routes of the module share: the loaded records
// go through the request's filters, order and paging in memory, and the
// current page is answered as `data` with `total_rows`.
namespace Axl::Wear {

QString noUrlDataText();

// Runs the steps over `records` (loaded by the caller, deleted here on
// every outcome).
template <typename T>
bool answerList(Module::RequestContext &context, QList<T *> &records,
                const RestDb::ListColumnTable &columns,
                std::function<QVariant(const T *, int)> valueOf,
                const RestDb::RestDataStruct &description,
                QJsonArray (*toJson)(const RestDb::ListQuery<T> &), QJsonObject &result)
{
    RestDb::ListQuery<T> query(columns, std::move(valueOf));
    query.setOwnsRows(true);
    query.buildColumns();
    query.setRows(records);
    records.clear();
    if (!context.arguments()) {
        context.setError(noUrlDataText());
        return false;
    }
    if (!query.applyArguments(*context.arguments(), {}, description, context.errorText()))
        return false;
    result.insert(QStringLiteral("data"), toJson(query));
    result.insert(QStringLiteral("total_rows"), query.rowCount());
    return true;
}

} // namespace Axl::Wear
