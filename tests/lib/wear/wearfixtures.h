#pragma once

// Small builders of wheel-set records for the analytics tests.

#include "lib/wear/measure.h"
#include "lib/wear/wearnames.h"

#include <QDateTime>
#include <QVector>

#include <algorithm>

namespace WearFixtures {

using Axl::Wear::Measure;

// Four values per wheel row, axles 1 to 4.
struct Wheels
{
    QVector<double> flangeLeft;
    QVector<double> flangeRight;
    QVector<double> rimLeft;
    QVector<double> rimRight;
};

inline void setWheels(Measure &m, const Wheels &w)
{
    for (int axle = 1; axle <= 4; ++axle) {
        m.setValue(Axl::Wear::wearValueIndex(1, 1, axle), w.flangeLeft.value(axle - 1));
        m.setValue(Axl::Wear::wearValueIndex(1, 2, axle), w.flangeRight.value(axle - 1));
        m.setValue(Axl::Wear::wearValueIndex(0, 1, axle), w.rimLeft.value(axle - 1));
        m.setValue(Axl::Wear::wearValueIndex(0, 2, axle), w.rimRight.value(axle - 1));
    }
}

inline QDateTime day(int n, int hour = 10)
{
    return QDateTime(QDate(2024, 1, 1).addDays(n), QTime(hour, 0), Qt::UTC);
}

inline Measure *measure(const QString &crg, const QDateTime &time, const Wheels &w, int state = 0)
{
    auto *m = new Measure;
    m->setCrgNum(crg);
    m->setTime(time);
    setWheels(*m, w);
    m->setSttId(state);
    return m;
}

// The same carriage seen turned round: the left wheel of axle k is the
// right wheel of axle 5 - k.
inline Wheels mirrored(const Wheels &w)
{
    auto reversed = [](QVector<double> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };
    return Wheels{reversed(w.flangeRight), reversed(w.flangeLeft), reversed(w.rimRight),
                  reversed(w.rimLeft)};
}

// A carriage's wheels: no two equal values in any row, direct pair class 1.
inline Wheels base()
{
    return Wheels{{1, 2, 4, 3}, {2, 1, 3, 4}, {3, 1, 2, 4}, {4, 3, 1, 2}};
}

// Correlates with base() neither directly nor mirrored (class 0 both ways).
inline Wheels stranger()
{
    return Wheels{{1, 3, 2, 4}, {1, 3, 2, 4}, {1, 3, 2, 4}, {1, 3, 2, 4}};
}

// Against base() only the best two direct coefficients decide: class 51.
inline Wheels halfLike()
{
    return Wheels{{1, 2, 4, 3}, {2, 1, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
}

} // namespace WearFixtures
