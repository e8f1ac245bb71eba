#pragma once

#include "history/archive.h"

#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QTimer>

#include <optional>

class QThread;

namespace orvalla
{

// Where the central PostgreSQL database is, from the operator's connection
// URI "postgresql://user:password@host:port/database?option=value&...".
struct CentralTarget {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    QStringList options; // libpq's key='value', timeouts included

    // user@host:port/database: what the screen and the log show, without the password.
    QString destination() const;
};

// The URI checked and taken apart; nullopt with the reason in *error.
std::optional<CentralTarget> parseCentralUri(const QString &uri, QString *error = nullptr);

// What the operator reads when the database cannot be used: a Galician
// summary, then the first line of the server's or libpq's own words.
QString centralFailureText(const QString &driverText);

// The PostgreSQL side. It lives in a thread of its own, because every libpq
// call blocks: opening the connection (bounded by connect_timeout), creating
// "lecturas" if missing, and one statement per batch that inserts the
// readings or replaces the ones already there.
class CentralLink : public QObject
{
    Q_OBJECT

public:
    explicit CentralLink(QObject *parent = nullptr);
    ~CentralLink() override;

public Q_SLOTS:
    void configure(const CentralTarget &target);
    // An empty batch only connects.
    void send(const QList<CentralRow> &rows);
    // Closes the connection; the last call in the thread.
    void close();

Q_SIGNALS:
    void sent(const QList<CentralRow> &rows);
    void failed(const QString &reason);

private:
    bool ensureOpen(QString *error);
    bool upsert(const QList<CentralRow> &rows, QString *error);

    QString m_connection;
    CentralTarget m_target;
    QSqlDatabase m_db;
};

// The archive's readings on their way to the central database. The archive
// marks each reading it stores; this sends the marked ones, oldest first, in
// batches, and clears the marks the server has committed. Nothing waits on
// the server in the caller's thread: the link runs in a thread of its own and
// answers by queued signals. A reading whose answer was lost is sent again and
// replaces itself there.
class CentralSender : public QObject
{
    Q_OBJECT

public:
    enum class State { Off, Connecting, Reached, Unreached };

    explicit CentralSender(ReadingArchive *archive, QObject *parent = nullptr);
    // Waits for the link at most kCloseWaitMs; what it had not confirmed stays marked.
    ~CentralSender() override;

    // The operator's URI; empty: no central database.
    void setUri(const QString &uri);
    QString uri() const { return m_uri; }
    // The archive was opened (again): its marks follow the current destination.
    void archiveOpened();
    // New readings are in the archive.
    void readingsStored();

    State state() const { return m_state; }
    qint64 waitingCount() const { return m_waiting; }
    QString lastSent() const { return m_lastSent; } // instant of the last reading sent
    QString failure() const { return m_failure; }
    QString statusText() const;

    void setRetryInterval(int ms) { m_retry.setInterval(ms); }
    void setBatchSize(int rows) { m_batchSize = rows; }

    static constexpr int kBatchSize = 200;
    static constexpr int kRetryMs = 5000;
    static constexpr int kCloseWaitMs = 5000;

Q_SIGNALS:
    // Reached or not, readings waiting, the last one sent.
    void statusChanged(const QString &text);

    // To the link's thread.
    void configureRequested(const CentralTarget &target);
    void sendRequested(const QList<CentralRow> &rows);

private:
    void startLink();
    // wait: at most kCloseWaitMs (closing); otherwise the old link ends on its own.
    void stopLink(bool wait);
    void pump();
    void onSent(const QList<CentralRow> &rows);
    void onFailed(const QString &reason);
    void setState(State state, const QString &failure = {});
    void publish();
    bool applyDestination();

    ReadingArchive *m_archive;
    QString m_uri;
    std::optional<CentralTarget> m_target;
    QThread *m_thread = nullptr;
    CentralLink *m_link = nullptr;
    bool m_inFlight = false;
    bool m_again = false;
    State m_state = State::Off;
    QString m_failure;
    qint64 m_waiting = 0;
    QString m_lastSent;
    QString m_published;
    int m_batchSize = kBatchSize;
    QTimer m_retry;
    QTimer m_next;
};

} // namespace orvalla
