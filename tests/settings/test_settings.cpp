#include "common/files.h"
#include "common/text.h"
#include "console/settings.h"
#include "recording/maxmin.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvalla;

namespace
{

QByteArray contents(const QString &path)
{
    QByteArray bytes;
    if (!readFile(path, &bytes))
        return "<missing>";
    return bytes;
}

// Every setting away from its default.
Settings custom()
{
    Settings s;
    s.identifier = QStringLiteral("Estación Ñ");
    s.correo_auto = s.ftp_auto = s.http_activo = s.excel_activo = s.modo_simulado = s.webcam_auto = true;
    s.mail_time = 1234 * 60;
    s.correo_intervalo = "1234";
    s.ftp_interval = 7 * 60;
    s.ftp_intervalo = "7";
    s.log_interval = 5 * 60;
    s.datos_intervalo_min = "5";
    s.start_offset = 600 * 60;
    s.period = 90 * 60;
    s.failure_limit = 30 * 60;
    s.min_readings = 7;
    s.pyranometer_cal = 3.5f;
    s.transmitter_vref = 4.25f;
    s.barometer_cal = 3.125f;
    s.servidor_smtp = "mail.example.net";
    s.porto_smtp = "587";
    s.clave_smtp = "p@ss;w=rd";
    s.usuario_smtp = " spaced user ";
    s.dominio_smtp = "";
    s.remitente_smtp = "from@example.net";
    s.motivo_smtp = QStringLiteral("tempo en Ourense");
    s.destinatarios_smtp = { "a@x.org", "b@y.org" };
    s.ftp_hostname = "ftp.example.net";
    s.ftp_username = "up";
    s.ftp_clave = "secret";
    s.ftp_port = "2121";
    s.ftp_ruta_local_ficheiro = "C:\\web\\";
    s.ftp_ruta_remota_ficheiro = "/htdocs/";
    s.ftp_nome_ficheiro = { "Orvalla.htm", "tarvelo_datos_hoxe.txt", "" };
    s.http_ruta = "C:\\web\\";
    s.http_fonte = "modelo.txt";
    s.http_destino = "index.htm";
    s.excel_ruta_ficheiro = "C:\\datos\\";
    s.excel_nome_ficheiro = "libro.xls";
    s.ftp_pasivo = true;
    s.ftp_seguridade = 1;
    s.smtp_seguridade = 2;
    s.certificados = QStringLiteral("/etc/orvalla/autoridade privada.pem");
    return s;
}

struct Recorder {
    QStringList events;
    Settings *settings = nullptr;
    SettingsHooks hooks()
    {
        SettingsHooks h;
        h.switchChanged = [this](SettingsSwitch which, bool on) {
            events << QStringLiteral("switch %1 %2").arg(int(which)).arg(on);
            // What the window's click action of "envio correo auto" does.
            if (which == SettingsSwitch::CorreoAuto && on)
                settings->mail_time = settings->correo_intervalo.toInt() * 60;
            if (which == SettingsSwitch::HttpActivo)
                events << "folder then: " + settings->http_ruta;
        };
        h.setCaption = [this](const QString &caption) { events << caption; };
        h.setHttpServerActive = [this](bool on) {
            events
                << QStringLiteral("http %1 %2 %3").arg(on).arg(settings->http_ruta, settings->http_destino);
        };
        h.openWorkbook = [this]() { events << "workbook"; };
        return h;
    }
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString cfg() const { return m_dir.filePath("meteo.cfg"); }

    static bool ownerOnly(const QString &path)
    {
        const auto p = QFile::permissions(path);
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        return (p & others) == QFileDevice::Permissions {} && (p & QFileDevice::ReadOwner)
            && (p & QFileDevice::WriteOwner);
    }

    // Loads the given file into defaults.
    Settings load(const QByteArray &bytes, MaxMinState *maxmin = nullptr, QStringList *events = nullptr)
    {
        if (!replaceFile(cfg(), bytes))
            qFatal("cannot write the settings file");
        Settings s;
        MaxMinState local;
        Recorder recorder;
        recorder.settings = &s;
        QString error;
        if (!LoadSettings(s, maxmin ? *maxmin : local, recorder.hooks(), m_dir.path(), &error))
            qWarning("%s", qPrintable(error));
        if (events)
            *events = recorder.events;
        return s;
    }

private Q_SLOTS:
    void init()
    {
        QFile::remove(cfg());
        QFile::remove(m_dir.filePath("maxmin.bin"));
    }

    void defaultFileLines()
    {
        QVERIFY(SaveSettings(Settings(), m_dir.path()));
        const QByteArray bytes = contents(cfg());
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), 38); // 37 lines and nothing after the last line end
        QCOMPARE(lines.last(), QByteArray());
        // nullptr: a site-specific value.
        const char *const expected[37] = {
            "Identificador do sistema = 'tarvelo'\r",
            "Envio correo auto = 0\r",
            "Envio correo (minuto diario) = 600 \r",
            nullptr,
            "Porto de correo = 25\r",
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            "Motivo de correo = informaci\xF3n meteorol\xF3xica\r",
            nullptr,
            "Envio ficheiros auto = 0\r",
            "Intervalo envio ficheiros (minutos) = 15 \r",
            nullptr,
            nullptr,
            nullptr,
            "Porto de ftp = 21\r",
            nullptr,
            nullptr,
            "Nome de ficheiro de ftp = Orvalla.htm\r",
            "Servidor http activo = 0\r",
            "Ruta de ficheiros http = Edit_http_ruta\r",
            "Nome de ficheiro fonte http = Orvalla.txt\r",
            "Nome de ficheiro destino http = Edit_http_destino\r",
            nullptr,
            "Nome de ficheiro excel = datos.xls\r",
            "Excel activo = 0\r",
            "Modo simulado = 0\r",
            "Intervalo almacenamento datos (minutos) = 10\r",
            "Envio imaxe webcam = 0\r",
            "Inicio diario de lectura de maximas (minutos) = 1195\r",
            "Periodo diario de lectura maximas (minutos) = 5\r",
            "Intervalo de fallo de lectura maximas (minutos) = 60\r",
            "Numero minimo de datos de maximas = 24\r",
            "Calibracion de piranometro = 3.9200\r",
            "Tension de transmisor = 4.00\r",
            "Calibracion de barometro = 3.2717\r",
        };
        for (int i = 0; i < 37; ++i) {
            if (expected[i])
                QCOMPARE(lines[i], QByteArray(expected[i]));
        }
        // Two passwords in clear: nobody but the owner may read it.
        QCOMPARE(ownerOnly(cfg()), true);
    }

    void saveThenLoadRestoresEverything()
    {
        const Settings original = custom();
        QVERIFY(QFile(cfg()).open(QIODevice::WriteOnly)); // an earlier, world-readable file
        QVERIFY(QFile::setPermissions(cfg(), QFile::permissions(cfg()) | QFileDevice::ReadOther));
        QVERIFY(SaveSettings(original, m_dir.path()));
        QCOMPARE(ownerOnly(cfg()), true);

        Settings loaded;
        MaxMinState maxmin;
        Recorder recorder;
        recorder.settings = &loaded;
        QVERIFY(LoadSettings(loaded, maxmin, recorder.hooks(), m_dir.path()));
        QCOMPARE(settingsFileBytes(loaded), settingsFileBytes(original));
        QCOMPARE(loaded.identifier, original.identifier);
        QCOMPARE(loaded.destinatarios_smtp, original.destinatarios_smtp);
        QCOMPARE(loaded.ftp_nome_ficheiro, original.ftp_nome_ficheiro);
        QCOMPARE(loaded.mail_time, original.mail_time);
        QCOMPARE(loaded.correo_intervalo, QStringLiteral("1234"));
        QCOMPARE(loaded.ftp_intervalo, QStringLiteral("7"));
        QCOMPARE(loaded.cal_bar, calibrationText(3.125f));
        QCOMPARE(maxmin.start_offset, 36000);
        QCOMPARE(maxmin.period, 5400);
        QCOMPARE(maxmin.failure_limit, 1800);
        QCOMPARE(maxmin.min_readings, 7);

        // Switches act in the order of the file, each with what was loaded before it.
        const QStringList expected = {
            QStringLiteral("Orvalla - Estación Ñ"),
            "switch 0 1",
            "switch 1 1",
            "switch 2 1",
            "folder then: Edit_http_ruta",
            "http 1 C:\\web\\ index.htm",
            "switch 3 1",
            "workbook",
            "switch 4 1",
            "switch 5 1",
        };
        QCOMPARE(recorder.events, expected);
    }

    // Lines 38-41: absent or at their defaults, the file is the 37-line one
    // byte for byte; away from them they follow line 37 in their order.
    void publishingLines()
    {
        const QByteArray plain = settingsFileBytes(Settings());
        QCOMPARE(plain.count('\n'), 37);
        QCOMPARE(settingsFileBytes(load(plain)), plain);
        Settings loaded = load(plain + "Modo pasivo de ftp = 0\r\nSeguridade de ftp = 0\r\n");
        QCOMPARE(settingsFileBytes(loaded), plain);

        Settings s;
        s.smtp_seguridade = 1;
        const QByteArray bytes = settingsFileBytes(s);
        QCOMPARE(bytes.left(plain.size()), plain);
        QCOMPARE(bytes.mid(plain.size()),
            QByteArray("Modo pasivo de ftp = 0\r\nSeguridade de ftp = 0\r\nSeguridade de correo = 1\r\n"
                       "Certificados de confianza = \r\n"));

        // Parsed as the switches are; the text up to CR LF, blanks kept.
        loaded = load("Modo pasivo de ftp =   7\r\nSeguridade de ftp =1\r\nSeguridade de correo = 2 \r\n"
                      "Certificados de confianza =  ca.pem \r\n");
        QCOMPARE(loaded.ftp_pasivo, true);
        QCOMPARE(loaded.ftp_seguridade, 1);
        QCOMPARE(loaded.smtp_seguridade, 2);
        QCOMPARE(loaded.certificados, QStringLiteral(" ca.pem "));

        // An unknown level keeps what was there and says so; it never lowers protection.
        QVERIFY(replaceFile(
            cfg(), "Seguridade de ftp = 1\r\nSeguridade de correo = 9\r\nModo pasivo de ftp = x\r\n"));
        Settings level;
        level.smtp_seguridade = 2;
        MaxMinState maxmin;
        QString error;
        QVERIFY(!LoadSettings(level, maxmin, {}, m_dir.path(), &error));
        QVERIFY2(error.contains("Seguridade de correo = 9"), qPrintable(error));
        QCOMPARE(level.smtp_seguridade, 2);
        QCOMPARE(level.ftp_seguridade, 1);
        QCOMPARE(level.ftp_pasivo, false);
    }

    // Line 42 comes after lines 38-41, which it brings along; empty, it is not
    // written, so that a file of 37 or 41 lines keeps its bytes.
    void centralDatabaseLine()
    {
        const QByteArray plain = settingsFileBytes(Settings());
        Settings s;
        s.base_datos_central
            = QStringLiteral("postgresql://rede:contrasinal@db.example.org/meteo?sslmode=verify-full");
        const QByteArray bytes = settingsFileBytes(s);
        QCOMPARE(bytes.mid(plain.size()),
            QByteArray("Modo pasivo de ftp = 0\r\nSeguridade de ftp = 0\r\nSeguridade de correo = 0\r\n"
                       "Certificados de confianza = \r\nBase de datos central = "
                       "postgresql://rede:contrasinal@db.example.org/meteo?sslmode=verify-full\r\n"));
        QCOMPARE(load(bytes).base_datos_central, s.base_datos_central);
        QCOMPARE(settingsFileBytes(load(bytes)), bytes);
        // Set back to empty: the file has its 37 lines again.
        Settings cleared = load(bytes);
        cleared.base_datos_central.clear();
        QCOMPARE(settingsFileBytes(cleared), plain);
        Settings tls;
        tls.ftp_seguridade = 1;
        QCOMPARE(settingsFileBytes(tls).count('\n'), 41);
    }

    void calibrationKeepsFileDecimals()
    {
        Settings s;
        s.pyranometer_cal = 3.92346f;
        s.transmitter_vref = 4.129f;
        QVERIFY(SaveSettings(s, m_dir.path()));
        const Settings loaded = load(contents(cfg()));
        QCOMPARE(loaded.pyranometer_cal, 3.9235f);
        QCOMPARE(loaded.transmitter_vref, 4.13f);
        const QString point = QLocale::system().decimalPoint();
        QCOMPARE(loaded.cal_pir, "3" + point + "92350006103516");
        QCOMPARE(calibrationText(4.0f), QStringLiteral("4"));
    }

    void lfOnlyFile()
    {
        QByteArray bytes = settingsFileBytes(custom());
        bytes.replace("\r\n", "\n");
        const Settings s = load(bytes);
        const Settings d;
        // Values read as numbers load.
        QVERIFY(s.correo_auto && s.webcam_auto);
        QCOMPARE(s.ftp_interval, 7 * 60);
        QCOMPARE(s.min_readings, 7);
        QCOMPARE(s.barometer_cal, 3.125f);
        // Identifier and texts need CR LF.
        QCOMPARE(s.identifier, d.identifier);
        QCOMPARE(s.servidor_smtp, d.servidor_smtp);
        QCOMPARE(s.http_destino, d.http_destino);
        // A list runs to the end of the text.
        QCOMPARE(s.destinatarios_smtp.first(), QStringLiteral("a@x.org"));
        QVERIFY(s.destinatarios_smtp.last().endsWith(
            "Calibracion de barometro = 3.1250\nModo pasivo de ftp = 1\nSeguridade de ftp = 1\n"
            "Seguridade de correo = 2\nCertificados de confianza = /etc/orvalla/autoridade privada.pem\n"));
        QCOMPARE(s.destinatarios_smtp.size(), 4);
        QVERIFY(s.ftp_pasivo);
        QCOMPARE(s.smtp_seguridade, 2);
        QCOMPARE(s.certificados, d.certificados);
    }

    // Keys are found by their first occurrence in the whole text: a key that
    // also appears inside an earlier line would load from the wrong line.
    void everyKeyIsFoundOnItsOwnLine()
    {
        const QByteArray bytes = settingsFileBytes(custom());
        qsizetype start = 0;
        while (start < bytes.size()) {
            const qsizetype end = bytes.indexOf("\r\n", start);
            QVERIFY(end > start);
            const QByteArray line = bytes.mid(start, end - start);
            const QByteArray key = line.left(line.indexOf('=') + 1);
            QVERIFY2(bytes.indexOf(key) == start, line.constData());
            start = end + 2;
        }
        QVERIFY(bytes.count("\r\n") > 37); // the later lines too

        // The defaults the fields start with, numbers and texts alike.
        const Settings d;
        QCOMPARE(d.pyranometer_cal, 3.92f);
        QCOMPARE(d.transmitter_vref, 4.0f);
        QCOMPARE(d.barometer_cal, 3.2717f);
        QCOMPARE(QStringList({ d.cal_pir, d.vref_tx, d.cal_bar }), QStringList({ "3,92", "4,0", "3,2717" }));
        QCOMPARE(QStringList({ d.correo_intervalo, d.ftp_intervalo, d.datos_intervalo_min }),
            QStringList({ "600", "15", "10" }));
        QCOMPARE(d.log_interval, 600);
        QCOMPARE(d.destinatarios_smtp, QStringList { "meteo@example.org" });
        QVERIFY(d.ftp_ruta_local_ficheiro.isEmpty() && d.certificados.isEmpty());
    }

    void firstOccurrenceAnywhereWins()
    {
        const Settings s = load("Motivo de correo = aviso Porto de ftp = 99\r\n"
                                "Porto de ftp = 21\r\n"
                                "xxEnvio ficheiros auto = 1 Envio correo auto = 0\r\n");
        QCOMPARE(s.ftp_port, QStringLiteral("99"));
        QCOMPARE(s.motivo_smtp, QStringLiteral("aviso Porto de ftp = 99"));
        QVERIFY(s.ftp_auto);
    }

    void minutesAreTakenAsWritten()
    {
        QStringList events;
        const Settings s
            = load("Envio correo auto = 1\r\nEnvio correo (minuto diario) = 2000 \r\n", nullptr, &events);
        // The switch action read the field before the minute key loaded; the key decides.
        QVERIFY(events.contains("switch 0 1"));
        QCOMPARE(s.mail_time, 2000 * 60);
        QCOMPARE(s.correo_intervalo, QStringLiteral("2000"));
    }

    void integerValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds");
        QTest::newRow("plain") << QByteArray(" 15 \r\n") << 900;
        QTest::newRow("negative") << QByteArray(" -2\r\n") << -120;
        QTest::newRow("plus sign, trailing junk") << QByteArray("+7x\r\n") << 420;
        QTest::newRow("line ends are white space") << QByteArray("\r\n  30") << 1800;
        QTest::newRow("no digits") << QByteArray(" x5\r\n") << 900;
        QTest::newRow("end of text") << QByteArray() << 900;
        QTest::newRow("sign alone") << QByteArray(" - 5") << 900;
    }

    void integerValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        const Settings s = load("Intervalo envio ficheiros (minutos) =" + value);
        QCOMPARE(s.ftp_interval, seconds);
    }

    void realValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<float>("expected");
        QTest::newRow("decimal comma stops the number") << QByteArray(" 3,92\r\n") << 3.0f;
        QTest::newRow("exponent") << QByteArray(" 3.5e1\r\n") << 35.0f;
        QTest::newRow("negative") << QByteArray(" -2.25\r\n") << -2.25f;
        QTest::newRow("no leading digit") << QByteArray(" .5\r\n") << 0.5f;
        QTest::newRow("not a number") << QByteArray(" ,5\r\n") << 3.92f;
        QTest::newRow("plus sign") << QByteArray("+1.5") << 1.5f;
    }

    void realValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(float, expected);
        const Settings s = load("Calibracion de piranometro =" + value);
        QCOMPARE(s.pyranometer_cal, expected);
        // Found or not, the fields show the values held.
        QCOMPARE(s.cal_pir, calibrationText(expected));
        QCOMPARE(s.vref_tx, QStringLiteral("4"));
    }

    void switchesActOnlyOnChange()
    {
        QStringList events;
        const Settings s
            = load("Envio correo auto = 0\r\nModo simulado = -1\r\nExcel activo = x\r\n", nullptr, &events);
        QVERIFY(!s.correo_auto);
        QVERIFY(s.modo_simulado);
        QVERIFY(!s.excel_activo);
        QCOMPARE(events,
            (QStringList { "Orvalla - tarvelo", "http 0 Edit_http_ruta Edit_http_destino", "switch 4 1" }));
    }

    void listsAndIdentifier()
    {
        Settings empty;
        empty.destinatarios_smtp.clear();
        QVERIFY(SaveSettings(empty, m_dir.path()));
        QVERIFY(contents(cfg()).contains("\r\nDestinatarios de correo = \r\n"));
        QCOMPARE(load(contents(cfg())).destinatarios_smtp, QStringList { QString() });

        const QByteArray longId(150, 'x');
        QCOMPARE(load("Identificador do sistema = '" + longId + "'\r\n").identifier, QString(99, u'x'));
        // Without its terminator the identifier stays, and the caption still changes.
        QStringList events;
        QCOMPARE(load("Identificador do sistema = 'abc\r\n", nullptr, &events).identifier,
            QStringLiteral("tarvelo"));
        QCOMPARE(events.value(0), QStringLiteral("Orvalla - tarvelo"));
        // Texts end at CR LF only; without it the field keeps its text.
        QCOMPARE(load("Servidor de correo = smtp.a.b").servidor_smtp, Settings().servidor_smtp);
    }

    void onlyTheFirst10000BytesCount()
    {
        QByteArray bytes = "Numero minimo de datos de maximas = 5\r\n";
        bytes += QByteArray(10000 - bytes.size() - 10, '#');
        bytes += "Modo simu"; // cut at byte 9999: this key is never whole
        bytes += "lado = 1\r\nEnvio imaxe webcam = 1\r\n";
        const Settings s = load(bytes);
        QCOMPARE(s.min_readings, 5);
        QVERIFY(!s.modo_simulado);
        QVERIFY(!s.webcam_auto);
    }

    void withoutFilesDefaultsStay()
    {
        Settings s;
        MaxMinState maxmin;
        bool called = false;
        SettingsHooks hooks;
        hooks.setCaption = [&](const QString &) { called = true; };
        hooks.setHttpServerActive = [&](bool) { called = true; };
        QVERIFY(LoadSettings(s, maxmin, hooks, m_dir.path()));
        QVERIFY(!called);
        QCOMPARE(settingsFileBytes(s), settingsFileBytes(Settings()));
        QCOMPARE(s.cal_pir, QStringLiteral("3,92"));
        QCOMPARE(maxMinToBytes(maxmin), maxMinToBytes(MaxMinState()));
    }

    void trackerStateThenSettingsOverride()
    {
        MaxMinState saved;
        saved.start_offset = 3600;
        saved.period = 600;
        saved.active = 1;
        saved.tick_divider = 4;
        QVERIFY(saveMaxMinState(m_dir.path(), saved));
        MaxMinState maxmin;
        const Settings s = load("Inicio diario de lectura de maximas (minutos) = 600\r\n", &maxmin);
        QCOMPARE(maxmin.start_offset, 36000);
        QCOMPARE(maxmin.period, 600); // from maxmin.bin, no key
        QCOMPARE(maxmin.active, 1);
        QCOMPARE(maxmin.tick_divider, 4);
        QCOMPARE(s.start_offset, 36000);
        QCOMPARE(s.period, 600);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
