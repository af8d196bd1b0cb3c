/*
 * Restores rejected measurements in one transaction under the analytics Restore lock and answers
 * the counts that restoreErrMeasures reports.
 */
#include "modules/wear/restoreexecuter.h"

#include "lib/module/requestcontext.h"
#include "modules/wear/analyticsdatabase.h"

#include <QCoreApplication>

namespace Axl::Wear {

namespace {

const char kRunName[] = "Восстановление отбракованных измерений колесных пар";

} // namespace

bool RestoreErrMeasureExecuter::executeJson(Module::RequestContext &context, const QJsonDocument &,
                                            QJsonObject &result)
{
    context.setOperationName(QCoreApplication::translate("RestoreErrMeasureExecuter", kRunName));
    AnalyticsRunLock lock(context, AnalyticsRunLock::Restore);
    if (!lock.acquire())
        return false;
    Module::TransactionScope transaction(context);
    if (!transaction.begin())
        return false;
    int total = 0;
    int restored = 0;
    if (!restoreErrMeasures(total, restored, context)) {
        // The failure text is kept as the detail, then the transaction is rolled back explicitly.
        context.setErrorDetail(context.errorText());
        transaction.rollback();
        return false;
    }
    // A failed commit fails the request: nothing was restored.
    if (!transaction.commit())
        return false;
    // The answer is a single row: data holds the total and restored counts, and total_rows is 1.
    result.insert(QStringLiteral("data"),
                  QJsonObject{{QStringLiteral("total"), total}, {QStringLiteral("restored"), restored}});
    result.insert(QStringLiteral("total_rows"), 1);
    return true;
}

} // namespace Axl::Wear
