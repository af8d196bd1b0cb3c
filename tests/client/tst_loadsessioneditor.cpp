// The load-session editor against the fake server: Ok disabled until a
// file, the validation text, duplicates counted with the first copy kept,
// the dropped-line question before the upload, the close table (Escape
// too), the multipart create body and the edit body with the stored time.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QToolButton>
#include <QtTest>

#include "client/shell/buttonlineedit.h"
#include "client/shell/clientsession.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/servercallguard.h"
#include "client/windows/loadsessioneditor.h"
#include "client/windows/measuredialog.h"
#include "lib/wear/measurexml.h"
#include "support/dialoganswers.h"
#include "support/fakehttpserver.h"
#include "support/modaldialoghelper.h"

using namespace Axl::Client;
using namespace Axl::Test;
using namespace Axl::Wear;

namespace {

QString csvLine(const QString &crg, const QString &time, int mileage, const QString &firstValue = "20,5")
{
    // The ten leading fields are the carriage number, the time, a route text, four fixed codes,
    // the mileage at index 7, an empty field and "60". The mileage is what mileages() reads back,
    // so it tells each line apart.
    QStringList fields{crg, time, "Москва - Тверь", "1", "2", "ОКТ", "1", QString::number(mileage), "", "60"};
    fields << firstValue;
    // Appends "21,5" through "35,5" after firstValue, with a comma as the decimal sign. That gives
    // 16 values and 26 fields per line. An extra trailing ';' makes 27 fields, which is how
    // sampleCsv builds a dropped line.
    for (int i = 1; i < 16; ++i)
        fields << QStringLiteral("%1,5").arg(20 + i);
    return fields.join(';');
}

// Three good lines of carriage 100 in one minute (one duplicated key), two
// other good lines, one rejected line (an unreadable value) and two dropped
// lines (27 fields; an unreadable time).
QString sampleCsv()
{
    // Starts with a header line and uses CRLF endings plus a final CRLF. Mileages 1000, 2000 and
    // 3000 share carriage 100 and one time, so they count as one duplicated key. Mileage 6000 has
    // "x" as its first value and is rejected. Mileage 7000 has 27 fields and mileage 8000 has a
    // time with seconds; both are dropped.
    return QStringList{"Номер;Время;...",
                       csvLine("100", "05.03.2019 7:05", 1000),
                       csvLine("100", "05.03.2019 7:05", 2000),
                       csvLine("100", "05.03.2019 7:05", 3000),
                       csvLine("200", "05.03.2019 7:05", 4000),
                       csvLine("100", "06.03.2019 7:05", 5000),
                       csvLine("300", "07.03.2019 9:00", 6000, "x"),
                       csvLine("400", "07.03.2019 9:00", 7000) + ";",
                       csvLine("500", "07.03.2019 09:00:00", 8000)}
        .join("\r\n") + "\r\n";
}

// The exact duplicates question. Its count of 1 is the single key shared by the three carriage-100
// lines in sampleCsv, not the two extra copies.
const char kDuplicates[] = "В загруженных измерениях обнаружены дублирования номера вагона и времени измерения "
                           "(1 шт.)! Запись в БД такого файла невозможна!\n\nУдалить дубликаты?";
// The exact question asked before saving. Its count of 2 is the 27-field line and the line whose
// time has seconds.
const char kDropped[] = "Строки файла, которые не удалось прочитать (неверное количество полей или время "
                        "измерения), пропущены: 2 шт.\n\nЗаписать сеанс загрузки без них?";

// qobject_cast returns null when the dialog shown is not a LoadSessionEditor.
LoadSessionEditor *editorOf(QDialog *dialog)
{
    return qobject_cast<LoadSessionEditor *>(dialog);
}

// Finds the button panel by its object name "buttonPanel", so a renamed panel breaks every test
// that presses Ok or Cancel.
QPushButton *okButton(QDialog *dialog)
{
    return dialog->findChild<OkCancelButtonPanel *>("buttonPanel")->okButton();
}

QPushButton *cancelButton(QDialog *dialog)
{
    return dialog->findChild<OkCancelButtonPanel *>("buttonPanel")->cancelButton();
}

// Clicks the file field's main button. Each test queues a path in DialogAnswers before this click,
// and that path becomes the chosen file.
void openFile(QDialog *dialog)
{
    dialog->findChild<ButtonLineEdit *>("fileNameField")->mainButton()->click();
}

// Replaces the whole note through selectAll and insert instead of setText. QLineEdit::setText does
// not emit textEdited, and the tests expect typing to enable Ok and mark the editor changed.
void typeNote(QDialog *dialog, const QString &text)
{
    auto *note = dialog->findChild<QLineEdit *>("noteField");
    note->selectAll();
    note->insert(text);  // as typed: emits textEdited
}

// Lists each kept measure's mileage in the editor's order, so a compare shows which copies of a
// duplicate survived and in what order.
QStringList mileages(const LoadSessionEditor *editor)
{
    QStringList out;
    for (const Measure *m : editor->measures())
        out << QString::number(m->mileage());
    return out;
}

// The parts of a multipart body by their name, with their content.
QMap<QString, QByteArray> multipartParts(const FakeHttpServer::Request &request)
{
    // A QMap keeps its keys sorted, which is why callers compare keys() with an alphabetical list.
    // An empty map comes back when no boundary is found.
    QMap<QString, QByteArray> parts;
    const QByteArray type = request.header("Content-Type");
    const int at = type.indexOf("boundary=");
    if (at < 0)
        return parts;
    // 9 is the length of "boundary=". The rest of the header is taken as the boundary, so this
    // expects the boundary to be the last parameter.
    QByteArray boundary = type.mid(at + 9);
    // A quoted boundary loses its first and last characters, the quotes.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QList<QByteArray> chunks = request.body.split('\n');
    Q_UNUSED(chunks);
    const QByteArray delimiter = "--" + boundary;
    // Each part lies between one delimiter and the next. The closing "--boundary--" is found as a
    // delimiter with none after it, so the loop breaks there without reading a part past it.
    int pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        const int next = request.body.indexOf(delimiter, pos + delimiter.size());
        if (next < 0)
            break;
        // The slice begins right after the delimiter, so it starts with the CRLF before the part
        // headers. The headers run up to the first blank line.
        const QByteArray part = request.body.mid(pos + delimiter.size(), next - pos - delimiter.size());
        const int headerEnd = part.indexOf("\r\n\r\n");
        const QByteArray headers = part.left(headerEnd);
        QByteArray content = part.mid(headerEnd + 4);
        // Without this chop every content would end in two extra bytes, and the XML and JSON
        // parses in the tests would see them.
        content.chop(2);  // CRLF before the next delimiter
        const int nameAt = headers.indexOf("name=\"");
        // Takes the text between name=" and the next quote; 6 is the length of name=". For
        // example, form-data; name="measures.xml" yields measures.xml. The first name=" in the
        // headers wins.
        const QByteArray name = headers.mid(nameAt + 6, headers.indexOf('"', nameAt + 6) - nameAt - 6);
        parts.insert(QString::fromUtf8(name), content);
        // The delimiter that ended this part starts the next one.
        pos = next;
    }
    return parts;
}

} // namespace

// QtTest runs each private slot as a test and calls init() before every one. The _data slots
// supply the rows for the slot of the same name.
class LoadSessionEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void createStartsDisabledAndValidatesFileName();
    void duplicatesCountedFirstCopyKept_data();
    void duplicatesCountedFirstCopyKept();
    void secondFileIsAppended();
    void droppedLinesAskedBeforeUpload_data();
    void droppedLinesAskedBeforeUpload();
    void createSendsMultipartAndTakesId();
    void createRefusedKeepsEditorOpen();
    void editorStaysOpenWhileSaving();
    void fileAndNoteWaitForTheUpload();
    void editSendsStoredTimeUnchanged();
    void editLoadFailureShowsNoEditor();
    void closeTable_data();
    void closeTable();

private:
    // Writes a CSV into the temporary folder. Returns an empty path when the file cannot be
    // opened.
    QString writeCsv(const QString &name, const QString &text);

    // One fake server serves all tests; init() resets it so replies and counted requests never
    // carry over between tests.
    FakeHttpServer m_server;
    QTemporaryDir m_dir;
};

// The organization and application names give the default QSettings() a scope, which the
// settings_dir checks rely on. The server listens once for the whole run.
void LoadSessionEditorTest::initTestCase()
{
    QCoreApplication::setOrganizationName("Ostrel");
    QCoreApplication::setApplicationName("Axleon");
    QVERIFY(m_server.listen());
    QVERIFY(m_dir.isValid());
}

// Points the shared client session at the fake server's host and port with a token and marks it
// connected, so every editor call reaches m_server.
void LoadSessionEditorTest::init()
{
    m_server.reset();
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(m_server.port());
    session.setToken("dG9rZW4=");
    session.setConnected();
}

QString LoadSessionEditorTest::writeCsv(const QString &name, const QString &text)
{
    // The QFile closes and flushes when it leaves scope at return, so the file is complete before
    // the editor reads it.
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The text is written as Windows-1251 bytes, so the Cyrillic route field and header are stored
    // in that codec.
    file.write(QTextCodec::codecForName("Windows-1251")->fromUnicode(text));
    return path;
}

void LoadSessionEditorTest::createStartsDisabledAndValidatesFileName()
{
    DialogAnswers answers;
    ModalDialogHelper modal;
    QStringList shownTimes;
    // The time is read before and after the editor runs so the shown load time can be checked even
    // if the clock crosses a minute.
    const QDateTime before = QDateTime::currentDateTime();
    // The callback runs while the editor's modal dialog is shown; editSession does not return
    // until the callback closes it.
    modal.expect([&](QDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QString("Сеанс загрузки (создание)"));
        QVERIFY(!okButton(dialog)->isEnabled());
        QVERIFY(dialog->findChild<ButtonLineEdit *>("fileNameField")->mainButton()->isEnabled());
        shownTimes << dialog->findChild<QLineEdit *>("loadTimeField")->text();
        QCOMPARE(dialog->sizeHint(), QSize(600, 400));

        // Only the note: Ok is enabled, and pressing it names the field.
        typeNote(dialog, "без файла");
        QVERIFY(okButton(dialog)->isEnabled());
        // With a note but no file, Ok shows a warning parented to the editor that names the
        // missing field, and the editor stays open.
        okButton(dialog)->click();
        QCOMPARE(answers.messages().size(), 1);
        QCOMPARE(answers.messages().at(0).kind, MessageKind::Warning);
        QCOMPARE(answers.lastText(), QString("Не заполнены обязательные поля:\nИмя файла"));
        QCOMPARE(answers.messages().at(0).parent, dialog);
        QVERIFY(dialog->isVisible());
        // The note made the editor changed, so Cancel asks whether to save; No closes it without
        // saving.
        answers.queueButton(QMessageBox::No);
        cancelButton(dialog)->click();
    });
    LoadSession result;
    // In create mode there is no current session, hence nullptr. A cancelled editor makes
    // editSession return false.
    QVERIFY(!LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr));
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(m_server.requestCount(), 0);
    // The minute at which the editor opened.
    QCOMPARE(shownTimes.size(), 1);
    // The field shows the time to the minute. Either bracketing minute is accepted, since the
    // editor may open just before the minute turns.
    QVERIFY2(shownTimes.at(0) == before.toString("dd.MM.yyyy HH:mm") || shownTimes.at(0) == after.toString("dd.MM.yyyy HH:mm"),
             qPrintable(shownTimes.at(0)));
}

void LoadSessionEditorTest::duplicatesCountedFirstCopyKept_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("kept");
    // Yes keeps only the first copy (1000) of the duplicated key. No keeps all five good lines.
    // The rejected 6000 line is never in measures() either way.
    QTest::newRow("yes") << int(QMessageBox::Yes) << QStringList{"1000", "4000", "5000"};
    QTest::newRow("no") << int(QMessageBox::No) << QStringList{"1000", "2000", "3000", "4000", "5000"};
}

void LoadSessionEditorTest::duplicatesCountedFirstCopyKept()
{
    QFETCH(int, answer);
    QFETCH(QStringList, kept);

    const QString path = writeCsv("dup.csv", sampleCsv());
    // The stored folder must appear as the file dialog's start folder. After a load it is replaced
    // by the folder of the chosen file, checked at the end.
    QSettings().setValue("settings_dir", "/start/folder");
    DialogAnswers answers;
    answers.queueFile(path);
    // Answers the duplicates question, which comes right after the file is read.
    answers.queueButton(QMessageBox::StandardButton(answer));
    ModalDialogHelper modal;
    modal.expect([&](QDialog *dialog) {
        openFile(dialog);
        QCOMPARE(answers.fileRequests().size(), 1);
        QCOMPARE(answers.fileRequests().at(0).caption, QString("Открытие файла с измерениями"));
        QCOMPARE(answers.fileRequests().at(0).filter, QString("Csv файлы (*.csv)"));
        QCOMPARE(answers.fileRequests().at(0).directory, QString("/start/folder"));
        // Only the duplicates question is asked while loading; the dropped lines are asked about
        // only when saving.
        QCOMPARE(answers.texts(), QStringList{kDuplicates});
        QCOMPARE(answers.messages().at(0).kind, MessageKind::Question);
        LoadSessionEditor *editor = editorOf(dialog);
        QCOMPARE(mileages(editor), kept);
        // The line with "x" lands among the error measures and the two unreadable lines are only
        // counted. With the "no" row that makes 5 kept, 1 rejected and 2 dropped.
        QCOMPARE(editor->errMeasures().size(), 1);
        QCOMPARE(editor->droppedLines(), 2);
        QCOMPARE(dialog->findChild<ButtonLineEdit *>("fileNameField")->text(), path);
        QVERIFY(okButton(dialog)->isEnabled());
        QCOMPARE(dialog->findChild<QTableView *>("measuresView")->model()->rowCount(), kept.size());

        // A measurement opens in the viewer, a child of the editor.
        QTableView *table = dialog->findChild<QTableView *>("measuresView");
        // Selects the first row and emits doubleClicked by hand; the viewer that opens is found as
        // a child of the editor.
        table->selectionModel()->setCurrentIndex(table->model()->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        emit table->doubleClicked(table->currentIndex());
        QCOMPARE(dialog->findChildren<MeasureDialog *>().size(), 1);

        // Loading a file changes the editor, so closing asks the save question; No closes without
        // saving.
        answers.queueButton(QMessageBox::No);
        dialog->reject();
    });
    LoadSession result;
    QVERIFY(!LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr));
    QCOMPARE(modal.handled(), 1);
    // After the load the start folder is the temporary folder holding dup.csv.
    QCOMPARE(QSettings().value("settings_dir").toString(), m_dir.path());
}

void LoadSessionEditorTest::secondFileIsAppended()
{
    // Mileages 1 and 2 share carriage 100 and time but sit in different files.
    const QString first = writeCsv("first.csv", "h\n" + csvLine("100", "05.03.2019 7:05", 1) + "\n");
    const QString second = writeCsv("second.csv", "h\n" + csvLine("100", "05.03.2019 7:05", 2) + "\n"
                                                       + csvLine("200", "05.03.2019 7:05", 3) + "\n");
    DialogAnswers answers;
    answers.queueFile(first);
    answers.queueFile(second);
    ModalDialogHelper modal;
    modal.expect([&](QDialog *dialog) {
        openFile(dialog);
        openFile(dialog);
        // The duplicate check covers only the file being read.
        QCOMPARE(answers.messages().size(), 0);
        QCOMPARE(mileages(editorOf(dialog)), (QStringList{"1", "2", "3"}));
        QCOMPARE(dialog->findChild<ButtonLineEdit *>("fileNameField")->text(), second);
        answers.queueButton(QMessageBox::No);
        dialog->reject();
    });
    LoadSession result;
    LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr);
    QCOMPARE(modal.handled(), 1);
}

void LoadSessionEditorTest::droppedLinesAskedBeforeUpload_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("uploaded");
    QTest::newRow("go on") << int(QMessageBox::Yes) << true;
    QTest::newRow("stop") << int(QMessageBox::No) << false;
}

void LoadSessionEditorTest::droppedLinesAskedBeforeUpload()
{
    QFETCH(int, answer);
    QFETCH(bool, uploaded);

    // The add reply carries an id; with the "stop" row it is never requested.
    m_server.setReply("POST", "/api/ldm/loadsession/add", FakeHttpServer::envelope(QJsonObject{{"lds_id", 5}}));
    const QString path = writeCsv("dropped.csv", sampleCsv());
    DialogAnswers answers;
    answers.queueFile(path);
    // The first question, about duplicates, is answered Yes. The row's answer then goes to the
    // second question, about dropped lines.
    answers.queueButton(QMessageBox::Yes);  // remove duplicates
    answers.queueButton(QMessageBox::StandardButton(answer));
    ModalDialogHelper modal;
    bool stillOpen = false;
    modal.expect([&](QDialog *dialog) {
        openFile(dialog);
        okButton(dialog)->click();
        QCOMPARE(answers.texts().value(1), QString(kDropped));
        QCOMPARE(answers.messages().value(1).kind, MessageKind::Question);
        // After No the upload is not started and the editor stays open, so it is closed here with
        // No to the save question.
        stillOpen = dialog->isVisible();
        if (stillOpen) {
            answers.queueButton(QMessageBox::No);
            dialog->reject();
        }
    });
    LoadSession result;
    // editSession returns true only when the add call went through.
    QCOMPARE(LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr), uploaded);
    QCOMPARE(stillOpen, !uploaded);
    QCOMPARE(m_server.requestCount(), uploaded ? 1 : 0);
}

void LoadSessionEditorTest::createSendsMultipartAndTakesId()
{
    // The id 2^33 does not fit in 32 bits, so the compare of result.id() shows the full 64-bit
    // value is kept.
    m_server.setReply("POST", "/api/ldm/loadsession/add",
                      FakeHttpServer::envelope(QJsonObject{{"lds_id", QJsonValue(qint64(1) << 33)}}));
    // The two carriage-100 lines have different times, so there is no duplicate and no dropped
    // line. The third line has an empty first value and is rejected, so no question is asked.
    const QString csv = "h\n" + csvLine("100", "05.03.2019 7:05", 1000) + "\n" + csvLine("100", "06.03.2019 7:05", 2000)
                        + "\n" + csvLine("300", "07.03.2019 9:00", 6000, "") + "\n";
    const QString path = writeCsv("upload.csv", csv);
    DialogAnswers answers;
    answers.queueFile(path);
    ModalDialogHelper modal;
    QString shownTime;
    modal.expect([&](QDialog *dialog) {
        shownTime = dialog->findChild<QLineEdit *>("loadTimeField")->text();
        openFile(dialog);
        typeNote(dialog, "Примечание");
        okButton(dialog)->click();
    });
    LoadSession result;
    QVERIFY(LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr));
    QCOMPARE(answers.messages().size(), 0);
    QCOMPARE(result.id(), qint64(1) << 33);
    QCOMPARE(result.filename(), path);
    QCOMPARE(result.note(), QString("Примечание"));
    // The stored load time is the minute shown when the editor opened, with zero seconds.
    QCOMPARE(result.time().toString("dd.MM.yyyy HH:mm"), shownTime);
    QCOMPARE(result.time().time().second(), 0);

    QCOMPARE(m_server.requestCount(), 1);
    const FakeHttpServer::Request request = m_server.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QVERIFY(request.header("Content-Type").startsWith("multipart/form-data"));
    const QMap<QString, QByteArray> parts = multipartParts(request);
    // Three parts in QMap key order: the arguments, the rejected measures and the good measures.
    QCOMPARE(parts.keys(), (QStringList{"arguments.json", "bad_measures.xml", "measures.xml"}));
    const QJsonObject arguments = QJsonDocument::fromJson(parts.value("arguments.json")).object().value("arguments").toObject();
    // Only the base name is sent, and the size is the byte size on disk of the Windows-1251 file.
    QCOMPARE(arguments.value("file_name").toString(), QString("upload.csv"));
    QCOMPARE(arguments.value("file_size").toInt(), int(QFileInfo(path).size()));

    LoadSession sentSession;
    MeasureList sent;
    QString error;
    // The sent XML is read back with the library reader; the note travels inside it.
    QVERIFY2(readMeasuresXml(parts.value("measures.xml"), sentSession, sent, error), qPrintable(error));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1)->mileage(), 2000);
    QCOMPARE(sentSession.note(), QString("Примечание"));
    // The read lists hold owned pointers, freed here.
    qDeleteAll(sent);
    ErrMeasureList rejected;
    QVERIFY2(readErrMeasuresXml(parts.value("bad_measures.xml"), sentSession, rejected, error), qPrintable(error));
    QCOMPARE(rejected.size(), 1);
    QCOMPARE(rejected.at(0)->crgNum(), QString("300"));
    qDeleteAll(rejected);
}

void LoadSessionEditorTest::createRefusedKeepsEditorOpen()
{
    m_server.setReply("POST", "/api/ldm/loadsession/add",
                      FakeHttpServer::envelope(QJsonValue(), 3, "Сеанс с таким файлом уже загружен"));
    const QString path = writeCsv("refused.csv", "h\n" + csvLine("100", "05.03.2019 7:05", 1) + "\n");
    DialogAnswers answers;
    answers.queueFile(path);
    ModalDialogHelper modal;
    bool open = false;
    modal.expect([&](QDialog *dialog) {
        openFile(dialog);
        okButton(dialog)->click();
        open = dialog->isVisible();
        // The note is read-only during the upload; after the refusal it is editable again, so the
        // user can fix and retry.
        QVERIFY(!dialog->findChild<QLineEdit *>("noteField")->isReadOnly());  // editable again
        answers.queueButton(QMessageBox::No);
        dialog->reject();
    });
    LoadSession result;
    QVERIFY(!LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr));
    QVERIFY(open);
    QCOMPARE(answers.messages().at(0).kind, MessageKind::Critical);
    QCOMPARE(answers.messages().at(0).text,
             QString("Ошибка добавления сеанса загрузки измерений: Сеанс с таким файлом уже загружен"));
}

void LoadSessionEditorTest::editorStaysOpenWhileSaving()
{
    FakeHttpServer::Reply slow = FakeHttpServer::envelope(QJsonObject{{"lds_id", 3}});
    // The 100 ms delay keeps the upload waiting while the requestReceived handler runs.
    slow.delayMs = 100;
    m_server.setReply("POST", "/api/ldm/loadsession/add", slow);
    const QString path = writeCsv("slow.csv", "h\n" + csvLine("100", "05.03.2019 7:05", 1) + "\n");
    DialogAnswers answers;
    answers.queueFile(path);
    ModalDialogHelper modal;
    QStringList during;
    modal.expect([&](QDialog *dialog) {
        // The dialog is the connection's context, so the handler is dropped when the dialog goes
        // away.
        connect(&m_server, &FakeHttpServer::requestReceived, dialog, [&, dialog] {
            // Escape, the close button, Cancel and a second Ok while the
            // upload waits: the dialog stays, nothing is sent twice.
            QTest::keyClick(dialog, Qt::Key_Escape);
            dialog->close();
            cancelButton(dialog)->click();
            okButton(dialog)->click();
            during << (dialog->isVisible() ? "open" : "closed");
        });
        openFile(dialog);
        okButton(dialog)->click();
    });
    LoadSession result;
    QVERIFY(LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr));
    // A single entry shows the handler ran once and the dialog was still open after all four
    // attempts.
    QCOMPARE(during, QStringList{"open"});
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(result.id(), qint64(3));
    // Each of the four is refused with the busy text.
    for (const MessageRequest &request : answers.messages())
        QCOMPARE(request.kind, MessageKind::Warning);
    // Escape, close, Cancel and the second Ok each give one warning with the busy text, four in
    // all.
    QCOMPARE(answers.texts(), QVector<QString>(4, ServerCallGuard::busyText()).toList());
}

void LoadSessionEditorTest::fileAndNoteWaitForTheUpload()
{
    FakeHttpServer::Reply slow = FakeHttpServer::envelope(QJsonObject{{"lds_id", 4}});
    slow.delayMs = 100;
    m_server.setReply("POST", "/api/ldm/loadsession/add", slow);
    const QString path = writeCsv("first.csv", "h\n" + csvLine("100", "05.03.2019 7:05", 1) + "\n");
    const QString other = writeCsv("other.csv", "h\n" + csvLine("200", "05.03.2019 7:05", 2) + "\n");
    DialogAnswers answers;
    answers.queueFile(path);
    ModalDialogHelper modal;
    QString fileDuring;
    QString noteDuring;
    int measuresDuring = -1;
    modal.expect([&](QDialog *dialog) {
        auto *note = dialog->findChild<QLineEdit *>("noteField");
        // This handler runs while the upload waits. The queued file must stay unused, because a
        // refused file button opens no file dialog.
        connect(&m_server, &FakeHttpServer::requestReceived, dialog, [&, dialog, note] {
            // The file button and the note while the upload waits: refused.
            answers.queueFile(other);
            openFile(dialog);
            QTest::keyClicks(note, "xyz");
            fileDuring = dialog->findChild<ButtonLineEdit *>("fileNameField")->text();
            noteDuring = note->text();
            measuresDuring = editorOf(dialog)->measures().size();
        });
        openFile(dialog);
        typeNote(dialog, "Примечание");
        okButton(dialog)->click();
    });
    LoadSession result;
    QVERIFY(LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr));
    // One file request means the second click never reached the file dialog.
    QCOMPARE(answers.fileRequests().size(), 1);
    QCOMPARE(fileDuring, path);
    QCOMPARE(noteDuring, QString("Примечание"));
    QCOMPARE(measuresDuring, 1);
    // One warning comes from the file button; the keys typed into the read-only note add no
    // message.
    QCOMPARE(answers.texts(), QStringList{"Выполняется запрос к серверу. Дождитесь его завершения."});
    QCOMPARE(answers.messages().first().kind, MessageKind::Warning);
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(result.filename(), path);
    QCOMPARE(result.note(), QString("Примечание"));
}

void LoadSessionEditorTest::editSendsStoredTimeUnchanged()
{
    // The stored time has 42 seconds. The editor shows only the minute, but the edit call must
    // send the seconds unchanged.
    LoadSession stored(12, QDateTime(QDate(2023, 7, 15), QTime(8, 5, 42)), "C:/data/july.csv", "old");
    MeasureList measures;
    for (int i = 0; i < 3; ++i) {
        auto *m = new Measure;
        m->setCrgNum("100");
        m->setTime(QDateTime(QDate(2023, 7, 1 + i), QTime(10, 0)));
        measures << m;
    }
    QByteArray xml;
    // The stored session and its three measures are written as XML to serve as the GET reply that
    // loads the editor.
    QVERIFY(writeSessionXml(stored, measures, xml));
    qDeleteAll(measures);
    m_server.setReply("GET", "/api/ldm/loadsession/12", FakeHttpServer::status(200, xml));
    m_server.setReply("POST", "/api/ldm/loadsession/edit", FakeHttpServer::envelope(QJsonValue()));

    DialogAnswers answers;
    ModalDialogHelper modal;
    modal.expect([&](QDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QString("Сеанс загрузки (редактирование)"));
        QCOMPARE(dialog->findChild<ButtonLineEdit *>("fileNameField")->text(), QString("C:/data/july.csv"));
        // In edit mode the file cannot be chosen again.
        QVERIFY(!dialog->findChild<ButtonLineEdit *>("fileNameField")->mainButton()->isEnabled());
        QCOMPARE(dialog->findChild<QLineEdit *>("loadTimeField")->text(), QString("15.07.2023 08:05"));
        QCOMPARE(dialog->findChild<QLineEdit *>("noteField")->text(), QString("old"));
        QCOMPARE(dialog->findChild<QTableView *>("measuresView")->model()->rowCount(), 3);
        // Nothing has changed yet, so Ok stays disabled until the note is typed.
        QVERIFY(!okButton(dialog)->isEnabled());
        typeNote(dialog, "new note");
        QVERIFY(okButton(dialog)->isEnabled());
        okButton(dialog)->click();
    });
    LoadSession current(12, QDateTime(QDate(2023, 7, 15), QTime(8, 5, 42)), "C:/data/july.csv", "old");
    LoadSession result;
    QVERIFY(LoadSessionEditor::editSession(EditorWindow::EditMode, &current, &result, nullptr));
    QCOMPARE(result.note(), QString("new note"));
    QCOMPARE(result.time(), stored.time());
    QCOMPARE(result.id(), qint64(12));

    // Two requests: the GET that loaded the session and the POST of the edit.
    QCOMPARE(m_server.requestCount(), 2);
    const FakeHttpServer::Request edit = m_server.lastRequest();
    QCOMPARE(edit.path, QByteArray("/api/ldm/loadsession/edit"));
    const QJsonObject arguments = QJsonDocument::fromJson(edit.body).object().value("arguments").toObject();
    QCOMPARE(arguments.value("lds_id").toInt(), 12);
    // The time is sent as "yyyy.MM.dd HH:mm:ss" with its 42 seconds, not the minute shown in the
    // field.
    QCOMPARE(arguments.value("lds_time").toString(), QString("2023.07.15 08:05:42"));
    QCOMPARE(arguments.value("lds_filename").toString(), QString("C:/data/july.csv"));
    QCOMPARE(arguments.value("lds_note").toString(), QString("new note"));
}

void LoadSessionEditorTest::editLoadFailureShowsNoEditor()
{
    m_server.setReply("GET", "/api/ldm/loadsession/12", FakeHttpServer::status(404));
    DialogAnswers answers;
    ModalDialogHelper modal;
    LoadSession current(12, QDateTime(QDate(2023, 7, 15), QTime(8, 5)), "a.csv", "");
    LoadSession result;
    QWidget parent;
    // A failed load shows no editor at all and returns false. The only message is a Critical one
    // parented to the caller's widget.
    QVERIFY(!LoadSessionEditor::editSession(EditorWindow::EditMode, &current, &result, &parent));
    QCOMPARE(modal.handled() + modal.unexpected(), 0);
    QCOMPARE(answers.messages().size(), 1);
    QCOMPARE(answers.messages().at(0).kind, MessageKind::Critical);
    QCOMPARE(answers.messages().at(0).parent, &parent);
    QVERIFY2(answers.lastText().startsWith("Ошибка получения сеанса загрузки: "), qPrintable(answers.lastText()));
    // No editor is left as a child of the parent after the failure.
    QVERIFY(parent.findChildren<LoadSessionEditor *>().isEmpty());
}

void LoadSessionEditorTest::closeTable_data()
{
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QString>("how");
    // The answer column is 0 where no question is expected, and then nothing is queued.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("questions");

    QTest::newRow("unchanged, Escape") << false << "escape" << 0 << true << 0;
    QTest::newRow("unchanged, Cancel") << false << "cancel" << 0 << true << 0;
    QTest::newRow("changed, Escape, No") << true << "escape" << int(QMessageBox::No) << true << 1;
    QTest::newRow("changed, Escape, Cancel") << true << "escape" << int(QMessageBox::Cancel) << false << 1;
    QTest::newRow("changed, close, Cancel") << true << "close" << int(QMessageBox::Cancel) << false << 1;
    // Cancel keeps the editor open, No closes it without saving, and an unchanged editor closes
    // without asking.
    QTest::newRow("changed, close, No") << true << "close" << int(QMessageBox::No) << true << 1;
    // Yes saves first: without a file the save fails its validation.
    QTest::newRow("changed, Cancel button, Yes") << true << "cancel" << int(QMessageBox::Yes) << false << 1;
}

void LoadSessionEditorTest::closeTable()
{
    QFETCH(bool, modified);
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(int, questions);

    DialogAnswers answers;
    ModalDialogHelper modal;
    bool visibleAfter = true;
    int asked = -1;
    modal.expect([&](QDialog *dialog) {
        if (modified)
            typeNote(dialog, "x");
        // A queued answer is needed only when the editor was changed.
        if (answer)
            answers.queueButton(QMessageBox::StandardButton(answer));
        if (how == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == "close")
            dialog->close();
        else
            cancelButton(dialog)->click();
        visibleAfter = dialog->isVisible();
        asked = 0;
        // Only Yes/No/Cancel questions are counted, so the validation warning in the Yes row does
        // not add to the count.
        for (const MessageRequest &request : answers.messages())
            asked += request.kind == MessageKind::QuestionYesNoCancel ? 1 : 0;
        // The editor is still changed, so closing it again asks once more; No ends it.
        if (visibleAfter) {
            answers.queueButton(QMessageBox::No);
            dialog->reject();
        }
    });
    LoadSession result;
    QVERIFY(!LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, &result, nullptr));
    QCOMPARE(!visibleAfter, closed);
    QCOMPARE(asked, questions);
    if (questions) {
        // The save question is always the first message shown.
        QCOMPARE(answers.messages().at(0).text, QString("Данные были изменены, но не сохранены.\nСохранить изменения?"));
    }
    // No row reaches the server; in the Yes row the validation stops the save before any upload.
    QCOMPARE(m_server.requestCount(), 0);
}

// QTEST_MAIN builds the application object, runs every test slot and returns the result.
QTEST_MAIN(LoadSessionEditorTest)
#include "tst_loadsessioneditor.moc"
