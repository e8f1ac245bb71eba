#include "app/message_sink.h"
#include "app/orvalla.h"
#include "app/orvalla_application.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "excel/excel_workbook.h"
#include "excel/recording_automation.h"
#include "history/archive.h"
#include "history/chart.h"
#include "net/ftp_client.h"
#include "net/http_server.h"
#include "net/smtp_client.h"
#include "station/decoder.h"
#include "tests/smtp/scripted_smtp_server.h"
#include "tests/support/window_folder.h"
#include "tests/webcam/fakecapture.h"
#include "webcam/qtvideocapture.h"
#include "webcam/webcam.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace orvalla;

namespace
{

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Passes every call on to a recorded object; subclasses look at the calls.
class WrappedObject : public AutomationObject
{
public:
    explicit WrappedObject(std::shared_ptr<AutomationObject> inner)
        : m_inner(std::move(inner))
    {
    }
    AutomationResult getProperty(const QString &name, const QVariantList &args) override
    {
        return m_inner->getProperty(name, args);
    }
    AutomationResult setProperty(const QString &name, const QVariant &value) override
    {
        return m_inner->setProperty(name, value);
    }
    AutomationResult callMethod(const QString &name, const QStringList &args) override
    {
        return m_inner->callMethod(name, args);
    }

private:
    std::shared_ptr<AutomationObject> m_inner;
};

// Wraps the recorded application object and notes, at each macro run, which
// of the batch's files exist: the page and the first feed file.
class ProbeObject final : public WrappedObject
{
public:
    ProbeObject(std::shared_ptr<AutomationObject> inner, QStringList *seen)
        : WrappedObject(std::move(inner))
        , m_seen(seen)
    {
    }
    AutomationResult callMethod(const QString &name, const QStringList &args) override
    {
        if (name == QLatin1String("Run"))
            *m_seen << QStringLiteral("%1 page=%2 feeds=%3")
                           .arg(args.value(0))
                           .arg(int(QFile::exists(QStringLiteral("Orvalla.htm"))))
                           .arg(int(QFile::exists(QStringLiteral("awekas.txt"))));
        return WrappedObject::callMethod(name, args);
    }

private:
    QStringList *m_seen;
};

class ProbeAutomation final : public AutomationServer
{
public:
    std::shared_ptr<RecordingAutomation> recorder = std::make_shared<RecordingAutomation>();
    QStringList seen;

    AutomationResult createObject(const QString &programId) override
    {
        AutomationResult r = recorder->createObject(programId);
        if (r.ok && r.object)
            r.object = std::make_shared<ProbeObject>(r.object, &seen);
        return r;
    }
};

// Runs a clock tick of the window being created while "Excel.Application"
// starts, as the timer does while a real office waits in its nested loop.
class TickingAutomation final : public AutomationServer
{
public:
    RecordingAutomation recorder;
    // What the window held when the office was asked to start.
    QString intervalAtStart;
    QString barometerAtStart;

    AutomationResult createObject(const QString &programId) override
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<TOrvalla *>(w)) {
                intervalAtStart
                    = window->findChild<QLineEdit *>(QStringLiteral("Edit_datos_intervalo_min"))->text();
                barometerAtStart = window->findChild<QLineEdit *>(QStringLiteral("Edit_cal_bar"))->text();
                window->Timer_reloxoTimer();
            }
        }
        return recorder.createObject(programId);
    }
};

// Collects the log lines of one category while it lives.
class LogLines
{
public:
    explicit LogLines(const char *category)
        : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_current && context.category && qstrcmp(context.category, s_current->m_category) == 0)
            s_current->lines << text;
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, text);
    }
    static inline LogLines *s_current = nullptr;
    const char *m_category;
    QtMessageHandler m_previous = nullptr;
};

// "BuscaFaltas" waits in a nested loop, as a call to the office does: for
// runMs, or (runMs < 0) until the application is terminated. whileRunning runs
// once inside that wait.
class SlowAutomation final : public AutomationServer
{
public:
    RecordingAutomation recorder;
    int runMs = 300;
    std::function<void()> whileRunning;
    bool terminated = false;
    QEventLoop *waiting = nullptr;

    AutomationResult createObject(const QString &programId) override;
};

class SlowObject final : public WrappedObject
{
public:
    SlowObject(std::shared_ptr<AutomationObject> inner, SlowAutomation *owner)
        : WrappedObject(std::move(inner))
        , m_owner(owner)
    {
    }
    AutomationResult callMethod(const QString &name, const QStringList &args) override
    {
        if (m_owner->terminated)
            return AutomationResult::failure(QStringLiteral("ended"));
        AutomationResult result = WrappedObject::callMethod(name, args);
        if (name == QLatin1String("Run") && args.value(0).endsWith(QLatin1String("BuscaFaltas"))) {
            QEventLoop loop;
            m_owner->waiting = &loop;
            if (m_owner->runMs >= 0)
                QTimer::singleShot(m_owner->runMs, &loop, &QEventLoop::quit);
            if (auto hook = std::exchange(m_owner->whileRunning, {}))
                QTimer::singleShot(0, &loop, hook);
            loop.exec();
            m_owner->waiting = nullptr;
            if (m_owner->terminated)
                return AutomationResult::failure(QStringLiteral("ended"));
        }
        return result;
    }
    void terminate() override
    {
        m_owner->terminated = true;
        if (m_owner->waiting)
            m_owner->waiting->quit();
    }

private:
    SlowAutomation *m_owner;
};

AutomationResult SlowAutomation::createObject(const QString &programId)
{
    AutomationResult r = recorder.createObject(programId);
    if (r.ok && r.object)
        r.object = std::make_shared<SlowObject>(r.object, this);
    return r;
}

QImage solidPicture(Qt::GlobalColor colour)
{
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(colour);
    return picture;
}

// Throws from its event handler, as a faulty handler would.
class Thrower : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::WindowFolder> m_dir;
    ManualClock m_clock;
    RecordingMessageSink m_sink;

    // Without a capture layer of the test's own, a camera-less fake stands in:
    // the multimedia stack is loaded only by the tests that are about it.
    std::unique_ptr<TOrvalla> makeWindow(TOrvallaOptions options = {})
    {
        if (!options.capture) {
            auto none = std::make_unique<FakeCapture>();
            none->initResult = false;
            none->videoDevices.clear();
            none->audioDevices.clear();
            options.capture = std::move(none);
        }
        auto w = std::make_unique<TOrvalla>(m_clock, &m_sink, std::move(options));
        // The test drives the tick itself.
        w->findChild<QTimer *>(QStringLiteral("Timer_reloxo"))->stop();
        return w;
    }

    template <typename T = QLineEdit> static T *field(TOrvalla &w, const char *name)
    {
        T *f = w.findChild<T *>(QLatin1String(name));
        if (!f)
            qFatal("no control %s", name);
        return f;
    }

    // The control beside the label with the given text on the tab with the given caption.
    static QWidget *labelled(TOrvalla &w, const QString &tab, const QString &label)
    {
        auto *tabs = field<QTabWidget>(w, "Controis");
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) != tab)
                continue;
            for (QLabel *l : tabs->widget(i)->findChildren<QLabel *>())
                if (l->text() == label && l->buddy())
                    return l->buddy();
        }
        return nullptr;
    }

    // The one button or box with the given caption.
    static QAbstractButton *captioned(TOrvalla &w, const char *caption)
    {
        QList<QAbstractButton *> found;
        for (QAbstractButton *b : w.findChildren<QAbstractButton *>())
            if (b->text() == u(caption))
                found.append(b);
        if (found.size() != 1)
            qFatal("%lld controls captioned %s", qlonglong(found.size()), caption);
        return found.first();
    }

    void writeSettings(const QByteArray &lines) { QVERIFY(replaceFile(QStringLiteral("meteo.cfg"), lines)); }

    static QList<QByteArray> fileLines(const QString &name)
    {
        QByteArray bytes;
        if (!readFile(name, &bytes))
            return {};
        return splitLines(bytes);
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<testsupport::WindowFolder>();
        QVERIFY(m_dir->isValid());
        m_clock.setLocal(2026, 12, 7, 10, 14, 30);
        m_sink = RecordingMessageSink();
    }

    void cleanup() { m_dir.reset(); }

    void startsOnDefaultsWithoutSettingsFile()
    {
        auto w = makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("Orvalla"));
        // The device was tried once, and failed.
        QCOMPARE(m_sink.messages, QStringList { QStringLiteral("Non se pode abrir o porto") });
        QVERIFY(!w->receptionActiveFlag());
        QCOMPARE(field(*w, "Edit_correo_intervalo")->text(), QStringLiteral("600"));
        QCOMPARE(field(*w, "Edit_ftp_intervalo")->text(), QStringLiteral("15"));
        QCOMPARE(field(*w, "Edit_ftp_falta")->text(), QString());
        QCOMPARE(field(*w, "Edit_datos_intervalo_min")->text(), QStringLiteral("10"));
        QVERIFY(!field(*w, "Edit_datos_intervalo_min")->isEnabled());
        QCOMPARE(field(*w, "Edit_porto_smtp")->text(), QStringLiteral("25"));
        QCOMPARE(field(*w, "Edit_motivo_smtp")->text(), u("información meteorolóxica"));
        QCOMPARE(field(*w, "Edit_ftp_port")->text(), QStringLiteral("21"));
        QCOMPARE(field<QPlainTextEdit>(*w, "Memo_ftp_nome_ficheiro")->toPlainText(),
            QStringLiteral("Orvalla.htm"));
        QCOMPARE(
            field<QPlainTextEdit>(*w, "Memo_destinatarios_smtp")->toPlainText().count(QLatin1Char('\n')), 0);
        QCOMPARE(field(*w, "Edit_http_fonte")->text(), QStringLiteral("Orvalla.txt"));
        QCOMPARE(field(*w, "Edit_excel_nome_ficheiro")->text(), QStringLiteral("datos.xls"));
        QCOMPARE(
            field(*w, "Edit_serie_nome_ficheiro")->text(), QStringLiteral("tarvelo_datos_dd-mm-aaaa.txt"));
        QCOMPARE(field(*w, "Edit_cal_pir")->text(), QStringLiteral("3,92"));
        QCOMPARE(field(*w, "Edit_vref_tx")->text(), QStringLiteral("4,0"));
        QCOMPARE(field(*w, "Edit_cal_bar")->text(), QStringLiteral("3,2717"));
        for (const char *box :
            { "CheckBox_correo_auto", "CheckBox_correo_pendente", "CheckBox_ftp_auto", "CheckBox_webcam_auto",
                "CheckBox_http_activo", "CheckBox_excel_activo", "CheckBox_modo_simulado" })
            QVERIFY2(!field<QCheckBox>(*w, box)->isChecked(), box);
        QCOMPARE(field(*w, "Edit_lectura_temperatura")->text(), QStringLiteral("temp"));
        // The minute table is laid out before any reading.
        auto *grid = field<QTableView>(*w, "SG_serie");
        QCOMPARE(grid->model()->rowCount(), 1441);
        QCOMPARE(grid->model()->index(616, 1).data().toString(), QStringLiteral("07/12/2026 10:15:00 "));
        QCOMPARE(field<QTableView>(*w, "SG_maxmin")->model()->rowCount(), 367);
        auto *timer = w->findChild<QTimer *>(QStringLiteral("Timer_correo"));
        QVERIFY(timer && !timer->isActive() && timer->interval() == 100);
        QVERIFY(!QFile::exists(QStringLiteral("meteo.cfg")));
    }

    void theClockTimerRunsFromStartUp()
    {
        auto w = std::make_unique<TOrvalla>(m_clock, &m_sink);
        auto *timer = w->findChild<QTimer *>(QStringLiteral("Timer_reloxo"));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        m_clock.setLocal(2026, 6, 3, 8, 5, 9);
        QTRY_COMPARE_WITH_TIMEOUT(field(*w, "Edit_segundo")->text(), QStringLiteral("09"), 5000);
        QCOMPARE(field(*w, "Edit_hora")->text(), QStringLiteral("08"));
        QCOMPARE(field(*w, "Edit_mes")->text(), u("Xuño"));
        QCOMPARE(field(*w, "Edit_ano")->text(), QStringLiteral("2026"));
        QCOMPARE(field(*w, "Edit_dia")->text(), QStringLiteral("03"));
        QCOMPARE(field(*w, "Edit_min2")->text(), QStringLiteral("05"));
    }

    // Each text setting reaches the field its label names on its tab, and
    // what the operator types there reaches the file on closing.
    void textSettingsTravelThroughTheirLabelledFields_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("typed");
        const char *rows[][5] = {
            { "Envío Correo", "Servidor SMTP:", "Servidor de correo", "correo.vello", "correo.novo" },
            { "Envío Correo", "Porto:", "Porto de correo", "2525", "587" },
            { "Envío Correo", "Usuario:", "Usuario de correo", "ana", "bieito" },
            { "Envío Correo", "Clave:", "Clave de correo", "vella", "nova" },
            { "Envío Correo", "Dominio:", "Dominio de correo", "casa", "monte" },
            { "Envío Correo", "Remitente:", "Remitente de correo", "a@vello", "b@novo" },
            { "Envío Correo", "Motivo:", "Motivo de correo", "información", "meteoroloxía" },
            { "Envío Correo", "Destinatarios:", "Destinatarios de correo", "a@x,b@x", "c@x\nd@x" },
            { "FTP", "Host:", "Servidor de ftp", "ftp.vello", "ftp.novo" },
            { "FTP", "Usuario:", "Usuario de ftp", "web", "outra" },
            { "FTP", "Clave:", "Clave de ftp", "vella", "nova" },
            { "FTP", "Porto:", "Porto de ftp", "2121", "990" },
            { "FTP", "Ruta local:", "Ruta local de ficheiros de ftp", "/srv/a/", "/srv/b/" },
            { "FTP", "Ruta remota:", "Ruta remota de ficheiros de ftp", "/web", "/www" },
            { "FTP", "Nomes ficheiros:", "Nome de ficheiro de ftp", "a.htm,b.txt", "c.htm" },
            { "FTP", "certificados de confianza:", "Certificados de confianza", "/srv/ca.pem", "/srv/b.pem" },
            { "Web", "ficheiro fonte:", "Nome de ficheiro fonte http", "fonte.txt", "outra.txt" },
            { "Web", "ficheiro destino:", "Nome de ficheiro destino http", "a.htm", "b.htm" },
            { "Web", "ruta local:", "Ruta de ficheiros http", "/srv/web/", "/srv/www/" },
            { "Excel", "ruta ficheiro", "Ruta de ficheiro excel", "/srv/xls/", "/srv/ods/" },
            { "Excel", "nome ficheiro", "Nome de ficheiro excel", "a.xls", "b.xls" },
        };
        for (const auto &row : rows)
            QTest::addRow("%s %s", row[0], row[1])
                << u(row[0]) << u(row[1]) << QByteArray(row[2]) << u(row[3]) << u(row[4]);
    }

    void textSettingsTravelThroughTheirLabelledFields()
    {
        QFETCH(QString, tab);
        QFETCH(QString, label);
        QFETCH(QByteArray, key);
        QFETCH(QString, loaded);
        QFETCH(QString, typed);
        writeSettings(key + " = " + toCp1252(loaded) + "\r\n");
        auto w = makeWindow();
        QWidget *control = labelled(*w, tab, label);
        QVERIFY(control);
        if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) {
            QCOMPARE(memo->toPlainText(), QString(loaded).replace(u',', u'\n'));
            memo->setPlainText(typed);
        } else {
            auto *edit = qobject_cast<QLineEdit *>(control);
            QVERIFY(edit);
            QCOMPARE(edit->text(), loaded);
            edit->setText(typed);
        }
        w->close();
        const QList<QByteArray> lines = fileLines(QStringLiteral("meteo.cfg"));
        // The lists are saved comma-separated, the texts in Windows-1252.
        const QByteArray saved = key + " = " + toCp1252(QString(typed).replace(u'\n', u','));
        QList<QByteArray> found;
        for (const QByteArray &line : lines)
            if (line.startsWith(key + " = "))
                found.append(line);
        QCOMPARE(found, QList<QByteArray> { saved });
    }

    // The operator's actions, reached through the controls their captions name.
    void actionsRunFromTheirCaptionedControls()
    {
        writeSettings("Modo simulado = 1\r\n");
        auto w = makeWindow();
        // A simulated reading at a new minute goes into the mail queue.
        m_clock.setLocal(2026, 12, 7, 10, 15, 0);
        w->Timer_reloxoTimer();
        const QList<QByteArray> queue = fileLines(QStringLiteral("tarvelo_datos10_correo.txt"));
        QCOMPARE(queue.size(), 1);
        auto *message = field<QPlainTextEdit>(*w, "Memo_mensaxe");
        captioned(*w, "copiar a mensaxe")->click();
        QVERIFY2(
            message->toPlainText().contains(fromCp1252(queue.first())), qPrintable(message->toPlainText()));
        captioned(*w, "borrar mensaxe")->click();
        QCOMPARE(message->toPlainText(), QString());
        captioned(*w, "borrar pantalla")->click();
        QCOMPARE(fileLines(QStringLiteral("tarvelo_datos10_correo.txt")), QList<QByteArray>());

        // The mail tab's connection buttons, with the server and port typed in.
        ScriptedSmtpServer server;
        qobject_cast<QLineEdit *>(labelled(*w, u("Envío Correo"), u("Servidor SMTP:")))
            ->setText(QStringLiteral("127.0.0.1"));
        qobject_cast<QLineEdit *>(labelled(*w, u("Envío Correo"), u("Porto:")))
            ->setText(QString::number(server.port()));
        captioned(*w, "conexión")->click();
        QTRY_VERIFY(!server.commands.isEmpty() && server.commands.first().startsWith("EHLO "));
        captioned(*w, "desconexión")->click();
        QTRY_COMPARE(server.commands.last(), QByteArray("QUIT"));
        QCOMPARE(server.connections, 1);

        // No device here: opening it says so, closing it is quiet.
        m_sink.messages.clear();
        captioned(*w, "abrir USB-FTDI")->click();
        QCOMPARE(m_sink.messages, QStringList { QStringLiteral("Non se pode abrir o porto") });
        captioned(*w, "pechar USB-FTDI")->click();
        QCOMPARE(m_sink.messages.size(), 1);
    }

    // Passwords are typed blind, on both tabs that hold one.
    void passwordsAreNotShown()
    {
        auto w = makeWindow();
        for (const QString &tab : { u("Envío Correo"), u("FTP") }) {
            auto *password = qobject_cast<QLineEdit *>(labelled(*w, tab, u("Clave:")));
            QVERIFY(password);
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            password->setText(QStringLiteral("segredo"));
            QVERIFY(!password->displayText().contains(QStringLiteral("segredo")));
        }
        auto *central = qobject_cast<QLineEdit *>(labelled(*w, u("Remoto"), u("base de datos central:")));
        QVERIFY(central);
        QCOMPARE(central->objectName(), QStringLiteral("Edit_base_datos_central"));
        central->setText(QStringLiteral("postgresql://u:segredo@127.0.0.1/meteo"));
        QVERIFY(!central->displayText().contains(QStringLiteral("segredo")));
    }

    void statisticsFieldsAreDisplayOnly()
    {
        auto w = makeWindow();
        const QList<QLineEdit *> fields = w->form().statisticsFields();
        QCOMPARE(fields.size(), 18);
        for (QLineEdit *f : fields) {
            QVERIFY2(!f->isEnabled(), qPrintable(f->objectName()));
            QCOMPARE(f->text(), QString());
        }
        // Ten ticks run the tracker, which fills them; they stay disabled.
        for (int i = 0; i < 10; ++i) {
            m_clock.advance(1);
            w->Timer_reloxoTimer();
        }
        QCOMPARE(field(*w, "Edit_maxmin_ini")->text(), QStringLiteral("19:55"));
        QCOMPARE(field(*w, "Edit_maxmin_dataact")->text(), QStringLiteral("07/12/2026"));
        for (QLineEdit *f : fields)
            QVERIFY2(!f->isEnabled(), qPrintable(f->objectName()));
        QVERIFY(QFile::exists(QStringLiteral("maxmin.bin")));
    }

    void statisticsShowOnlyMeasuredExtremes()
    {
        // Today's window runs from 10:00 to 11:00; the clock starts at 10:14:30.
        writeSettings("Modo simulado = 1\r\nInicio diario de lectura de maximas (minutos) = 600\r\n"
                      "Periodo diario de lectura maximas (minutos) = 60\r\n");
        auto w = makeWindow();
        const char *extremes[] = { "Edit_maxmin_tempmin", "Edit_maxmin_tempmax", "Edit_maxmin_hummin",
            "Edit_maxmin_hummax", "Edit_maxmin_ttempmin", "Edit_maxmin_ttempmax", "Edit_maxmin_thummin",
            "Edit_maxmin_thummax" };
        const auto tick = [&](int times) {
            for (int i = 0; i < times; ++i) {
                m_clock.advance(1);
                w->Timer_reloxoTimer();
            }
        };
        // The first evaluation moves the window to today, the second opens it:
        // no reading yet, so no extreme is shown, whatever the record starts with.
        tick(20);
        QCOMPARE(field(*w, "Edit_maxmin_activo")->text(), QStringLiteral("1"));
        QCOMPARE(field(*w, "Edit_maxmin_tini")->text(), QStringLiteral("07/12/2026  10:00:00"));
        for (const char *name : extremes)
            QVERIFY2(field(*w, name)->text().isEmpty(), name);
        // 10:15:00 brings a simulated reading; the next evaluation takes it.
        tick(10);
        QCOMPARE(field(*w, "Edit_maxmin_ttempmin")->text(), QStringLiteral("07/12/2026  10:15:00"));
        QCOMPARE(field(*w, "Edit_maxmin_ttempmax")->text(), QStringLiteral("07/12/2026  10:15:00"));
        QVERIFY(field(*w, "Edit_maxmin_tempmin")->text().endsWith(u("ºC")));
        QCOMPARE(field(*w, "Edit_maxmin_tempmin")->text(), field(*w, "Edit_maxmin_tempmax")->text());
    }

    void simulatedReceptionFromSettingsFile()
    {
        writeSettings("Identificador do sistema = 'estacion'\r\nModo simulado = 1\r\n");
        auto w = makeWindow();
        QVERIFY(m_sink.messages.isEmpty()); // no device opened
        QVERIFY(w->receptionActiveFlag());
        QVERIFY(field<QCheckBox>(*w, "CheckBox_modo_simulado")->isChecked());
        QCOMPARE(w->windowTitle(), QStringLiteral("Orvalla - estacion"));
        // Until the first reading the default identifier stays in the name.
        QCOMPARE(
            field(*w, "Edit_serie_nome_ficheiro")->text(), QStringLiteral("tarvelo_datos_dd-mm-aaaa.txt"));

        // A new minute makes one simulated reading.
        m_clock.setLocal(2026, 12, 7, 10, 15, 0);
        w->Timer_reloxoTimer();
        QCOMPARE(
            field(*w, "Edit_serie_nome_ficheiro")->text(), QStringLiteral("estacion_datos_07_12_2026.txt"));
        QCOMPARE(field(*w, "Edit_lectura_hora")->text(), QStringLiteral("10:15:00"));
        QCOMPARE(field(*w, "Edit_lectura_data")->text(), QStringLiteral("07/12/2026"));
        QVERIFY(field(*w, "Edit_lectura_temperatura")->text() != QStringLiteral("temp"));
        const QList<QByteArray> day = fileLines(QStringLiteral("estacion_datos_07_12_2026.txt"));
        QCOMPARE(day.size(), 1441);
        QVERIFY(day.at(616).startsWith("07/12/2026 10:15:00 temp="));
        QCOMPARE(fileLines(QStringLiteral("estacion_datos_hoxe.txt")), day);
        QCOMPARE(fileLines(QStringLiteral("estacion_datos10_correo.txt")), QList<QByteArray> { day.at(616) });
        QCOMPARE(field<QPlainTextEdit>(*w, "Memo_serie")->toPlainText(), fromCp1252(day.at(616)));
        auto *grid = field<QTableView>(*w, "SG_serie");
        QCOMPARE(grid->currentIndex().row(), 616);

        // A second tick in the same minute makes no new reading.
        m_clock.advance(1);
        w->Timer_reloxoTimer();
        QCOMPARE(fileLines(QStringLiteral("estacion_datos10_correo.txt")).size(), 1);

        // The next storage boundary copies the minute's line into the interval file.
        m_clock.setLocal(2026, 12, 7, 10, 20, 0);
        w->Timer_reloxoTimer();
        const QList<QByteArray> interval = fileLines(QStringLiteral("estacion_datos10_07_12_2026.txt"));
        QCOMPARE(interval, QList<QByteArray> { day.at(616) });
        QCOMPARE(fileLines(QStringLiteral("estacion_datos10_hoxe.txt")), interval);
    }

    void loadedCalibrationShowsTheHeldValue_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("pir");
        QTest::addColumn<QString>("vref");
        QTest::addColumn<QString>("bar");
        // Found or not, each field shows the single-precision value held, in
        // general format with up to 15 significant digits.
        QTest::newRow("keys missing") << QByteArray("Modo simulado = 1\r\n") << "3.92000007629395"
                                      << "4"
                                      << "3.27169990539551";
        QTest::newRow("as saved") << QByteArray("Modo simulado = 1\r\nCalibracion de piranometro = 5.5000\r\n"
                                                "Tension de transmisor = 3.30\r\n"
                                                "Calibracion de barometro = 3.1250\r\n")
                                  << "5.5"
                                  << "3.29999995231628"
                                  << "3.125";
        // The "%f" conversion stops at a decimal comma.
        QTest::newRow("comma by hand")
            << QByteArray("Modo simulado = 1\r\nCalibracion de piranometro = 3,92\r\n") << "3"
            << "4"
            << "3.27169990539551";
    }

    void loadedCalibrationShowsTheHeldValue()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, pir);
        QFETCH(QString, vref);
        QFETCH(QString, bar);
        writeSettings(file);
        auto w = makeWindow();
        const QString point = QLocale::system().decimalPoint();
        QCOMPARE(field(*w, "Edit_cal_pir")->text(), QString(pir).replace(QLatin1Char('.'), point));
        QCOMPARE(field(*w, "Edit_vref_tx")->text(), QString(vref).replace(QLatin1Char('.'), point));
        QCOMPARE(field(*w, "Edit_cal_bar")->text(), QString(bar).replace(QLatin1Char('.'), point));
        // Enter takes the texts back unchanged, whatever the separator.
        m_sink.messages.clear();
        QTest::keyClick(field(*w, "Edit_cal_bar"), Qt::Key_Return);
        QVERIFY(m_sink.messages.isEmpty());
        w->close();
        const QList<QByteArray> lines = fileLines(QStringLiteral("meteo.cfg"));
        QCOMPARE(lines.at(34), "Calibracion de piranometro = " + formatC("%3.4f", pir.toDouble()));
    }

    void closingRewritesTheSettingsFile()
    {
        writeSettings("Identificador do sistema = 'estacion'\r\nServidor de ftp = ftp.before\r\n");
        auto w = makeWindow();
        field(*w, "Edit_ftp_hostname")->setText(QStringLiteral("ftp.after"));
        w->close();
        const QList<QByteArray> lines = fileLines(QStringLiteral("meteo.cfg"));
        QCOMPARE(lines.size(), 37);
        QCOMPARE(lines.at(0), QByteArray("Identificador do sistema = 'estacion'"));
        QCOMPARE(lines.at(13), QByteArray("Servidor de ftp = ftp.after"));
        QCOMPARE(lines.at(27), QByteArray("Modo simulado = 0"));
        // Closing twice saves once.
        QVERIFY(QFile::remove(QStringLiteral("meteo.cfg")));
        w->close();
        QVERIFY(!QFile::exists(QStringLiteral("meteo.cfg")));
    }

    // Lines 38-41 reach the FTP and mail tabs, and the tabs' choices reach
    // the file; left at their defaults the file keeps its 37 lines (above).
    void publishingChoicesBetweenFileAndWindow()
    {
        writeSettings("Modo pasivo de ftp = 1\r\nSeguridade de ftp = 1\r\nSeguridade de correo = 2\r\n"
                      "Certificados de confianza = /srv/ca.pem\r\n");
        auto w = makeWindow();
        QVERIFY(field<QCheckBox>(*w, "CheckBox_ftp_pasivo")->isChecked());
        auto *ftp = field<QComboBox>(*w, "ComboBox_ftp_seguridade");
        auto *smtp = field<QComboBox>(*w, "ComboBox_smtp_seguridade");
        QCOMPARE(ftp->currentText(), u("TLS explícito"));
        QCOMPARE(smtp->currentText(), QStringLiteral("TLS"));
        QCOMPARE(field(*w, "Edit_certificados")->text(), QStringLiteral("/srv/ca.pem"));
        QCOMPARE(ftp->count(), 2);
        QCOMPARE(smtp->itemText(1), QStringLiteral("STARTTLS"));

        field<QCheckBox>(*w, "CheckBox_ftp_pasivo")->click();
        ftp->setCurrentIndex(0);
        smtp->setCurrentIndex(1);
        field(*w, "Edit_certificados")->setText(QStringLiteral("/srv/outra.pem"));
        w->close();
        const QList<QByteArray> lines = fileLines(QStringLiteral("meteo.cfg"));
        QCOMPARE(lines.size(), 41);
        QCOMPARE(lines.mid(37),
            (QList<QByteArray> { "Modo pasivo de ftp = 0", "Seguridade de ftp = 0",
                "Seguridade de correo = 1", "Certificados de confianza = /srv/outra.pem" }));
    }

    // Line 42 fills the masked field; a server that is not there is a clear
    // line on the "Remoto" tab and in the status line, and the field reaches the file.
    void centralDatabaseBetweenFileAndWindow()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QByteArray uri
            = "postgresql://orvalla:x@127.0.0.1:" + QByteArray::number(closed.serverPort()) + "/meteo";
        closed.close();
        writeSettings("Base de datos central = " + uri + "\r\n");
        auto w = makeWindow();
        QCOMPARE(field(*w, "Edit_base_datos_central")->text(), QString::fromLatin1(uri));
        auto *tab = w->findChild<QLabel *>(QStringLiteral("Label_central_estado"));
        auto *line = w->findChild<QLabel *>(QStringLiteral("Label_central_linha"));
        QVERIFY(tab && line);
        QTRY_VERIFY_WITH_TIMEOUT(tab->text().contains(u("non dispoñible: non se chega ao servidor")), 15000);
        QCOMPARE(line->text(), tab->text());
        QVERIFY(!tab->text().contains(QStringLiteral(":x@")));
        w->close();
        const QList<QByteArray> lines = fileLines(QStringLiteral("meteo.cfg"));
        QCOMPARE(lines.size(), 42);
        QCOMPARE(lines.at(41), "Base de datos central = " + uri);
    }

    void switchesFromTheFileRunTheirActions()
    {
        // The switch acts on the field as it stands when the key is read; the
        // minutes key that follows decides the final value.
        writeSettings("Envio ficheiros auto = 1\r\nIntervalo envio ficheiros (minutos) = 5 \r\n"
                      "Envio correo auto = 1\r\nEnvio correo (minuto diario) = 2000 \r\n");
        auto w = makeWindow();
        QVERIFY(field<QCheckBox>(*w, "CheckBox_ftp_auto")->isChecked());
        QVERIFY(field<QCheckBox>(*w, "CheckBox_correo_auto")->isChecked());
        QCOMPARE(field(*w, "Edit_ftp_intervalo")->text(), QStringLiteral("5"));
        QCOMPARE(field(*w, "Edit_correo_intervalo")->text(), QStringLiteral("2000"));
        m_clock.advance(1);
        w->Timer_reloxoTimer();
        QCOMPARE(field(*w, "Edit_ftp_falta")->text(), QStringLiteral("299"));
    }

    void armingTheAutomaticSwitches()
    {
        auto w = makeWindow();
        m_sink.messages.clear();
        auto *ftpAuto = field<QCheckBox>(*w, "CheckBox_ftp_auto");
        auto *ftpMinutes = field(*w, "Edit_ftp_intervalo");

        ftpMinutes->setText(QStringLiteral("2000"));
        ftpAuto->click();
        QCOMPARE(ftpMinutes->text(), QStringLiteral("1440"));
        m_clock.advance(1);
        w->Timer_reloxoTimer();
        QCOMPARE(field(*w, "Edit_ftp_falta")->text(), QStringLiteral("86399"));

        // Unticking does nothing; a text that is not a number keeps the interval
        // but the countdown restarts.
        ftpAuto->click();
        ftpMinutes->setText(QStringLiteral("quince"));
        ftpAuto->click();
        QCOMPARE(m_sink.messages, QStringList { QStringLiteral("'quince' is not a valid integer value") });
        QCOMPARE(w->clockTick().ftpCountdown(), 0);
        m_clock.advance(1);
        w->Timer_reloxoTimer();
        QCOMPARE(field(*w, "Edit_ftp_falta")->text(), QStringLiteral("86399"));

        auto *mailMinutes = field(*w, "Edit_correo_intervalo");
        mailMinutes->setText(QStringLiteral("-3"));
        field<QCheckBox>(*w, "CheckBox_correo_auto")->click();
        QCOMPARE(mailMinutes->text(), QStringLiteral("1440"));

        // The pending box arms and cancels the day's mail by hand.
        auto *pending = field<QCheckBox>(*w, "CheckBox_correo_pendente");
        pending->click();
        QVERIFY(w->clockTick().mailPending());
        pending->click();
        QVERIFY(!w->clockTick().mailPending());

        w->close();
        const QList<QByteArray> lines = fileLines(QStringLiteral("meteo.cfg"));
        QCOMPARE(lines.at(2), QByteArray("Envio correo (minuto diario) = 1440 "));
        QCOMPARE(lines.at(12), QByteArray("Intervalo envio ficheiros (minutos) = 1440 "));
    }

    void calibrationTakesEffectOnEnter()
    {
        auto w = makeWindow();
        m_sink.messages.clear();
        auto *pir = field(*w, "Edit_cal_pir");
        auto *bar = field(*w, "Edit_cal_bar");
        auto *vref = field(*w, "Edit_vref_tx");
        // The start-up texts, with their decimal comma, convert whatever the
        // system's separator is.
        QTest::keyClick(bar, Qt::Key_Return);
        QCOMPARE(m_sink.messages, QStringList());
        pir->setText(QStringLiteral("5"));
        bar->setText(QStringLiteral("x"));
        vref->setText(QStringLiteral("6"));
        // Other keys only type.
        QTest::keyClick(vref, Qt::Key_A);
        QCOMPARE(vref->text(), QStringLiteral("6a"));
        QVERIFY(m_sink.messages.isEmpty());
        vref->setText(QStringLiteral("6"));
        // Enter: the pyranometer value converts, the bad barometer text stops the rest.
        QTest::keyClick(vref, Qt::Key_Return);
        QCOMPARE(m_sink.messages.size(), 1);
        // A barometer calibration of 0 would divide by zero: refused.
        bar->setText(QStringLiteral("0"));
        QTest::keyClick(pir, Qt::Key_Enter);
        QCOMPARE(m_sink.messages.size(), 2);
        w->close();
        const QList<QByteArray> lines = fileLines(QStringLiteral("meteo.cfg"));
        QCOMPARE(lines.at(34), QByteArray("Calibracion de piranometro = 5.0000"));
        QCOMPARE(lines.at(35), QByteArray("Tension de transmisor = 4.00"));
        QCOMPARE(lines.at(36), QByteArray("Calibracion de barometro = 3.2717"));
    }

    void dailyMailGoesThroughTheWindow()
    {
        writeSettings("Modo simulado = 1\r\nServidor de correo = 127.0.0.1\r\nPorto de correo = 1\r\n"
                      "Envio correo auto = 1\r\n");
        m_clock.setLocal(2026, 12, 7, 23, 58, 30);
        auto w = makeWindow();
        m_clock.setLocal(2026, 12, 7, 23, 59, 0);
        w->Timer_reloxoTimer(); // one reading queued
        QCOMPARE(fileLines(QStringLiteral("tarvelo_datos10_correo.txt")).size(), 1);
        m_clock.setLocal(2026, 12, 8, 0, 0, 0);
        w->Timer_reloxoTimer();
        QVERIFY(field<QCheckBox>(*w, "CheckBox_correo_pendente")->isChecked());
        m_clock.setLocal(2026, 12, 8, 10, 0, 0);
        w->Timer_reloxoTimer();
        QVERIFY(!field<QCheckBox>(*w, "CheckBox_correo_pendente")->isChecked());
        QCOMPARE(field(*w, "Edit_motivo_smtp")->text(), u("información meteorolóxica 08/12/2026  10:00:00"));
        // The body holds the queued readings; the queue is empty again.
        const QString body = field<QPlainTextEdit>(*w, "Memo_mensaxe")->toPlainText();
        QVERIFY2(body.contains(QStringLiteral("07/12/2026 23:59:00 temp=")), qPrintable(body));
        QCOMPARE(fileLines(QStringLiteral("tarvelo_datos10_correo.txt")), QList<QByteArray>());
        QVERIFY(field<QPlainTextEdit>(*w, "Memo_serie")->toPlainText().isEmpty());
        // The refused connection is reported in the result memo.
        QTRY_VERIFY_WITH_TIMEOUT(
            !field<QPlainTextEdit>(*w, "Memo_resultado")->toPlainText().isEmpty(), 10000);
    }

    void reportMailShowsAQueueItCouldNotClear_data()
    {
        QTest::addColumn<bool>("byTick");
        QTest::newRow("enviar correo") << false;
        QTest::newRow("daily mail") << true;
    }

    // Left uncleared, the queue goes out again with the next mail: the operator
    // must hear of it whichever path sent the mail.
    void reportMailShowsAQueueItCouldNotClear()
    {
        QFETCH(bool, byTick);
        writeSettings("Servidor de correo = 127.0.0.1\r\nPorto de correo = 1\r\nEnvio correo auto = 1\r\n");
        m_clock.setLocal(2026, 12, 7, 23, 59, 59);
        auto w = makeWindow();
        // A folder where the queue file belongs cannot be replaced by an empty file.
        QVERIFY(QDir().mkpath(QStringLiteral("tarvelo_datos10_correo.txt/x")));
        auto *status = field<QStatusBar>(*w, "Status_linha");
        if (byTick) {
            m_clock.setLocal(2026, 12, 8, 10, 0, 0);
            w->Timer_reloxoTimer();
            QVERIFY(!field<QCheckBox>(*w, "CheckBox_correo_pendente")->isChecked());
        } else {
            field<QPushButton>(*w, "Button_smtp_transmit2")->click();
        }
        QVERIFY2(status->currentMessage().startsWith(QStringLiteral("mail queue file not cleared: ")),
            qPrintable(status->currentMessage()));
        // The mail went all the same.
        QVERIFY(field(*w, "Edit_motivo_smtp")->text().startsWith(u("información meteorolóxica ")));
        QTRY_VERIFY_WITH_TIMEOUT(
            !field<QPlainTextEdit>(*w, "Memo_resultado")->toPlainText().isEmpty(), 10000);
    }

    void publishingBatchWritesThePageAndFeeds()
    {
        QVERIFY(replaceFile(QStringLiteral("Orvalla.txt"), "<p>##1## / ##3##</p>\r\n"));
        writeSettings("Modo simulado = 1\r\nServidor de ftp = 127.0.0.1\r\nPorto de ftp = 1\r\n"
                      "Ruta de ficheiros http = \r\nNome de ficheiro destino http = Orvalla.htm\r\n");
        auto w = makeWindow();
        field(*w, "Edit_ftp_intervalo")->setText(QStringLiteral("0"));
        field<QCheckBox>(*w, "CheckBox_ftp_auto")->click();
        m_clock.setLocal(2026, 12, 7, 10, 15, 0);
        w->Timer_reloxoTimer(); // the batch runs before the poll: page from the start-up values
        QByteArray page;
        QVERIFY(readFile(QStringLiteral("Orvalla.htm"), &page));
        QCOMPARE(page, QByteArray("<p> 0,0 / data  hora</p>\r\n"));
        m_clock.advance(1);
        w->Timer_reloxoTimer();
        QVERIFY(readFile(QStringLiteral("Orvalla.htm"), &page));
        QVERIFY2(page.endsWith(" / 07/12/2026  10:15:00</p>\r\n"), page.constData());
        QVERIFY(QFile::exists(QStringLiteral("awekas.txt")));
        QVERIFY(QFile::exists(QStringLiteral("meteoclimatic.htm")));
        // The web charts beside the page, in the web folder (here the working folder).
        for (const char *name : kWebChartNames)
            QCOMPARE(QImage(QLatin1String(name)).size(), kWebChartSize);
        // The upload was tried, and its failure shown in the FTP memo, on the
        // FTP tab and, as it was automatic, in the status line.
        QVERIFY(!field<QPlainTextEdit>(*w, "Memo_ftp")->toPlainText().isEmpty());
        QVERIFY2(field(*w, "Edit_ftp_ultimo_fallo")->text().startsWith("07/12/2026 10:15:0"),
            qPrintable(field(*w, "Edit_ftp_ultimo_fallo")->text()));
        QCOMPARE(field(*w, "Edit_ftp_ultimo_envio")->text(), QString());
        const QString status = field<QLabel>(*w, "Label_ftp_estado")->text();
        QVERIFY2(
            status.startsWith(u("Envío FTP automático fallido: 07/12/2026 10:15:0")), qPrintable(status));
        // Another message in the status line does not hide it.
        w->reportFailure(QStringLiteral("outro aviso"));
        QCOMPARE(field<QLabel>(*w, "Label_ftp_estado")->text(), status);
    }

    // What the operator types or ticks is what the next action uses, with no
    // copying step in between; the reading lands in the fields it names.
    void fieldEditsReachTheActionsAtOnce()
    {
        QVERIFY(QDir().mkdir(QStringLiteral("web")));
        QVERIFY(replaceFile(QStringLiteral("web/modelo.txt"), "<p>##3##</p>\r\n"));
        writeSettings("Modo simulado = 1\r\n");
        auto w = makeWindow();
        field(*w, "Edit_http_ruta")->setText(QStringLiteral("web/"));
        field(*w, "Edit_http_fonte")->setText(QStringLiteral("modelo.txt"));
        field(*w, "Edit_http_destino")->setText(QStringLiteral("saida.htm"));
        field<QPushButton>(*w, "Button_actualiza_htm")->click();
        QByteArray page;
        QVERIFY(readFile(QStringLiteral("web/saida.htm"), &page));
        QCOMPARE(page, QByteArray("<p>data  hora</p>\r\n"));

        // The daily mail follows its box as soon as it is ticked.
        field<QCheckBox>(*w, "CheckBox_correo_auto")->click();
        m_clock.setLocal(2026, 12, 7, 10, 15, 0);
        w->Timer_reloxoTimer();
        QCOMPARE(field(*w, "Edit_lectura_data")->text(), QStringLiteral("07/12/2026"));
        QCOMPARE(field(*w, "Edit_lectura_hora")->text(), QStringLiteral("10:15:00"));
        QCOMPARE(field(*w, "Edit_lectura_icarga")->text(), QStringLiteral("  0.0"));
        field<QPushButton>(*w, "Button_actualiza_htm")->click();
        QVERIFY(readFile(QStringLiteral("web/saida.htm"), &page));
        QCOMPARE(page, QByteArray("<p>07/12/2026  10:15:00</p>\r\n"));
        m_clock.setLocal(2026, 12, 8, 0, 0, 0);
        w->Timer_reloxoTimer();
        QVERIFY(field<QCheckBox>(*w, "CheckBox_correo_pendente")->isChecked());
        w->close();
        const QList<QByteArray> lines = fileLines(QStringLiteral("meteo.cfg"));
        QCOMPARE(lines.at(1), QByteArray("Envio correo auto = 1"));
        QCOMPARE(lines.at(21), QByteArray("Ruta de ficheiros http = web/"));
    }

    void chartsTabDrawsTheArchive()
    {
        writeSettings("Modo simulado = 1\r\n");
        auto w = makeWindow();
        auto *image = field<QLabel>(*w, "Image_grafica");
        for (int m = 15; m < 18; ++m) {
            m_clock.setLocal(2026, 12, 7, 10, m, 0);
            w->Timer_reloxoTimer();
        }
        // Drawn only once the tab is open.
        QVERIFY(image->pixmap().isNull());
        auto *tabs = field<QTabWidget>(*w, "Controis");
        tabs->setCurrentWidget(field<QWidget>(*w, "TabSheet9"));
        QCOMPARE(image->pixmap().size(), image->contentsRect().size());
        QCOMPARE(field<QComboBox>(*w, "ComboBox_grafica_magnitude")->currentText(), u("temperatura"));
        QCOMPARE(field<QComboBox>(*w, "ComboBox_grafica_periodo")->count(), 4);
        const QString tmax = field(*w, "Edit_grafica_mes_tempmax")->text();
        QVERIFY2(!tmax.isEmpty(), "no month maximum");
        QVERIFY(field(*w, "Edit_grafica_ano_ttempmin")->text().startsWith(QStringLiteral("07/12/2026 10:1")));
        QCOMPARE(field(*w, "Edit_grafica_ano_choiva")->text(), QStringLiteral("0.0"));
        // The readings are in the archive, as another program reads it.
        ReadingArchive archive;
        QVERIFY(archive.open(QStringLiteral("tarvelo_arquivo.sqlite")));
        QCOMPARE(archive.readingCount(QStringLiteral("tarvelo")), 3);

        // A new choice redraws; so does a reading while the tab is open.
        const QImage before = image->pixmap().toImage();
        field<QComboBox>(*w, "ComboBox_grafica_periodo")->setCurrentIndex(3);
        QVERIFY(image->pixmap().toImage() != before);
        const QImage year = image->pixmap().toImage();
        m_clock.setLocal(2026, 12, 7, 23, 0, 0);
        w->Timer_reloxoTimer();
        QVERIFY(image->pixmap().toImage() != year);
    }

    void damagedArchiveIsShownAndTheDayFileGoesOn()
    {
        QVERIFY(replaceFile(QStringLiteral("tarvelo_arquivo.sqlite"), QByteArray(2048, 'z')));
        writeSettings("Modo simulado = 1\r\n");
        auto w = makeWindow();
        auto *status = field<QStatusBar>(*w, "Status_linha");
        QVERIFY2(
            status->currentMessage().contains(u("non dispoñible")), qPrintable(status->currentMessage()));
        m_clock.setLocal(2026, 12, 7, 10, 15, 0);
        w->Timer_reloxoTimer();
        QVERIFY(fileLines(QStringLiteral("tarvelo_datos_07_12_2026.txt"))
                    .at(616)
                    .startsWith("07/12/2026 10:15:00"));
        QVERIFY(m_sink.messages.isEmpty());
    }

    void webTabSaysWhyTheServerDidNotStart()
    {
        // Hold the console's port: whether we get it or someone else has it,
        // the console cannot, and the Web tab must say so.
        QTcpServer holder;
        holder.listen(QHostAddress::Any, 80);
        auto w = makeWindow();
        m_sink.messages.clear();
        field<QCheckBox>(*w, "CheckBox_http_activo")->click();
        QVERIFY(field<QCheckBox>(*w, "CheckBox_http_activo")->isChecked());
        QVERIFY2(
            field<QLabel>(*w, "Label_http_estado")->text().startsWith(u("Non se pode abrir o porto 80: ")),
            qPrintable(field<QLabel>(*w, "Label_http_estado")->text()));
        QVERIFY(m_sink.messages.isEmpty());
        field<QCheckBox>(*w, "CheckBox_http_activo")->click();
        QCOMPARE(field<QLabel>(*w, "Label_http_estado")->text(), u("Servidor parado"));
    }

    void failedWriteIsShownWithoutABox()
    {
        // A folder where the interval data file should be: the write fails.
        QVERIFY(QDir().mkdir(QStringLiteral("tarvelo_datos10_07_12_2026.txt")));
        auto w = makeWindow();
        m_sink.messages.clear();
        m_clock.setLocal(2026, 12, 7, 10, 20, 0);
        w->Timer_reloxoTimer();
        auto *status = field<QStatusBar>(*w, "Status_linha");
        QVERIFY(!status->currentMessage().isEmpty());
        QVERIFY(m_sink.messages.isEmpty());
        // Later ticks go on.
        m_clock.advance(1);
        w->Timer_reloxoTimer();
        QCOMPARE(field(*w, "Edit_segundo")->text(), QStringLiteral("01"));
    }

    void anEscapedExceptionIsShownAndTheProgramGoesOn()
    {
        auto *app = static_cast<OrvallaApplication *>(QCoreApplication::instance());
        RecordingMessageSink sink;
        app->setMessageSink(&sink);
        Thrower thrower;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        app->setMessageSink(nullptr);
        QCOMPARE(sink.errors,
            (QStringList { QStringLiteral("handler failed"), QStringLiteral("handler failed") }));
    }

    void componentsHangUnderTheWindowOnce()
    {
        TOrvallaOptions real;
        real.capture = std::make_unique<QtVideoCapture>();
        auto w = makeWindow(std::move(real));
        // Each timer and client exists once, inside the engine that drives it.
        const struct {
            const char *name;
            int interval;
        } timers[] = { { "Timer_reloxo", 1000 }, { "Timer_correo", 100 }, { "Timer_camara", 10000 } };
        for (const auto &t : timers) {
            const QList<QTimer *> found = w->findChildren<QTimer *>(QLatin1String(t.name));
            QCOMPARE(found.size(), 1);
            QCOMPARE(found.first()->interval(), t.interval);
        }
        QVERIFY(!w->findChild<QTimer *>(QStringLiteral("Timer_correo"))->isActive());
        QVERIFY(!w->findChild<QTimer *>(QStringLiteral("Timer_camara"))->isActive());
        QCOMPARE(w->findChild<QTimer *>(QStringLiteral("Timer_camara"))->parent(), &w->webcam());
        QCOMPARE(w->findChildren<SmtpClient *>(QStringLiteral("ClienteSmtp")).size(), 1);
        QCOMPARE(w->findChildren<FtpClient *>(QStringLiteral("ClienteFtp")).size(), 1);
        QCOMPARE(w->findChildren<HttpServer *>(QStringLiteral("ServidorHttp")).size(), 1);
        // The preview fills the capture area of the "Vídeo" tab.
        const QList<QWidget *> areas = w->findChildren<QWidget *>(QStringLiteral("VideoCapture"));
        QCOMPARE(areas.size(), 1);
        w->show();
        field<QTabWidget>(*w, "Controis")->setCurrentIndex(6);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(areas.first()->pos(), QPoint(304, 72));
        QVERIFY(areas.first()->width() >= 361 && areas.first()->height() >= 345);
        QCOMPARE(areas.first()->parentWidget()->objectName(), QStringLiteral("TabSheet7"));
        QVERIFY(areas.first()->findChild<QWidget *>(QStringLiteral("VideoCapturePreview")));
    }

    void workbookOpensUpdatesAndClosesWithTheConsole()
    {
        QVERIFY(replaceFile(QStringLiteral("Orvalla.txt"), "<p>##1##</p>\r\n"));
        writeSettings("Modo simulado = 1\r\nServidor de ftp = 127.0.0.1\r\nPorto de ftp = 1\r\n"
                      "Ruta de ficheiros http = \r\nNome de ficheiro destino http = Orvalla.htm\r\n"
                      "Ruta de ficheiro excel = C:\\meteo\\\r\nNome de ficheiro excel = libro.xls\r\n"
                      "Excel activo = 1\r\n");
        auto probe = std::make_shared<ProbeAutomation>();
        RecordingAutomation &excel = *probe->recorder;
        TOrvallaOptions options;
        options.automation = probe;
        auto w = makeWindow(std::move(options));

        // Start-up: the box's action and the load's own open start one application.
        QVERIFY(field<QCheckBox>(*w, "CheckBox_excel_activo")->isChecked());
        QVERIFY(w->workbook().isOpen());
        QCOMPARE(excel.createdApplications(), 1);
        QCOMPARE(excel.calls().value(0), QStringLiteral("create Excel.Application -> #1"));
        QVERIFY2(excel.calls().contains(QStringLiteral("#2 call Open(\"C:\\meteo\\libro.xls\") -> #3")),
            qPrintable(excel.calls().join(QLatin1Char('\n'))));
        QCOMPARE(field<QLabel>(*w, "Label_excel_estado")->text(), u("Excel aberto: C:\\meteo\\libro.xls"));

        // The publishing batch updates the workbook after the page, before the feed files.
        excel.clearCalls();
        field(*w, "Edit_ftp_intervalo")->setText(QStringLiteral("0"));
        field<QCheckBox>(*w, "CheckBox_ftp_auto")->click();
        m_clock.setLocal(2026, 12, 7, 10, 15, 0);
        w->Timer_reloxoTimer();
        const QStringList macros = ExcelWorkbook::macros();
        QCOMPARE(probe->seen,
            (QStringList { macros.at(0) + " page=1 feeds=0", macros.at(1) + " page=1 feeds=0",
                macros.at(2) + " page=1 feeds=0" }));
        QVERIFY(QFile::exists(QStringLiteral("awekas.txt")));
        const QStringList calls = excel.calls();
        QVERIFY(calls.contains(QStringLiteral("#5 set Value = \"C:\\meteo\\\"")));
        QVERIFY(calls.contains(QStringLiteral("#6 set Value = \"tarvelo_datos_hoxe.txt\"")));
        QCOMPARE(field<QLabel>(*w, "Label_excel_estado")->text(), u("Excel actualizado"));

        // Closing the console saves the workbook and quits the application.
        excel.clearCalls();
        w->close();
        QVERIFY(!w->workbook().isOpen());
        QCOMPARE(excel.calls().mid(0, 2),
            (QStringList { QStringLiteral("#3 call Save()"), QStringLiteral("#1 call Quit()") }));
        QCOMPARE(excel.calls().last(), QStringLiteral("release #1"));
        QVERIFY(fileLines(QStringLiteral("meteo.cfg")).contains("Excel activo = 1"));
    }

    void aTickDuringStartUpNamesFilesAfterTheLoadedStation()
    {
        writeSettings("Identificador do sistema = 'estacion'\r\nModo simulado = 1\r\nExcel activo = 1\r\n");
        m_clock.setLocal(2026, 12, 7, 10, 20, 0);
        TOrvallaOptions options;
        options.automation = std::make_shared<TickingAutomation>();
        auto w = makeWindow(std::move(options));
        QVERIFY(w->workbook().isOpen());
        QCOMPARE(fileLines(QStringLiteral("estacion_datos10_07_12_2026.txt")).size(), 1);
        QVERIFY(!QFile::exists(QStringLiteral("tarvelo_datos10_07_12_2026.txt")));
    }

    void theWorkbookOpensOnceTheWholeFileIsApplied()
    {
        // Keys after "Excel activo" are in place before the office starts:
        // ticks during its start must see them.
        writeSettings("Modo simulado = 1\r\nExcel activo = 1\r\n"
                      "Intervalo almacenamento datos (minutos) = 1 \r\n"
                      "Calibracion de barometro = 2.5000\r\n");
        auto excel = std::make_shared<TickingAutomation>();
        TOrvallaOptions options;
        options.automation = excel;
        auto w = makeWindow(std::move(options));
        QVERIFY(w->workbook().isOpen());
        QCOMPARE(excel->recorder.createdApplications(), 1);
        QCOMPARE(excel->intervalAtStart, QStringLiteral("1"));
        QCOMPARE(excel->barometerAtStart, QStringLiteral("2.5"));
    }

    void theHttpServerIsSwitchedOnOnceWithTheLoadedFolder()
    {
        QVERIFY(QDir().mkdir(QStringLiteral("web")));
        writeSettings("Servidor http activo = 1\r\nRuta de ficheiros http = web\r\n"
                      "Nome de ficheiro destino http = portada.htm\r\n");
        LogLines log("orvalla.publish");
        auto w = makeWindow();
        if (!field<QLabel>(*w, "Label_http_estado")->text().startsWith(u("Servidor escoitando")))
            QSKIP("port 80 is not ours here");
        const QStringList serving = log.lines.filter(QStringLiteral("http server serving"));
        QCOMPARE(serving.size(), 1);
        QVERIFY2(serving.first().contains(QStringLiteral("web default document portada.htm")),
            qPrintable(serving.first()));
    }

    void workbookFollowsTheBoxAndTheButton()
    {
        auto excel = std::make_shared<RecordingAutomation>();
        TOrvallaOptions options;
        options.automation = excel;
        auto w = makeWindow(std::move(options));
        auto *box = field<QCheckBox>(*w, "CheckBox_excel_activo");
        auto *update = field<QPushButton>(*w, "Button_excel_actualizar");
        QVERIFY(excel->calls().isEmpty());

        // Closed: the button does nothing.
        update->click();
        QVERIFY(excel->calls().isEmpty());

        // The folder text is used as typed: no separator is added.
        field(*w, "Edit_excel_ruta_ficheiro")->setText(QStringLiteral("/srv/meteo"));
        field(*w, "Edit_excel_nome_ficheiro")->setText(QStringLiteral("outro.xls"));
        box->click();
        QVERIFY(w->workbook().isOpen());
        QVERIFY(excel->calls().contains(QStringLiteral("#2 call Open(\"/srv/meteooutro.xls\") -> #3")));

        excel->clearCalls();
        update->click();
        QVERIFY(excel->calls().contains(QStringLiteral("#5 set Value = \"/srv/meteo\"")));
        QVERIFY(excel->calls().contains(QStringLiteral("#1 call Run(\"datos.xls!XeraGraficosWeb\")")));

        // Unticking closes; ticking again starts a new application.
        excel->clearCalls();
        box->click();
        QVERIFY(!w->workbook().isOpen());
        QCOMPARE(excel->calls().mid(0, 2),
            (QStringList { QStringLiteral("#3 call Save()"), QStringLiteral("#1 call Quit()") }));
        box->click();
        QCOMPARE(excel->createdApplications(), 2);

        // A closed workbook is not closed again when the console closes.
        box->click();
        excel->clearCalls();
        w->close();
        QVERIFY(excel->calls().isEmpty());
    }

    void closeWaitsForTheRunningWorkbookCallThenSaves()
    {
        writeSettings("Modo simulado = 1\r\nExcel activo = 1\r\n");
        auto slow = std::make_shared<SlowAutomation>();
        TOrvallaOptions options;
        options.automation = slow;
        auto w = makeWindow(std::move(options));
        QVERIFY(w->workbook().isOpen());
        slow->recorder.clearCalls();

        bool closedAtOnce = true;
        slow->whileRunning = [&] { closedAtOnce = w->close(); };
        field<QPushButton>(*w, "Button_excel_actualizar")->click();
        QVERIFY(!closedAtOnce);
        // Once the update is over the close runs: the workbook is saved, then quit.
        QTRY_VERIFY(!w->workbook().isOpen());
        QStringList calls = slow->recorder.calls();
        calls.removeIf([](const QString &line) { return line.startsWith(QLatin1String("release")); });
        const QStringList macros = ExcelWorkbook::macros();
        QCOMPARE(calls.mid(calls.size() - 4),
            (QStringList { QStringLiteral("#1 call Run(\"%1\")").arg(macros.at(1)),
                QStringLiteral("#1 call Run(\"%1\")").arg(macros.at(2)), QStringLiteral("#3 call Save()"),
                QStringLiteral("#1 call Quit()") }));
        QVERIFY(!slow->terminated);
        QVERIFY(fileLines(QStringLiteral("meteo.cfg")).contains("Excel activo = 1"));
    }

    void closeGivesUpAWorkbookCallThatDoesNotEnd()
    {
        writeSettings("Modo simulado = 1\r\nExcel activo = 1\r\n");
        auto slow = std::make_shared<SlowAutomation>();
        slow->runMs = -1;
        TOrvallaOptions options;
        options.automation = slow;
        options.workbookCloseWaitMs = 200;
        auto w = makeWindow(std::move(options));
        QVERIFY(w->workbook().isOpen());

        slow->whileRunning = [&] { w->close(); };
        // Returns only because the close gave the call up and ended the application.
        field<QPushButton>(*w, "Button_excel_actualizar")->click();
        QVERIFY(slow->terminated);
        QVERIFY(!w->workbook().isOpen());
        QVERIFY(QFile::exists(QStringLiteral("meteo.cfg")));
    }

    void workbookFailuresAreShownWithoutABox()
    {
        auto excel = std::make_shared<RecordingAutomation>();
        excel->failCallsStartingWith({ QStringLiteral("#2 call Open") });
        TOrvallaOptions options;
        options.automation = excel;
        auto w = makeWindow(std::move(options));
        m_sink.messages.clear();
        field<QCheckBox>(*w, "CheckBox_excel_activo")->click();
        // Open as soon as the application exists, so closing still quits it.
        QVERIFY(w->workbook().isOpen());
        const QString status = field<QLabel>(*w, "Label_excel_estado")->text();
        QVERIFY2(status.startsWith(u("Excel aberto: ")) && status.contains(u("2 erros")), qPrintable(status));
        QVERIFY(
            field<QStatusBar>(*w, "Status_linha")->currentMessage().startsWith(QStringLiteral("Excel: ")));
        QVERIFY(m_sink.messages.isEmpty());
        excel->clearCalls();
        w->close();
        QVERIFY(excel->calls().contains(QStringLiteral("#1 call Quit()")));
    }

    void webcamFromSettingsShootsAtTheStorageTick()
    {
        writeSettings("Modo simulado = 1\r\nEnvio imaxe webcam = 1\r\n"
                      "Servidor de ftp = 127.0.0.1\r\nPorto de ftp = 1\r\n");
        auto camera = std::make_unique<FakeCapture>();
        FakeCapture *cam = camera.get();
        cam->dialogs = { 0, 12 };
        cam->videoModes = { orvalla::VideoMode { 320, 240, QStringLiteral("YUYV"), 30, 30 },
            orvalla::VideoMode { 640, 480, QStringLiteral("YUYV"), 15, 15 } };
        cam->config.VideoCaptureMode = cam->videoModes.at(1);
        TOrvallaOptions options;
        options.capture = std::move(camera);
        auto w = makeWindow(std::move(options));

        // Start-up initialised the camera and shows what it offers.
        QCOMPARE(cam->calls.value(0), QStringLiteral("Init"));
        QVERIFY(w->webcam().cameraReady());
        QCOMPARE(field(*w, "Edit_video")->text(), QStringLiteral("Cam A"));
        QCOMPARE(field(*w, "Edit_audio")->text(), QStringLiteral("Mic"));
        auto *modes = field<QComboBox>(*w, "cbVModes");
        QCOMPARE(modes->count(), 2);
        QCOMPARE(modes->currentIndex(), 1);
        auto *dialogs = field<QListWidget>(*w, "lbDialogs");
        QCOMPARE(dialogs->count(), 2);
        QCOMPARE(dialogs->item(1)->text(), QStringLiteral("Video Compressor"));
        QCOMPARE(dialogs->item(1)->data(Qt::UserRole).toInt(), 12);
        // Only the operator's choice sets a mode.
        QVERIFY(!cam->calls.contains(QStringLiteral("SetVCapMode 1")));
        Q_EMIT modes->activated(0);
        QCOMPARE(cam->calls.last(), QStringLiteral("SetVCapMode 0"));

        // The storage boundary starts a shot.
        cam->calls.clear();
        m_clock.setLocal(2026, 12, 7, 10, 20, 0);
        w->Timer_reloxoTimer();
        QCOMPARE(cam->calls, QStringList { QStringLiteral("StartPreview") });
        auto *shotTimer = w->findChild<QTimer *>(QStringLiteral("Timer_camara"));
        QVERIFY(shotTimer->isActive());
        w->webcam().Timer_camaraTimer();
        QCOMPARE(cam->calls.last(), QStringLiteral("CaptureFrame"));

        // The picture arrives a minute later; its dated name keeps the storage minute.
        m_clock.setLocal(2026, 12, 7, 10, 21, 5);
        Q_EMIT cam->bitmapGrabbed(solidPicture(Qt::red));
        QByteArray temp, dated, published;
        QVERIFY(readFile(QStringLiteral("temp.jpg"), &temp));
        QVERIFY(readFile(QStringLiteral("webcam_2026_12_07_0620.jpg"), &dated));
        QVERIFY(readFile(QStringLiteral("webcam.jpg"), &published));
        QVERIFY(temp.startsWith("\xFF\xD8"));
        QCOMPARE(dated, temp);
        QCOMPARE(published, temp);
        QVERIFY(!shotTimer->isActive());
        QCOMPARE(w->webcam().shotState(), int(Webcam::ShotIdle));

        // "transmitir páxina FTP" also starts a shot while the box is ticked...
        cam->calls.clear();
        field<QPushButton>(*w, "Button_ftp_transmit2")->click();
        QCOMPARE(cam->calls, QStringList { QStringLiteral("StartPreview") });
        // ...and a storage tick during that shot does not restart it.
        m_clock.setLocal(2026, 12, 7, 10, 30, 0);
        w->Timer_reloxoTimer();
        QCOMPARE(cam->calls, QStringList { QStringLiteral("StartPreview") });

        // Closing the console releases the camera.
        cam->calls.clear();
        w->close();
        QCOMPARE(cam->calls, (QStringList { QStringLiteral("StopPreview"), QStringLiteral("StopCapture") }));
        QVERIFY(!w->webcam().cameraReady());
    }

    void webcamButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("readyAfter");
        QTest::newRow("Inicializar") << "Button_inicializa_video"
                                     << QStringList { "Init", "SaveGraph", "RestoreGraph", "StopPreview",
                                            "StopCapture" }
                                     << true;
        QTest::newRow("Inicio vivo") << "Button_previsualiza_video" << QStringList { "StartPreview" } << true;
        QTest::newRow("Captura") << "Button_captura_video" << QStringList { "CaptureFrame" } << true;
        QTest::newRow("Fin vivo") << "Button_fin_previsualiza_video"
                                  << QStringList { "StopPreview", "StopCapture" } << true;
        QTest::newRow("actualizar webcam")
            << "Button_actualiza_webcam" << QStringList { "StartPreview" } << true;
        QTest::newRow("Finalizar") << "Button_finaliza_video" << QStringList { "StopPreview", "StopCapture" }
                                   << false;
    }

    void webcamButtons()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        QFETCH(bool, readyAfter);
        auto camera = std::make_unique<FakeCapture>();
        FakeCapture *cam = camera.get();
        TOrvallaOptions options;
        options.capture = std::move(camera);
        auto w = makeWindow(std::move(options));
        // Not ready: no button but "Inicializar" reaches the camera.
        field<QPushButton>(*w, qPrintable(button))->click();
        const bool initialises = button == QLatin1String("Button_inicializa_video");
        QCOMPARE(cam->calls.isEmpty(), !initialises);

        w->InitVideo();
        QVERIFY(w->webcam().cameraReady());
        cam->calls.clear();
        field<QPushButton>(*w, qPrintable(button))->click();
        QCOMPARE(cam->calls, calls);
        QCOMPARE(w->webcam().cameraReady(), readyAfter);
    }

    void withoutACameraNothingBreaks()
    {
        if (!QtVideoCapture().GetVideoDevicesList().isEmpty())
            QSKIP("this machine has a camera");
        writeSettings("Modo simulado = 1\r\nEnvio imaxe webcam = 1\r\n");
        TOrvallaOptions real;
        real.capture = std::make_unique<QtVideoCapture>();
        auto w = makeWindow(std::move(real));
        // No camera is no message: the tab stays as it was.
        QCOMPARE(field(*w, "Edit_video")->text(), QString());
        field(*w, "Edit_video")->setText(QStringLiteral("typed"));
        field<QPushButton>(*w, "Button_inicializa_video")->click();
        QCOMPARE(field(*w, "Edit_video")->text(), QStringLiteral("typed"));
        QCOMPARE(field<QComboBox>(*w, "cbVModes")->count(), 0);
        QVERIFY(!w->webcam().cameraReady());
        // ...but the tab's own status line says why nothing happens.
        QCOMPARE(field<QLabel>(*w, "Label_video_estado")->text(),
            QString::fromUtf8("Non se atopou ningunha cámara"));
        for (const char *name :
            { "Button_previsualiza_video", "Button_captura_video", "Button_fin_previsualiza_video",
                "Button_configura_video", "Button_actualiza_webcam", "Button_finaliza_video" })
            field<QPushButton>(*w, name)->click();
        m_clock.setLocal(2026, 12, 7, 10, 20, 0);
        w->Timer_reloxoTimer();
        QVERIFY(!w->findChild<QTimer *>(QStringLiteral("Timer_camara"))->isActive());
        QVERIFY(!QFile::exists(QStringLiteral("temp.jpg")));
        QVERIFY(m_sink.messages.isEmpty());
        w->close();
        QVERIFY(fileLines(QStringLiteral("meteo.cfg")).contains("Envio imaxe webcam = 1"));
    }

    // Whether a field shows its whole text: its contents rectangle, less the
    // line edit's own margin of 2 pixels each side, holds the text's advance.
    static bool textFits(QLineEdit *e)
    {
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.rect = e->rect();
        opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e) - e->textMargins();
        return e->fontMetrics().horizontalAdvance(e->displayText()) <= r.width() - 4;
    }

    // Values, dates and calibrations are read whole at the design size (also
    // under QT_SCALE_FACTOR=2, a second run of this test), and a larger window
    // goes to the memos and grids while the fields keep their room.
    void layoutFitsAndGrows()
    {
        writeSettings("Modo simulado = 1\r\nInicio diario de lectura de maximas (minutos) = 600\r\n"
                      "Periodo diario de lectura maximas (minutos) = 60\r\n");
        auto w = makeWindow();
        for (int i = 0; i < 30; ++i) {
            m_clock.advance(1);
            w->Timer_reloxoTimer();
        }
        QVERIFY(!field(*w, "Edit_maxmin_ttempmin")->text().isEmpty());
        QVERIFY(!field(*w, "Edit_lectura_temperatura")->text().isEmpty());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->size(), QSize(797, 571));
        QCOMPARE(w->minimumSize(), QSize(797, 571));
        // The layouts need no more than the design's size.
        QVERIFY2(w->minimumSizeHint().width() <= 797 && w->minimumSizeHint().height() <= 571,
            qPrintable(QStringLiteral("%1x%2")
                           .arg(w->minimumSizeHint().width())
                           .arg(w->minimumSizeHint().height())));

        auto *tabs = field<QTabWidget>(*w, "Controis");
        const auto checkFields = [&] {
            int checked = 0;
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QCoreApplication::processEvents();
                for (QLineEdit *e : tabs->widget(i)->findChildren<QLineEdit *>()) {
                    if (e->text().isEmpty())
                        continue;
                    ++checked;
                    QVERIFY2(textFits(e), qPrintable(e->objectName() + QStringLiteral(": ") + e->text()));
                }
                // Headings of the grids are read whole too.
                for (QTableView *t : tabs->widget(i)->findChildren<QTableView *>()) {
                    for (int c = 0; c < t->model()->columnCount(); ++c) {
                        const QString heading = t->model()->index(0, c).data().toString();
                        QVERIFY2(t->fontMetrics().horizontalAdvance(heading) + 6 <= t->columnWidth(c),
                            qPrintable(t->objectName() + QStringLiteral(": ") + heading));
                    }
                }
            }
            QVERIFY(checked > 40);
        };
        checkFields();

        auto *mensaxe = w->findChild<QPlainTextEdit *>(QStringLiteral("Memo_mensaxe"));
        auto *serie = field<QTableView>(*w, "SG_serie");
        auto *maxmin = field<QTableView>(*w, "SG_maxmin");
        auto *temperature = field(*w, "Edit_lectura_temperatura");
        tabs->setCurrentIndex(1);
        QCoreApplication::processEvents();
        const QSize memoBefore = mensaxe->size();
        tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
        const int temperatureHeight = temperature->height();
        w->resize(1200, 860);
        QCoreApplication::processEvents();
        QCOMPARE(tabs->geometry().topLeft(), QPoint(8, 16));
        QVERIFY(tabs->width() > 1100);
        QCOMPARE(temperature->height(), temperatureHeight);
        tabs->setCurrentIndex(1);
        QCoreApplication::processEvents();
        QVERIFY(mensaxe->width() > memoBefore.width() + 300);
        QVERIFY(mensaxe->height() > memoBefore.height() + 50);
        tabs->setCurrentIndex(3);
        QCoreApplication::processEvents();
        QVERIFY(serie->height() > 500);
        tabs->setCurrentIndex(7);
        QCoreApplication::processEvents();
        QVERIFY(maxmin->height() > 300);
        checkFields();
    }

    // With ORVALLA_SCREENSHOT_DIR set, saves each tab as tab-N.png there (the
    // README's pictures).
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("ORVALLA_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("ORVALLA_SCREENSHOT_DIR not set");
        writeSettings("Identificador do sistema = 'tarvelo'\r\nModo simulado = 1\r\n");
        {
            // A day of simulated readings in the archive, for the "Gráficas" tab.
            ReadingArchive archive;
            QVERIFY(archive.open(QStringLiteral("tarvelo_arquivo.sqlite")));
            QList<ArchiveRow> rows;
            const std::time_t end = fromLocalTime(2026, 12, 7, 10, 14, 0);
            for (std::time_t t = end - 86400; t <= end; t += 300) {
                const LocalTime l = toLocalTime(t);
                rows.append(*parseReadingLine(
                    readingLine(decodeReading(simulatedFrame(l.hour, l.minute), Calibration(), l))));
            }
            QVERIFY(archive.store(QStringLiteral("tarvelo"), rows));
        }
        auto w = makeWindow();
        m_clock.setLocal(2026, 12, 7, 10, 15, 0);
        w->Timer_reloxoTimer();
        for (int i = 0; i < 10; ++i) {
            m_clock.advance(1);
            w->Timer_reloxoTimer();
        }
        w->show();
        auto *tabs = field<QTabWidget>(*w, "Controis");
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QCoreApplication::processEvents();
            QVERIFY(w->grab().save(QDir(dir).filePath(QStringLiteral("tab-%1.png").arg(i + 1))));
        }
    }
};

int main(int argc, char **argv)
{
    OrvallaApplication app(argc, argv);
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
