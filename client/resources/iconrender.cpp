// Build-time tool: renders SVG icons of an installed icon theme into PNG
// files and writes the Qt resource collection that names them.
//
//   axl_iconrender <icon table> <theme folder> <output folder> <qrc file>
//
// Each line of the icon table is "alias size path", the path relative to
// the theme folder; blank lines and lines starting with '#' are skipped.
// The alias is everything before the last two fields, so it may hold blanks.
// Each icon becomes "<alias>.png" (blanks as '_') under the resource root,
// addressed as ":<alias>".

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "axl_iconrender: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return fail(QStringLiteral("usage: axl_iconrender <table> <theme> <outdir> <qrc>"));
    const QString themeDir = args.at(2);
    const QString outDir = args.at(3);

    QFile table(args.at(1));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(QStringLiteral("cannot read %1").arg(table.fileName()));

    QString qrc;
    QTextStream out(&qrc);
    out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    int lineNo = 0;
    while (!table.atEnd()) {
        ++lineNo;
        const QString line = QString::fromUtf8(table.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // alias (may contain blanks) | size | path
        const int pathSep = line.lastIndexOf(QLatin1Char(' '));
        const int sizeSep = pathSep > 0 ? line.lastIndexOf(QLatin1Char(' '), pathSep - 1) : -1;
        if (sizeSep <= 0)
            return fail(QStringLiteral("line %1: expected \"alias size path\"").arg(lineNo));
        const QString alias = line.left(sizeSep).trimmed();
        bool ok = false;
        const int size = line.mid(sizeSep + 1, pathSep - sizeSep - 1).toInt(&ok);
        const QString svgPath = themeDir + QLatin1Char('/') + line.mid(pathSep + 1);
        if (!ok || size <= 0 || size > 512)
            return fail(QStringLiteral("line %1: bad size").arg(lineNo));

        QSvgRenderer renderer(svgPath);
        if (!renderer.isValid())
            return fail(QStringLiteral("cannot render %1 (is the icon theme installed?)").arg(svgPath));
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();

        QString fileName = alias;
        fileName.replace(QLatin1Char(' '), QLatin1Char('_'));
        fileName += QStringLiteral(".png");
        const QString pngPath = outDir + QLatin1Char('/') + fileName;
        if (!image.save(pngPath, "PNG"))
            return fail(QStringLiteral("cannot write %1").arg(pngPath));
        out << "  <file alias=\"" << alias.toHtmlEscaped() << "\">" << fileName.toHtmlEscaped()
            << "</file>\n";
    }
    out << "</qresource>\n</RCC>\n";
    out.flush();

    QFile qrcFile(args.at(4));
    if (!qrcFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || qrcFile.write(qrc.toUtf8()) != qrc.toUtf8().size()) {
        return fail(QStringLiteral("cannot write %1").arg(qrcFile.fileName()));
    }
    return 0;
}
