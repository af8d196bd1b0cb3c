#pragma once

#include <QDialog>

#include "lib/wear/crgparameter.h"

namespace QtCharts {
class QChart;
class QChartView;
}

class QPushButton;

namespace Axl::Client {

// The prognosis chart of one wear parameter: the measured values, the
// smoothed curve and, when the parameter has a day count, the smoothed
// section from the last measurement before the final day onwards. The chart
// can be saved as one A4 PDF page.
class CarriagePrognozChart : public QDialog
{
    Q_OBJECT

public:
    explicit CarriagePrognozChart(QWidget *parent = nullptr);

    // Builds the dialog over `parent`, draws the parameter and runs it
    // modally.
    static void showChart(const Wear::CrgParameter *parameter, QWidget *parent);

    // The chart of a parameter (the caller owns it): series "Измерение",
    // "Кубический сплайн" and, with a day count, "Участок критической
    // скорости износа"; title; value axis at the left, date axis below.
    static QtCharts::QChart *buildChart(const Wear::CrgParameter &parameter);
    // The day number from which the smoothed values form the critical
    // section: that of the last point before the final one with a measured
    // value; -1 when there is none.
    static int criticalSectionStart(const Wear::CrgParameter &parameter);

    // Draws the parameter, replacing (and deleting) the chart shown before.
    void setParameter(const Wear::CrgParameter &parameter);
    QtCharts::QChartView *chartView() const { return m_view; }

    // Renders the chart onto one A4 page, keeping its aspect ratio, and
    // writes it to `path` (an existing file is replaced only on success).
    bool savePdf(const QString &path, QString &error) const;

public slots:
    void slotSaveFile();

private:
    QtCharts::QChartView *m_view;
    QPushButton *m_save;
    QPushButton *m_close;
};

} // namespace Axl::Client
