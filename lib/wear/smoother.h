#pragma once

#include <QString>
#include <QVector>

namespace Axl::Wear {

// Smooths the measured values of one wear parameter: given the day offsets
// of the measured days (ascending, the first 0) and their values, answers
// one smoothed value for every day from 0 to the last offset. The server
// asks the spline smoothing service; tests and benchmarks use a fake.
class Smoother
{
public:
    virtual ~Smoother() = default;
    // False with `error` set when no values could be had.
    virtual bool smooth(const QVector<int> &offsets, const QVector<double> &values,
                        QVector<double> &smoothed, QString &error) = 0;
};

} // namespace Axl::Wear
