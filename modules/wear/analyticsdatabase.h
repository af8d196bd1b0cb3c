#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

namespace Axl::Module {
class RequestContext;
} // namespace Axl::Module

// The statements of the analytics runs: correlation records and
// measurement states, wear parameters with their prognosis values, the
// restore of rejected measurements and the network weights. Values are
// bound; the rows of one carriage go in as few statements as the rows
// allow. None of them begins or ends a transaction.
namespace Axl::Wear {

using Module::RequestContext;

class CarriageCorrelSet;
class CorrelCoef;
class CrgParmList;
class Measure;

// One analytics run of a kind at a time, across every server instance on
// the database: a session advisory lock on the request's connection, taken
// without waiting and given back when the object goes.
class AnalyticsRunLock
{
    Q_DECLARE_TR_FUNCTIONS(AnalyticsRunLock)

public:
    // Weights: the network run and the weight upload, which write the same table.
    enum Kind { Correlation = 1, Prognosis = 2, Restore = 3, Weights = 4 };

    AnalyticsRunLock(RequestContext &context, Kind kind);
    ~AnalyticsRunLock();
    AnalyticsRunLock(const AnalyticsRunLock &) = delete;
    AnalyticsRunLock &operator=(const AnalyticsRunLock &) = delete;

    // False with "Расчёт уже выполняется. Повторите запрос позже." (or the
    // database text) in the context when another run holds the lock.
    bool acquire();

private:
    RequestContext &m_context;
    Kind m_kind;
    bool m_held = false;
};

// Clears the set, loads the carriage's measurements in time order and its
// stored correlation records, each with its stored key and linked to the
// measurements that still exist.
bool loadCarriageCorrelSet(const QString &number, CarriageCorrelSet &set, RequestContext &context);
// The stored record whose current measurement is `measure`, linked to it;
// no row is no failure.
bool loadCorrelCoef(Measure &measure, CarriageCorrelSet &set, RequestContext &context);
// Deletes the records to delete (by their stored key), inserts the records
// to insert and writes the state of every measurement of the carriage.
bool saveCorrelCoefs(CarriageCorrelSet &set, RequestContext &context);
bool insertCorrelCoefs(const QList<CorrelCoef *> &records, RequestContext &context);
bool deleteCorrelCoefs(const QList<CorrelCoef *> &records, RequestContext &context);
bool updateMeasureStates(const CarriageCorrelSet &set, RequestContext &context);

bool deleteCrgParameters(const QString &number, RequestContext &context);
// The parameters of one carriage and all their days.
bool saveCrgParameters(const CrgParmList &list, RequestContext &context);

// Replaces the weights of one network class (8 decimal places).
bool storeNetworkWeights(int clsId, const QVector<double> &weights, RequestContext &context);
// Replaces every stored weight by the list (6 significant digits).
bool replaceWeights(const QVector<double> &weights, RequestContext &context);

// Fills the missing values of the rejected measurements not yet restored
// from the smoothed prognosis of their date; counts those it looked at and
// those it restored.
bool restoreErrMeasures(int &total, int &restored, RequestContext &context);

} // namespace Axl::Wear
