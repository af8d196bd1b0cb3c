#include "lib/wear/pearsoncorrelation.h"

#include <cmath>

namespace Axl::Wear {

namespace {

bool isConstant(const QVector<double> &v)
{
    for (double value : v)
        if (value != v.first())
            return false;
    return true;
}

} // namespace

bool PearsonCorrelation::calculate(const QVector<double> &x, const QVector<double> &y)
{
    if (x.isEmpty() || y.isEmpty() || x.size() != y.size())
        return false;
    const int n = x.size();
    // Tested apart: the mean of equal values need not equal them exactly,
    // which would leave tiny deviations in place of 0 / 0.
    if (isConstant(x) || isConstant(y)) {
        m_result = std::nan("");
        return true;
    }
    double meanX = 0.0;
    double meanY = 0.0;
    for (int i = 0; i < n; ++i) {
        meanX += x.at(i);
        meanY += y.at(i);
    }
    meanX /= n;
    meanY /= n;
    double sumXY = 0.0;
    double sumXX = 0.0;
    double sumYY = 0.0;
    for (int i = 0; i < n; ++i) {
        const double dx = x.at(i) - meanX;
        const double dy = y.at(i) - meanY;
        sumXY += dx * dy;
        sumXX += dx * dx;
        sumYY += dy * dy;
    }
    m_result = sumXY / std::sqrt(sumXX * sumYY);
    return true;
}

} // namespace Axl::Wear
