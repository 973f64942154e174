#include "connections/ConnectionModal.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <WendriftAI/ErrorText.h>
#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/TextUtilities.h>
#include <WendriftKit/CancellationParts.h>

#include <WendriftKit/ParseTrimmedInt.h>
#include "ui/ValidationRule.h"

namespace Wendrift {

namespace {

const QString kTooLarge = QStringLiteral("Certificate is too large (max 64 KB).");
const QString kNotPEM = QStringLiteral("That doesn’t look like a PEM certificate.");
const QString kNotText = QStringLiteral("Couldn’t read that file as text.");

// The port's range rule: an untrimmed ASCII decimal with an optional sign outside 1…65535 fails;
// a text that does not parse passes (the numeric rule speaks for it).
bool portInRangeOrUnparsed(const QString& text) {
  if (text.isEmpty()) return true;
  qsizetype i = 0;
  if (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-')) i = 1;
  if (i == text.size()) return true;
  for (qsizetype k = i; k < text.size(); ++k) {
    if (text.at(k) < QLatin1Char('0') || text.at(k) > QLatin1Char('9')) return true;
  }
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok) return true;  // overflows 64 bits: does not parse
  return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<QString> normalizedPort(const QString& text) { return WendriftKit::parseTrimmedInt(text); }

ConnectionModal ConnectionModal::make(const std::optional<Connection>& existing, const QString& cachedPassword,
                                      const QString& cachedRootCA) {
  ConnectionModal modal;
  modal.existing = existing;
  if (existing) {
    modal.name = existing->name;
    modal.host = existing->host;
    modal.port = existing->port;
    modal.database = existing->database;
    modal.user = existing->user;
    modal.password = cachedPassword;
    modal.sslMode = existing->sslMode;
    modal.rootCA = cachedRootCA;
    modal.setupSQL = existing->setupSQL;
    modal.maxConnections = existing->maxConnections;
  }
  modal.sessionDefaults = SessionDefaults::fromSetupSQL(modal.setupSQL);
  modal.advancedOpen = !modal.setupSQL.trimmed().isEmpty();
  return modal;
}

void ConnectionModal::changed() {
  if (onChange) onChange();
}

// ---- Form and fields ----

QString ConnectionModal::title() const {
  return existing ? QStringLiteral("Edit connection") : QStringLiteral("New connection");
}

QString ConnectionModal::subtitle() const {
  const QString trimmedHost = WendriftKit::trimmedHorizontalWhiteSpace(host);
  if (trimmedHost.isEmpty()) return QStringLiteral("PostgreSQL");
  return QStringLiteral("PostgreSQL · ") + trimmedHost;
}

void ConnectionModal::resetTest() {
  if (std::holds_alternative<TestState::Ok>(test.value) || std::holds_alternative<TestState::Failed>(test.value)) {
    test.value = TestState::Idle{};
  } else if (std::holds_alternative<TestState::Testing>(test.value)) {
    editedDuringTest = true;
  }
}

void ConnectionModal::markTouched(const QString& key) { touched.insert(key); }

std::optional<QString> ConnectionModal::fieldRuleMessage(const QString& key, const QString& text) {
  const auto notBlank = [](const QString& message) { return ValidationRule{&ValidationRule::notBlank, message}; };
  QList<ValidationRule> rules;
  if (key == QLatin1String("name")) {
    rules = {notBlank(QStringLiteral("Enter a name for this connection"))};
  } else if (key == QLatin1String("host")) {
    rules = {notBlank(QStringLiteral("Host is required"))};
  } else if (key == QLatin1String("port")) {
    rules = {notBlank(QStringLiteral("Port is required")),
             ValidationRule{&ValidationRule::numeric, QStringLiteral("Port must be a number")},
             ValidationRule{&portInRangeOrUnparsed, QStringLiteral("Port must be between 1 and 65535")}};
  } else if (key == QLatin1String("database")) {
    rules = {notBlank(QStringLiteral("Database is required"))};
  } else if (key == QLatin1String("user")) {
    rules = {notBlank(QStringLiteral("User is required"))};
  }
  return firstValidationMessage(text, rules);
}

std::optional<QString> ConnectionModal::fieldError(const QString& key) const {
  if (!touched.contains(key)) return std::nullopt;
  const QString* text = key == QLatin1String("name")       ? &name
                        : key == QLatin1String("host")     ? &host
                        : key == QLatin1String("port")     ? &port
                        : key == QLatin1String("database") ? &database
                        : key == QLatin1String("user")     ? &user
                                                           : nullptr;
  if (!text) return std::nullopt;
  return fieldRuleMessage(key, *text);
}

QString ConnectionModal::connectionURI() const {
  const auto encode = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
  QString uri = QStringLiteral("postgresql://");
  const QString trimmedUser = WendriftKit::trimmedHorizontalWhiteSpace(user);
  if (!trimmedUser.isEmpty()) uri += encode(trimmedUser) + QLatin1Char('@');
  if (WendriftKit::trimmedHorizontalWhiteSpace(host).isEmpty()) {
    uri += QStringLiteral("host");
  } else {
    const QString core = WendriftKit::trimmedHorizontalWhiteSpace(host);
    if (core.startsWith(QLatin1Char('/'))) {
      // A socket directory: encoded whole, so its slashes do not end the authority.
      uri += encode(host);
    } else if (core.contains(QLatin1Char(':')) && !core.startsWith(QLatin1Char('['))) {
      uri += QLatin1Char('[') + host + QLatin1Char(']');
    } else {
      uri += host;
    }
  }
  uri += QLatin1Char(':');
  uri += WendriftKit::trimmedHorizontalWhiteSpace(port).isEmpty() ? QStringLiteral("5432") : port;
  uri += QLatin1Char('/');
  uri += encode(WendriftKit::trimmedHorizontalWhiteSpace(database));
  if (sslMode != SSLMode::disable) {
    uri += QStringLiteral("?sslmode=");
    uri += sslMode == SSLMode::require    ? QStringLiteral("require")
           : sslMode == SSLMode::verifyCA ? QStringLiteral("verify-ca")
                                          : QStringLiteral("verify-full");
  }
  return uri;
}

WendriftKit::Task<void> ConnectionModal::copyResetBody(ConnectionModal* self, WendriftKit::Clock* clock) {
  co_await WendriftKit::sleep(*clock, std::chrono::milliseconds(1400));
  // The value owns this task: a cancellation (the editor went) ends it at the sleep above.
  self->didCopyURI = false;
  self->changed();
}

void ConnectionModal::markCopied() {
  didCopyURI = true;
  // Earlier resets stay scheduled; finished ones are dropped.
  copyResets.erase(std::remove_if(copyResets.begin(), copyResets.end(),
                                  [](const WendriftKit::ScopedTask& task) { return !task.isRunning(); }),
                   copyResets.end());
  copyResets.emplace_back(copyResetBody(this, clock));
}

// ---- TLS, certificate, pool ----

QString ConnectionModal::sslModeLabel(SSLMode mode) {
  switch (mode) {
    case SSLMode::disable: return QStringLiteral("Disable");
    case SSLMode::require: return QStringLiteral("Require");
    case SSLMode::verifyCA: return QStringLiteral("Verify CA");
    case SSLMode::verifyFull: return QStringLiteral("Verify Full");
  }
  return {};
}

QString ConnectionModal::sslModeExplanation(SSLMode mode) {
  switch (mode) {
    case SSLMode::disable: return QStringLiteral("Never use encryption (plaintext).");
    case SSLMode::require: return QStringLiteral("Encrypt, but don't verify the server's certificate.");
    case SSLMode::verifyCA: return QStringLiteral("Encrypt and verify the certificate is signed by a trusted CA.");
    case SSLMode::verifyFull: return QStringLiteral("Encrypt and verify the certificate AND that its host matches.");
  }
  return {};
}

void ConnectionModal::setSSLMode(SSLMode mode) {
  sslMode = mode;
  resetTest();
}

std::optional<QString> ConnectionModal::rootCAValidationMessage(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  if (text.toUtf8().size() > kMaxCertificateBytes) return kTooLarge;
  if (text.contains(QStringLiteral("-----BEGIN CERTIFICATE-----"))) return std::nullopt;
  return kNotPEM;
}

void ConnectionModal::setRootCAText(const QString& text) {
  if (text.toUtf8().size() > kMaxCertificateBytes) {
    rootCAError = kTooLarge;
    return;
  }
  rootCA = text;
  rootCAError = rootCAValidationMessage(text);
  resetTest();
}

void ConnectionModal::clearRootCA() {
  rootCA.clear();
  rootCAError.reset();
  resetTest();
}

ConnectionModal::CertificateFile ConnectionModal::readCertificateFile(const QString& path) {
  // Non-blocking, so a FIFO without a writer cannot hang the open; only a regular file is read,
  // and never more than one byte past the limit.
  const QByteArray encoded = QFile::encodeName(path);
  const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, kNotText};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {std::nullopt, kNotText};
  }
  if (info.st_size > kMaxCertificateBytes) {
    ::close(fd);
    return {std::nullopt, kTooLarge};
  }
  QByteArray bytes;
  bytes.resize(kMaxCertificateBytes + 1);
  qsizetype filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return {std::nullopt, kNotText};
    }
    if (n == 0) break;
    filled += n;
  }
  ::close(fd);
  bytes.truncate(filled);
  if (bytes.size() > kMaxCertificateBytes) return {std::nullopt, kTooLarge};
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return {std::nullopt, kNotText};
  return {std::move(text), std::nullopt};
}

void ConnectionModal::applyCertificateFile(const CertificateFile& file) {
  if (file.error) {
    rootCAError = file.error;
    return;
  }
  if (!file.text) return;
  if (std::optional<QString> message = rootCAValidationMessage(*file.text)) {
    rootCAError = message;
    return;
  }
  rootCA = *file.text;
  rootCAError.reset();
  resetTest();
}

void ConnectionModal::decreasePool() {
  if (!canDecreasePool()) return;
  --maxConnections;
  resetTest();
}

void ConnectionModal::increasePool() {
  if (!canIncreasePool()) return;
  ++maxConnections;
  resetTest();
}

// ---- Session defaults and setup SQL ----

QString ConnectionModal::sessionDefault(SessionField field) const {
  switch (field) {
    case SessionField::statementTimeout: return sessionDefaults.statementTimeout;
    case SessionField::role: return sessionDefaults.role;
    case SessionField::searchPath: return sessionDefaults.searchPath;
    case SessionField::applicationName: return sessionDefaults.applicationName;
  }
  return {};
}

void ConnectionModal::setSessionDefault(SessionField field, const QString& text) {
  const QString value = text.left(256);
  switch (field) {
    case SessionField::statementTimeout: sessionDefaults.statementTimeout = value; break;
    case SessionField::role: sessionDefaults.role = value; break;
    case SessionField::searchPath: sessionDefaults.searchPath = value; break;
    case SessionField::applicationName: sessionDefaults.applicationName = value; break;
  }
  const QString rendered = sessionDefaults.render(setupSQL);
  if (rendered != setupSQL) applyEditedSetupSQL(rendered);
}

void ConnectionModal::applyEditedSetupSQL(const QString& text) {
  if (text == setupSQL) return;
  setupSQL = text;
  resetTest();
  const SessionDefaults parsed = SessionDefaults::fromSetupSQL(setupSQL);
  if (parsed != sessionDefaults) sessionDefaults = parsed;
}

// ---- Test and save ----

bool ConnectionModal::canSave() const {
  if (saving) return false;
  if (WendriftKit::trimmedHorizontalWhiteSpace(name).isEmpty()) return false;
  if (!std::holds_alternative<TestState::Ok>(test.value)) return false;
  return normalizedPort(port).has_value();
}

QString ConnectionModal::saveDisabledReason() const {
  if (WendriftKit::trimmedHorizontalWhiteSpace(name).isEmpty()) return QStringLiteral("Enter a connection name first.");
  if (!normalizedPort(port)) return QStringLiteral("Enter a valid port (1–65535) first.");
  if (!std::holds_alternative<TestState::Ok>(test.value)) return QStringLiteral("Run a successful test connection first.");
  if (saving) return QStringLiteral("Saving…");
  return {};
}

bool ConnectionModal::canTest() const {
  return !std::holds_alternative<TestState::Testing>(test.value) && !WendriftKit::trimmedHorizontalWhiteSpace(name).isEmpty();
}

void ConnectionModal::testConnection() {
  for (const char* key : {"name", "host", "port", "database", "user"}) touched.insert(QString::fromLatin1(key));
  runTest();
}

ConnectionConfig ConnectionModal::formConfig() const {
  ConnectionConfig config;
  config.kind = DBKind::pg;
  config.host = host;
  config.port = normalizedPort(port).value_or(QStringLiteral("5432")).toLongLong();
  config.database = database;
  config.user = user;
  config.password = password;
  config.sslMode = sslMode;
  if (verifiesServer(sslMode)) config.rootCA = rootCA;
  config.expectsRootCA = false;
  config.setupSQL = setupSQL;
  config.maxConnections = 4;
  return config;
}

WendriftKit::Task<void> ConnectionModal::testTaskBody(ConnectionModal* self, ConnectionConfig config,
                                                      std::function<WendriftKit::Task<void>(ConnectionConfig)> onTest,
                                                      WendriftKit::Clock* clock) {
  const auto start = clock->now();
  std::exception_ptr failure;
  try {
    if (!onTest) throw std::runtime_error("No connection test is available.");
    co_await onTest(std::move(config));
  } catch (...) {
    failure = std::current_exception();
  }
  // A replaced test or a closed editor: the value may be gone, touch nothing.
  if (WendriftKit::isCancelled()) co_return;
  if (self->editedDuringTest) {
    self->test.value = TestState::Idle{};
  } else if (failure) {
    self->test.value = TestState::Failed{WendriftAI::userMessage(failure)};
  } else {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
    self->test.value = TestState::Ok{int(elapsed.count())};
  }
  self->editedDuringTest = false;
  self->changed();
}

void ConnectionModal::runTest() {
  if (WendriftKit::trimmedHorizontalWhiteSpace(name).isEmpty() || !normalizedPort(port)) return;
  test.value = TestState::Testing{};
  editedDuringTest = false;
  ConnectionConfig config = formConfig();
  testTask.cancel();
  testTask.replace(testTaskBody(this, std::move(config), onTest, clock));
}

void ConnectionModal::save() {
  if (!canSave()) return;
  if (verifiesServer(sslMode)) {
    if (std::optional<QString> message = rootCAValidationMessage(rootCA)) {
      rootCAError = message;
      saveError = message;
      return;
    }
  }
  const QString rootCAToSave = verifiesServer(sslMode) ? rootCA : QString();
  Connection connection;
  connection.id = existing ? existing->id : WendriftAI::uuidV7String();
  connection.name = WendriftKit::trimmedHorizontalWhiteSpace(name);
  connection.kind = DBKind::pg;
  connection.host = host;
  connection.database = database;
  connection.user = user;
  connection.port = normalizedPort(port).value_or(port);
  connection.sslMode = sslMode;
  connection.hasRootCA = !rootCAToSave.isEmpty();
  connection.setupSQL = setupSQL;
  connection.maxConnections = maxConnections;
  saveError.reset();
  if (!onSave) return;
  saving = true;
  saveTask.replace(saveTaskBody(this, onSave(std::move(connection), password, rootCAToSave)));
}

WendriftKit::Task<void> ConnectionModal::saveTaskBody(ConnectionModal* self,
                                                      WendriftKit::Task<std::optional<QString>> saving) {
  std::optional<QString> error;
  try {
    error = co_await saving;
  } catch (...) {
    error = WendriftAI::userMessage(std::current_exception());
  }
  // A closed editor (a successful save closes it): the value may be gone, touch nothing.
  if (WendriftKit::isCancelled()) co_return;
  self->saving = false;
  self->saveError = error;
  self->changed();
}

}  // namespace Wendrift
