#include "database/PGConnection.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include <WendriftKit/CryptoLibrary.h>

#include "database/DBError.h"
#include "database/PostgresDriver.h"
#include "database/PostgresLibrary.h"

namespace Wendrift {

namespace {

// A path that names no file, for the options libpq would otherwise look up in the home folder
// (a password file, a client certificate and key, a root certificate that turns require into
// verify-ca).
const char* const kNoFile = "/nonexistent/wendrift-no-file";
constexpr auto kClientConnectTimeout = std::chrono::seconds(10);

// The PostgreSQL client's own log: failed connects and the server's notices (which libpq would
// otherwise print on the process's standard error). One category for the whole process.
const QLoggingCategory& postgresLog() {
  static const QLoggingCategory category("wendrift.postgres");
  return category;
}

void logNotice(void*, const char* message) {
  qCInfo(postgresLog()).noquote() << QString::fromUtf8(message).trimmed();
}

// libpq's message, one text per failed attempt: the reason after "failed: " (the server's text
// after "FATAL:  " when it sent one), without libpq's hint lines; repeats dropped; "; " between.
QString connectFailureText(const QString& message) {
  QStringList attempts;
  const QStringList lines = message.split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    if (line.isEmpty() || line.startsWith(QLatin1Char('\t'))) continue;
    QString text = line;
    if (line.startsWith(QLatin1String("connection to server "))) {
      const qsizetype failed = line.indexOf(QLatin1String("failed: "));
      if (failed >= 0) text = line.mid(failed + 8);
    } else if (!attempts.isEmpty()) {
      continue;  // a detail line of the attempt before
    }
    if (const qsizetype fatal = text.indexOf(QLatin1String("FATAL:  ")); fatal >= 0) text = text.mid(fatal + 8);
    text = capitalizedFirst(text.trimmed());
    if (!text.isEmpty() && !attempts.contains(text)) attempts.append(text);
  }
  if (attempts.isEmpty()) return QStringLiteral("The connection failed.");
  return attempts.join(QStringLiteral("; "));
}

// Waits until `fd` is ready for `events`, `wake` is signalled (Interrupted) or `deadline` passes
// (false). A negative deadline waits without end.
bool waitFor(int fd, short events, int wake, std::chrono::steady_clock::time_point deadline, bool bounded) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int timeout = -1;
    if (bounded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = int(left.count());
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (fds[1].revents & POLLIN) throw PGConnection::Interrupted{};
    if (ready == 0) return false;
    return true;
  }
}

// A private root certificate written for libpq: a 0600 file in a 0700 temporary folder, removed
// with this object once the connect is over.
class RootCertificateFile {
 public:
  explicit RootCertificateFile(const QByteArray& pem) : m_dir(QDir::tempPath() + QStringLiteral("/wendrift-ca-XXXXXX")) {
    if (!m_dir.isValid()) throw DBError::connection(QStringLiteral("The root certificate (CA) couldn't be stored for the connection."));
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_path = m_dir.filePath(QStringLiteral("root.crt"));
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || file.write(pem) != pem.size()) {
      throw DBError::connection(QStringLiteral("The root certificate (CA) couldn't be stored for the connection."));
    }
  }
  QByteArray path() const { return QFile::encodeName(m_path); }

 private:
  QTemporaryDir m_dir;
  QString m_path;
};

std::mutex& bundleLock() {
  static std::mutex lock;
  return lock;
}
QString& bundlePath() {
  static QString path = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
  return path;
}

}  // namespace

void PostgresDriver::setSystemTrustBundle(const QString& path) {
  std::lock_guard guard(bundleLock());
  bundlePath() = path;
}

QString PostgresDriver::systemTrustBundle() {
  std::lock_guard guard(bundleLock());
  return bundlePath();
}

bool PostgresDriver::isValidPEM(const QByteArray& pem) {
  BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
  if (!bio) return false;
  int count = 0;
  bool bad = false;
  for (;;) {
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!certificate) {
      const unsigned long error = ERR_peek_last_error();
      // The end of the text after at least one certificate is the normal way out.
      if (!(ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE)) bad = true;
      ERR_clear_error();
      break;
    }
    X509_free(certificate);
    ++count;
  }
  BIO_free(bio);
  return count > 0 && !bad;
}

PGConnection::PGConnection() : m_executor(std::make_unique<WendriftKit::SerialExecutor>("postgres")) {
  m_wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PGConnection::~PGConnection() {
  m_closing = true;
  interrupt();
  if (m_executor->isCurrent()) {
    // Dropped on its own executor (a task whose home closed is destroyed where its resumption was
    // refused): libpq is still touched only here, and the executor, which cannot join its own
    // thread, is closed from the pool.
    finishOnExecutor();
    WendriftKit::ThreadPoolExecutor::shared().post(
        WendriftKit::detail::Job([executor = m_executor.release()] { delete executor; }));
  } else {
    m_executor->post(WendriftKit::detail::Job([this] { finishOnExecutor(); }));
    m_executor->close();
  }
  if (m_wakeFD >= 0) ::close(m_wakeFD);
}

void PGConnection::finishOnExecutor() {
  if (m_conn) {
    PQfinish(m_conn);
    m_conn = nullptr;
  }
}

void PGConnection::interrupt() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(m_wakeFD, &one, sizeof one);
}

void PGConnection::clearInterrupt() {
  if (m_closing) return;
  std::uint64_t value = 0;
  [[maybe_unused]] const auto read = ::read(m_wakeFD, &value, sizeof value);
}

QString PGConnection::errorText() const {
  if (!m_conn) return QStringLiteral("This database session has already ended.");
  return lostConnectionText(capitalizedFirst(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()));
}

WendriftKit::Task<std::unique_ptr<PGConnection>> PGConnection::connect(ConnectionConfig config) {
  if (!config.hasValidPort()) throw DBError::connection(kInvalidPortText);
  // TLS checks come before anything is sent.
  std::optional<RootCertificateFile> rootFile;
  QByteArray rootPath;
  QByteArray mode;
  const QString rootText = config.rootCA.value_or(QString()).trimmed();
  const bool verifies = verifiesServer(config.sslMode);
  switch (config.sslMode) {
    case SSLMode::disable: mode = "disable"; break;
    case SSLMode::require: mode = "require"; break;
    case SSLMode::verifyCA: mode = "verify-ca"; break;
    case SSLMode::verifyFull: mode = "verify-full"; break;
  }
  if (verifies) {
    if (config.expectsRootCA && rootText.isEmpty()) {
      throw DBError::connection(QStringLiteral(
          "This connection verifies the server against a private root certificate that isn’t on this device. "
          "Re-add the CA (Edit → Root Certificate) to connect securely."));
    }
    if (!rootText.isEmpty()) {
      const QByteArray pem = rootText.toUtf8();
      if (!PostgresDriver::isValidPEM(pem)) {
        throw DBError::connection(
            QStringLiteral("The root certificate (CA) couldn't be read — check that it's a valid PEM certificate."));
      }
      rootFile.emplace(pem + '\n');
      rootPath = rootFile->path();
    } else {
      rootPath = QFile::encodeName(PostgresDriver::systemTrustBundle());
    }
  } else {
    rootPath = kNoFile;
  }

  std::unique_ptr<PGConnection> connection(new PGConnection);
  PGConnection* raw = connection.get();
  const QByteArray host = config.host.toUtf8();
  const QByteArray port = QByteArray::number(qlonglong(config.port));
  const QByteArray database = config.database.toUtf8();
  const QByteArray user = config.user.toUtf8();
  const QByteArray password = config.password.toUtf8();
  std::optional<QString> failure;
  co_await raw->executor().run([&] {
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "sslrootcert", "sslcert",
                          "sslkey", "passfile", "sslcrl", "application_name", nullptr};
    const char* values[] = {host.constData(), port.constData(), database.constData(), user.constData(),
                            password.constData(), mode.constData(), rootPath.constData(), kNoFile,
                            kNoFile, kNoFile, kNoFile, "Wendrift", nullptr};
    PGconn* conn = PQconnectStartParams(keys, values, /*expand_dbname=*/0);
    if (!conn) {
      failure = QStringLiteral("Out of memory.");
      return;
    }
    raw->m_conn = conn;
    PQsetNoticeProcessor(conn, logNotice, nullptr);
    if (PQstatus(conn) == CONNECTION_BAD) {
      failure = connectFailureText(QString::fromUtf8(PQerrorMessage(conn)));
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kClientConnectTimeout;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    try {
      while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        const short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        if (!waitFor(PQsocket(conn), events, raw->m_wakeFD, deadline, true)) {
          failure = QStringLiteral("Timeout expired");
          return;
        }
        status = PQconnectPoll(conn);
      }
    } catch (const Interrupted&) {
      failure = QStringLiteral("The connection attempt was stopped.");
      return;
    }
    if (status == PGRES_POLLING_FAILED) {
      failure = connectFailureText(QString::fromUtf8(PQerrorMessage(conn)));
      return;
    }
    raw->m_backendPID = PQbackendPID(conn);
    raw->m_serverVersion = PQserverVersion(conn);
    raw->m_cancel = std::shared_ptr<pg_cancel>(PQgetCancel(conn), [](pg_cancel* c) {
      if (c) PQfreeCancel(c);
    });
  });
  rootFile.reset();
  if (failure) {
    qCInfo(postgresLog(), "Connect to %s:%lld failed: %s", host.constData(),
           static_cast<long long>(config.port), qUtf8Printable(*failure));
    throw DBError::connection(*failure);
  }
  co_return connection;
}

pg_result* PGConnection::waitResult() {
  if (!m_conn || m_closing) throw Interrupted{};
  while (PQisBusy(m_conn)) {
    waitFor(PQsocket(m_conn), POLLIN, m_wakeFD, {}, false);
    if (!PQconsumeInput(m_conn)) throw DBError::connection(errorText());
  }
  return PQgetResult(m_conn);
}

int PGConnection::waitCopyData(char** data) {
  if (!m_conn || m_closing) throw Interrupted{};
  for (;;) {
    const int length = PQgetCopyData(m_conn, data, /*async=*/1);
    if (length == -2) throw DBError::connection(errorText());
    if (length != 0) return length;
    waitFor(PQsocket(m_conn), POLLIN, m_wakeFD, {}, false);
    if (!PQconsumeInput(m_conn)) throw DBError::connection(errorText());
  }
}

void PGConnection::drain() {
  while (PGresult* result = waitResult()) {
    // While a copy is out, libpq answers with the same result until the copy's data is read.
    const bool copying = PQresultStatus(result) == PGRES_COPY_OUT;
    PQclear(result);
    if (!copying) continue;
    char* data = nullptr;
    while (waitCopyData(&data) >= 0) PQfreemem(data);
  }
}

void PGConnection::cancelAndDrain() {
  if (m_cancel) {
    char message[256];
    PQcancel(m_cancel.get(), message, sizeof message);
  }
  clearInterrupt();
  drain();
}

WendriftKit::Task<void> PGConnection::close() {
  m_closing = true;
  interrupt();
  try {
    co_await m_executor->run([this] { finishOnExecutor(); }, WendriftKit::RunPolicy::runRegardless);
  } catch (const WendriftKit::CancellationError&) {
    // The executor has closed: the connection went with it.
  }
}

}  // namespace Wendrift
