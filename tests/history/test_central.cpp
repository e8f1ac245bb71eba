// What the archive keeps for the central database (the marks of readings not
// yet sent), the operator's URI taken apart for libpq, and the failure texts.

#include "history/central.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvalla;

namespace
{

ArchiveRow row(const QString &instant, double temperature)
{
    ArchiveRow r;
    r.instant = instant;
    r.values.fill(std::numeric_limits<double>::quiet_NaN());
    r.values[Temperatura] = temperature;
    return r;
}

QStringList instants(const QList<CentralRow> &rows)
{
    QStringList out;
    for (const CentralRow &r : rows)
        out << r.station + QLatin1Char(' ') + r.row.instant;
    return out;
}

} // namespace

class TestCentral : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path() const { return m_dir->filePath(QStringLiteral("tarvelo_arquivo.sqlite")); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Marks follow the destination: none without one, the whole archive for a
    // new one, the oldest first, and they survive closing the file.
    void marksFollowTheDestination()
    {
        ReadingArchive a;
        QVERIFY(a.open(path()));
        QVERIFY(a.store(QStringLiteral("tarvelo"), { row(QStringLiteral("2026-12-09 10:00:01"), 1) }));
        QCOMPARE(a.centralPendingCount(), 0);
        QVERIFY(a.setCentralDestination(QStringLiteral("rede@db:5432/meteo")));
        QVERIFY(a.store(QStringLiteral("tarvelo"),
            { row(QStringLiteral("2026-12-09 10:00:03"), 3),
                row(QStringLiteral("2026-12-09 10:00:00"), 0) }));
        QCOMPARE(a.centralPendingCount(), 3);
        a.close();

        QVERIFY(a.open(path()));
        QCOMPARE(a.centralDestination(), QStringLiteral("rede@db:5432/meteo"));
        QList<CentralRow> first = a.centralPending(2);
        QCOMPARE(instants(first),
            (QStringList { QStringLiteral("tarvelo 2026-12-09 10:00:00"),
                QStringLiteral("tarvelo 2026-12-09 10:00:01") }));
        QCOMPARE(first.at(1).row.values[Temperatura], 1.0);
        QVERIFY(std::isnan(first.at(1).row.values[Humidade]));

        // Stored again while on its way: the new version keeps its mark.
        QVERIFY(a.store(QStringLiteral("tarvelo"), { row(QStringLiteral("2026-12-09 10:00:01"), 1.5) }));
        QVERIFY(a.clearCentralPending(first));
        const QList<CentralRow> rest = a.centralPending(10);
        QCOMPARE(instants(rest),
            (QStringList { QStringLiteral("tarvelo 2026-12-09 10:00:01"),
                QStringLiteral("tarvelo 2026-12-09 10:00:03") }));
        QCOMPARE(rest.at(0).row.values[Temperatura], 1.5);

        // The same destination again changes nothing; another one gets everything.
        QVERIFY(a.setCentralDestination(QStringLiteral("rede@db:5432/meteo")));
        QCOMPARE(a.centralPendingCount(), 2);
        QVERIFY(a.setCentralDestination(QStringLiteral("rede@outra:5432/meteo")));
        QCOMPARE(a.centralPendingCount(), 3);
        // None: nothing marked, nothing waits.
        QVERIFY(a.setCentralDestination(QString()));
        QCOMPARE(a.centralPendingCount(), 0);
        QVERIFY(a.store(QStringLiteral("tarvelo"), { row(QStringLiteral("2026-12-09 10:00:04"), 4) }));
        QCOMPARE(a.centralPendingCount(), 0);
        QCOMPARE(a.readingCount(QStringLiteral("tarvelo")), 4);
    }

    // An archive written before the central database existed opens with its
    // readings and gains the two tables.
    void olderArchiveOpens()
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            db.setDatabaseName(path());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral(
                "CREATE TABLE lecturas (estacion TEXT NOT NULL, instante TEXT NOT NULL, temperatura REAL, "
                "humidade REAL, presion REAL, radiacion REAL, choiva REAL, vento_velocidade REAL, "
                "vento_direccion REAL, tension_bateria REAL, intensidade_carga REAL, PRIMARY KEY (estacion, "
                "instante))")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO lecturas (estacion, instante, temperatura) VALUES "
                                          "('tarvelo', '2026-01-02 03:04:05', 7)")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        ReadingArchive a;
        QVERIFY(a.open(path()));
        QCOMPARE(a.readingCount(QStringLiteral("tarvelo")), 1);
        QCOMPARE(a.centralDestination(), QString());
        QVERIFY(a.setCentralDestination(QStringLiteral("u@h:5432/d")));
        QCOMPARE(
            instants(a.centralPending(5)), QStringList { QStringLiteral("tarvelo 2026-01-02 03:04:05") });
    }

    void uris_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("options"); // empty destination: refused
        QTest::newRow("full") << "postgresql://rede:se%3Bg%27r@db.example.org:6543/meteo?sslmode=verify-full"
                              << "rede@db.example.org:6543/meteo"
                              << "se;g'r"
                              << QStringList { "sslmode='verify-full'", "connect_timeout=4",
                                     "tcp_user_timeout=15000" };
        QTest::newRow("defaults") << "postgres://rede@db"
                                  << "rede@db:5432/rede"
                                  << "" << QStringList { "connect_timeout=4", "tcp_user_timeout=15000" };
        QTest::newRow("own timeout") << "postgresql://u:p@h/d?connect_timeout=10&sslrootcert=/srv/o%20meu.pem"
                                     << "u@h:5432/d"
                                     << "p"
                                     << QStringList { "connect_timeout='10'", "sslrootcert='/srv/o meu.pem'",
                                            "tcp_user_timeout=15000" };
        QTest::newRow("quote in option")
            << "postgresql://u@h/d?application_name=a%27b%5Cc"
            << "u@h:5432/d"
            << ""
            << QStringList { "application_name='a\\'b\\\\c'", "connect_timeout=4", "tcp_user_timeout=15000" };
        QTest::newRow("other scheme") << "mysql://u@h/d"
                                      << ""
                                      << "" << QStringList();
        QTest::newRow("no host") << "postgresql:///d"
                                 << ""
                                 << "" << QStringList();
        QTest::newRow("semicolon in option") << "postgresql://u@h/d?sslmode=a%3Bb"
                                             << ""
                                             << "" << QStringList();
        QTest::newRow("odd key") << "postgresql://u@h/d?Host%20x=1"
                                 << ""
                                 << "" << QStringList();
        QTest::newRow("not a URI") << "host=db user=rede"
                                   << ""
                                   << "" << QStringList();
    }
    void uris()
    {
        QFETCH(QString, uri);
        QFETCH(QString, destination);
        QFETCH(QString, password);
        QFETCH(QStringList, options);
        QString error;
        const std::optional<CentralTarget> t = parseCentralUri(uri, &error);
        if (destination.isEmpty()) {
            QVERIFY(!t);
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(t, qPrintable(error));
        QCOMPARE(t->destination(), destination);
        QCOMPARE(t->password, password);
        QCOMPARE(t->options, options);
    }

    void failureTexts_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("text");
        QTest::newRow("password") << "connection to server at \"127.0.0.1\", port 5 failed: FATAL:  password "
                                     "authentication failed for "
                                     "user \"rede\"\nQPSQL: Unable to connect"
                                  << "o servidor rexeitou o usuario ou o contrasinal (connection to server "
                                     "at \"127.0.0.1\", port 5 "
                                     "failed: FATAL: password authentication failed for user \"rede\")";
        QTest::newRow("refused")
            << "connection to server at \"h\", port 5 failed: Connection refused\n\tIs the server running?"
            << "non se chega ao servidor (connection to server at \"h\", port 5 failed: "
               "Connection refused)";
        QTest::newRow("certificate")
            << "root certificate file \"/x\" does not exist"
            << "fallou a conexión cifrada (TLS) (root certificate file \"/x\" does not exist)";
        QTest::newRow("database")
            << "FATAL: database \"meteo\" does not exist"
            << "a base de datos non existe no servidor (FATAL: database \"meteo\" does not exist)";
        QTest::newRow("other") << "ERROR: permission denied for table lecturas"
                               << "o servidor devolveu un erro (ERROR: permission denied for table lecturas)";
    }
    void failureTexts()
    {
        QFETCH(QString, driver);
        QFETCH(QString, text);
        QCOMPARE(centralFailureText(driver), text);
    }
};

QTEST_GUILESS_MAIN(TestCentral)
#include "test_central.moc"
