// Qt's own texts in Russian once the start-up has installed Qt's
// translation: the standard buttons of the client's message boxes, the save
// dialog and its overwrite question, Qt's file error texts; the program's
// own texts stay as they are written.
//
// With AXL_SCREENSHOT_DIR set (scripts/screenshots), the question box, the
// save dialog and its overwrite question are also saved as PNG files there.

#include "client/shell/dialogseam.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messages.h"
#include "client/shell/qttranslation.h"
#include "client/shell/resources.h"
#include "client/windows/exportfiles.h"
#include "support/dialoganswers.h"
#include "support/modaldialoghelper.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Axl::Client;
using Axl::Test::DialogAnswers;
using Axl::Test::ModalDialogHelper;

namespace {

// Installs Qt's translation once in initTestCase, then opens the client's question boxes, its save
// dialog and a failing export, and reads the texts that Qt supplies. ModalDialogHelper answers the
// real Qt dialogs through expect handlers, which read the button texts before clicking.
// DialogAnswers captures the program's own message text. Button texts are compared without the '&'
// of their mnemonics, and shot saves a picture only when the screenshot folder is set.
QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Collects the shown buttons in a fixed Yes, No, Cancel order, whatever their order in the layout,
// and skips any the box lacks.
QStringList buttonTexts(const QMessageBox *box)
{
    QStringList texts;
    for (const QMessageBox::StandardButton button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        if (QAbstractButton *shown = box->button(button))
            texts.append(withoutMnemonic(shown->text()));
    }
    return texts;
}

void shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("AXL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    // Pending events run before the grab so that the picture shows the finished layout. A failed
    // save fails the running test.
    QCoreApplication::processEvents();
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

} // namespace

class tst_QtTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void questionButtonsAreRussian_data();
    void questionButtonsAreRussian();
    void saveDialogAsksInRussianBeforeOverwriting();
    void fileErrorTextIsRussian();
    void programTextsStayAsWritten();
};

void tst_QtTranslation::initTestCase()
{
    // The resources are set up before the translation is installed. A failure here stops every
    // test and reports its error text.
    initClientResources();
    QString error;
    QVERIFY2(installQtTranslation(error), qPrintable(error));
}

void tst_QtTranslation::questionButtonsAreRussian_data()
{
    QTest::addColumn<bool>("withCancel");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("shotName");

    QTest::newRow("yes / no") << false << QStringList{"Да", "Нет"} << QStringLiteral("11-question-box");
    // Only the first row saves a picture; an empty name turns shot off.
    QTest::newRow("yes / no / cancel") << true << QStringList{"Да", "Нет", "Отмена"} << QString();
}

void tst_QtTranslation::questionButtonsAreRussian()
{
    QFETCH(bool, withCancel);
    QFETCH(QStringList, buttons);
    QFETCH(QString, shotName);

    ModalDialogHelper modal;
    QStringList shown;
    // The handler reads the buttons and answers No, so askQuestion returns false and the
    // three-button form returns No.
    modal.expect([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        shown = buttonTexts(box);
        if (!shotName.isEmpty())
            shot(box, shotName);
        box->button(QMessageBox::No)->click();
    });
    const QString text = QStringLiteral("Программа будет закрыта. Вы согласны?");
    if (withCancel)
        QCOMPARE(askQuestionYesNoCancel(text, nullptr, QMessageBox::Yes), QMessageBox::No);
    else
        QVERIFY(!askQuestion(text, nullptr));
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(shown, buttons);
}

void tst_QtTranslation::saveDialogAsksInRussianBeforeOverwriting()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An existing file with the chosen name makes the dialog ask before overwriting.
    const QString existing = dir.filePath(QStringLiteral("прогноз.pdf"));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ModalDialogHelper modal;
    QString acceptText;
    QString question;
    QStringList questionButtons;
    modal.expect([&](QDialog *dialog) {
        auto *fileDialog = qobject_cast<QFileDialog *>(dialog);
        QVERIFY(fileDialog);
        auto *box = fileDialog->findChild<QDialogButtonBox *>();
        QVERIFY(box);
        acceptText = withoutMnemonic(box->button(QDialogButtonBox::Save)->text());
        if (!qEnvironmentVariableIsEmpty("AXL_SCREENSHOT_DIR")) {
            // The folder's entries are read on a thread of the dialog's
            // model; the picture shows them.
            auto *model = fileDialog->findChild<QFileSystemModel *>();
            // The spy is made before the row count is read, so a load that finishes in between is
            // not missed. It waits only while the folder shows no rows yet.
            QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
            if (model && model->rowCount(model->index(dir.path())) == 0)
                loaded.wait();
            fileDialog->selectFile(existing);
            shot(fileDialog, QStringLiteral("12-save-dialog"));
        }
        // The overwrite question opens while the file dialog is still running, so its handler has
        // to be registered inside the first handler, before Save is clicked.
        modal.expect([&](QDialog *asked) {
            auto *overwrite = qobject_cast<QMessageBox *>(asked);
            QVERIFY(overwrite);
            question = overwrite->text();
            questionButtons = buttonTexts(overwrite);
            shot(overwrite, QStringLiteral("13-save-overwrite-question"));
            overwrite->button(QMessageBox::Yes)->click();
        });
        fileDialog->selectFile(existing);
        // Save is clicked with the existing file selected, which raises the overwrite question.
        box->button(QDialogButtonBox::Save)->click();
    });
    const QString chosen = getSaveFileName(nullptr, QStringLiteral("Сохранение графика"), dir.path(),
                                           QStringLiteral("Pdf файл (*.pdf)"));
    // Two dialogs are handled: the save dialog and its overwrite question.
    QCOMPARE(modal.handled(), 2);
    QCOMPARE(modal.unexpected(), 0);
    QCOMPARE(acceptText, QStringLiteral("Сохранить"));
    QCOMPARE(question, QStringLiteral("прогноз.pdf уже существует.\nЗаменить его?"));
    QCOMPARE(questionButtons, (QStringList{"Да", "Нет"}));
    // Canonical paths are compared because the dialog may return the path in a different form from
    // the one the temporary folder gives.
    QCOMPARE(QFileInfo(chosen).canonicalFilePath(), QFileInfo(existing).canonicalFilePath());
}

// Qt's reason inside the export's own text: a carriage file name taken by a
// folder.
void tst_QtTranslation::fileErrorTextIsRussian()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("123.csv")));
    QString error;
    // write returns false and leaves the full text in error.
    QVERIFY(!CarriageExport::write(dir.path(), QStringLiteral("123"), QJsonObject{{"crg_num", "123"}}, error));
    QCOMPARE(error, QStringLiteral("Ошибка создания файла: Имя файла ссылается на каталог"));
}

void tst_QtTranslation::programTextsStayAsWritten()
{
    DialogAnswers answers;
    // DialogAnswers captures the about text without showing a box.
    MainWindow window(nullptr, false);
    QCOMPARE(window.windowTitle(), QStringLiteral("Прогнозирование износа колёсных пар"));
    window.slotAbout();
    QCOMPARE(answers.lastText(), QStringLiteral("Программа моделирования износа колёсных пар.<br><br>Version: 1.0.0.18"));
    QCOMPARE(messageTitle(), QStringLiteral("Внимание"));
}

QTEST_MAIN(tst_QtTranslation)
#include "tst_qttranslation.moc"
