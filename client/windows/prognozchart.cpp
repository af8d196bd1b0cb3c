/*
 * Shows the prognosis of one wear parameter as a line chart in a modal dialog and saves it as PDF.
 * buildChart makes a fresh chart from the parameter's day points, and setParameter swaps that
 * chart into the view. savePdf renders what the view shows, and slotSaveFile asks for a path and
 * reports a failed save. Dates become milliseconds since the epoch for the date axis.
 */
#include "client/windows/prognozchart.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "client/shell/dialogseam.h"
#include "client/shell/messages.h"
#include "client/shell/valuetext.h"
#include "client/windows/prognozjson.h"
#include "lib/wear/daypoint.h"

using namespace QtCharts;

namespace Axl::Client {

using namespace Axl::Wear;

namespace {

const char *const kTitle = "График прогнозирования";
const char *const kSave = "Сохранить";
const char *const kClose = "Закрыть";
const char *const kMeasured = "Измерение";
const char *const kSpline = "Кубический сплайн";
const char *const kCritical = "Участок критической скорости износа";
const char *const kChartTitle = "Прогноз износа: вагон № %1, колесо: %2 %3, параметр: %4";
const char *const kRimAxis = "Ширина обода";
const char *const kFlangeAxis = "Высота гребня";
const char *const kDaysAxis = "Дни";
const char *const kSaveCaption = "Сохранение графика";
const char *const kPdfFilter = "Pdf файл (*.pdf)";
const char *const kSaveFailed = "Ошибка сохранения файла: %1";

// Returns the local midnight of the date in milliseconds since the epoch, which is the x value the
// date axis expects.
qreal dayMsecs(const QDate &date)
{
    return qreal(QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch());
}

} // namespace

CarriagePrognozChart::CarriagePrognozChart(QWidget *parent)
    : QDialog(parent)
    , m_view(new QChartView(this))
    , m_save(new QPushButton(tr(kSave), this))
    , m_close(new QPushButton(tr(kClose), this))
{
    setWindowTitle(tr(kTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setMinimumSize(640, 480);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_save->setDefault(true);
    m_close->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_save);
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, &CarriagePrognozChart::slotSaveFile);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

void CarriagePrognozChart::showChart(const CrgParameter *parameter, QWidget *parent)
{
    // A null parameter opens nothing. The dialog lives on the stack and is destroyed when exec
    // returns.
    if (!parameter)
        return;
    CarriagePrognozChart dialog(parent);
    dialog.setParameter(*parameter);
    dialog.exec();
}

int CarriagePrognozChart::criticalSectionStart(const CrgParameter &parameter)
{
    const DayPointList &days = parameter.days();
    // Scans back from the second-to-last day, so the final day is never the answer, and a zero
    // value counts as unmeasured. Fewer than two days give -1. Example: day numbers 0, 10, 20 and
    // 30, with values on all but day 30, give 20.
    for (int i = days.size() - 2; i >= 0; --i) {
        if (days.at(i)->value() != 0.0)
            return days.at(i)->dayNum();
    }
    return -1;
}

QChart *CarriagePrognozChart::buildChart(const CrgParameter &parameter)
{
    auto *chart = new QChart;
    auto *measured = new QLineSeries(chart);
    measured->setName(tr(kMeasured));
    auto *spline = new QLineSeries(chart);
    spline->setName(tr(kSpline));
    // The critical series and its threshold exist only when the day count is a real count.
    QLineSeries *critical = nullptr;
    int threshold = -1;
    if (hasDayCount(parameter.dayCount())) {
        critical = new QLineSeries(chart);
        critical->setName(tr(kCritical));
        threshold = criticalSectionStart(parameter);
    }

    QVector<QPointF> measuredPoints;
    QVector<QPointF> splinePoints;
    QVector<QPointF> criticalPoints;
    for (const DayPoint *day : parameter.days()) {
        const qreal x = dayMsecs(day->date());
        // Zero values are treated as unmeasured and left out of the measured series.
        if (day->value() != 0.0)
            measuredPoints.append(QPointF(x, day->value()));
        // Each day's smoothed value goes into exactly one curve: the critical series from the
        // threshold day on, the spline before it. With threshold 20, days 0 and 10 go to the
        // spline and days 20 and 30 to the critical series. A threshold of -1 sends every day
        // numbered -1 or more to the critical series.
        if (critical && day->dayNum() >= threshold)
            criticalPoints.append(QPointF(x, day->smoothValue()));
        else
            splinePoints.append(QPointF(x, day->smoothValue()));
    }
    measured->replace(measuredPoints);
    spline->replace(splinePoints);
    // Adding the series hands them to the chart, which the caller then owns as a whole.
    chart->addSeries(measured);
    chart->addSeries(spline);
    if (critical) {
        critical->replace(criticalPoints);
        chart->addSeries(critical);
    }

    chart->setTitle(tr(kChartTitle)
                        .arg(parameter.carriageNumber())
                        .arg(parameter.number())
                        .arg(wheelSideText(parameter.side()))
                        .arg(parmTypeText(parameter.parmType()).toLower()));

    auto *values = new QValueAxis;
    values->setLabelFormat(QStringLiteral("%0.2f"));
    values->setTitleText(tr(parameter.parmType() == CrgParameter::Rim ? kRimAxis : kFlangeAxis));
    chart->addAxis(values, Qt::AlignLeft);
    auto *dates = new QDateTimeAxis;
    dates->setTickCount(8);
    dates->setFormat(QStringLiteral("dd.MM.yy"));
    dates->setTitleText(tr(kDaysAxis));
    chart->addAxis(dates, Qt::AlignBottom);
    // Axes are attached only after every series and both axes are in the chart, so every series
    // maps to the same value and date axes.
    for (QAbstractSeries *series : chart->series()) {
        series->attachAxis(values);
        series->attachAxis(dates);
    }
    return chart;
}

void CarriagePrognozChart::setParameter(const CrgParameter &parameter)
{
    // The new chart is set before the old one is deleted, so the view never shows a freed chart.
    QChart *previous = m_view->chart();
    m_view->setChart(buildChart(parameter));
    delete previous;
}

bool CarriagePrognozChart::savePdf(const QString &path, QString &error) const
{
    // The page is rendered into memory first, so a painting failure leaves any file at the path
    // untouched.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setTitle(m_view->chart() ? m_view->chart()->title() : QString());
        QPainter painter;
        if (!painter.begin(&writer)) {
            error = tr(kSaveFailed).arg(tr("не удалось построить страницу PDF"));
            return false;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect page = painter.viewport();
        m_view->render(&painter, QRectF(page), m_view->viewport()->rect(), Qt::KeepAspectRatio);
        if (!painter.end()) {
            error = tr(kSaveFailed).arg(tr("не удалось построить страницу PDF"));
            return false;
        }
    }
    QSaveFile file(path);
    // The save succeeds only if the file opens, the whole buffer is written and the commit works.
    // Any failure reports the file's error string.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf.data()) != pdf.data().size() || !file.commit()) {
        error = tr(kSaveFailed).arg(file.errorString());
        return false;
    }
    return true;
}

void CarriagePrognozChart::slotSaveFile()
{
    const QString path = getSaveFileName(this, tr(kSaveCaption), QDir::homePath(), tr(kPdfFilter));
    // An empty path ends the save without a message. A failed save is shown as a critical message
    // over the dialog.
    if (path.isEmpty())
        return;
    QString error;
    if (!savePdf(path, error))
        showCriticalTo(error, this);
}

} // namespace Axl::Client
