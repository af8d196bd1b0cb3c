#pragma once

#include <QVector>

namespace Axl::Wear {

// The Pearson correlation coefficient of two vectors of equal length. The
// result is -2.0 until computed and NaN when either vector is constant.
class PearsonCorrelation
{
public:
    static constexpr double kNotComputed = -2.0;

    // False, leaving the result as it was, when either vector is empty or
    // their sizes differ.
    bool calculate(const QVector<double> &x, const QVector<double> &y);
    double result() const { return m_result; }

private:
    double m_result = kNotComputed;
};

} // namespace Axl::Wear
