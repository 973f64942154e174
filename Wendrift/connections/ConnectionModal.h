#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Task.h>

#include "records/Connection.h"
#include "records/ConnectionConfig.h"
#include "database/SessionDefaults.h"

namespace Wendrift {

// The connection editor's value: what its presenter hands it, the form state it keeps and every
// rule of the form (field errors, the URI, the certificate input, the session-default block, the
// test and the save). ConnectionModalView draws it and calls these members; they hold no widget.
//
// A running test and the copy confirmation's reset point at the value: keep it in one place (the
// view owns it) once a test or a copy has started. `onChange` hears of the changes that come later
// (a test landing, the confirmation going).
//
// Threads: main thread only.
struct ConnectionModal {
  struct TestState {
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Testing { bool operator==(const Testing&) const = default; };
    struct Ok { int milliseconds = 0; bool operator==(const Ok&) const = default; };
    struct Failed { QString message; bool operator==(const Failed&) const = default; };
    std::variant<Idle, Testing, Ok, Failed> value;
    bool operator==(const TestState&) const = default;
  };

  // What a chosen certificate file gave: its text, or the message to show instead.
  struct CertificateFile {
    std::optional<QString> text;
    std::optional<QString> error;
  };

  std::optional<Connection> existing;
  // Saves the connection with its secrets; the task's value is the message to show, none when
  // saved. It may take long (a keyring asking to be unlocked): the editor stays usable meanwhile.
  std::function<WendriftKit::Task<std::optional<QString>>(Connection, QString password, QString rootCA)> onSave;
  std::function<void()> onClose;
  std::function<WendriftKit::Task<void>(ConnectionConfig)> onTest;
  // Times the test and the copy confirmation; the system clock unless injected.
  WendriftKit::Clock* clock = &WendriftKit::Clock::system();
  std::function<void()> onChange;

  QString name;
  QString host;
  QString port = QStringLiteral("5432");
  QString database;
  QString user;
  QString password;
  SSLMode sslMode = SSLMode::require;
  QString rootCA;
  std::optional<QString> rootCAError;
  QString setupSQL;
  SessionDefaults sessionDefaults;
  std::int64_t maxConnections = 4;
  TestState test;
  WendriftKit::ScopedTask testTask;
  bool showPassword = false;
  bool advancedOpen = false;
  bool didCopyURI = false;
  std::optional<QString> saveError;
  QSet<QString> touched;
  bool passwordFocused = false;
  // Set by an edit while a test runs: that run tested settings the form no longer holds, so it
  // lands as idle rather than enabling the save.
  bool editedDuringTest = false;
  std::vector<WendriftKit::ScopedTask> copyResets;
  // A save in progress: the button waits for its answer.
  bool saving = false;
  WendriftKit::ScopedTask saveTask;

  static constexpr int kMaxPoolSize = 20;
  static constexpr qsizetype kMaxCertificateBytes = 65536;

  // The editor of a new connection (existing none) or of a saved one with its cached secrets.
  static ConnectionModal make(const std::optional<Connection>& existing, const QString& cachedPassword,
                              const QString& cachedRootCA);

  // ---- Form and fields ----
  QString title() const;
  QString subtitle() const;
  // A finished test goes back to idle; an edit during a test makes that test land as idle.
  void resetTest();
  void markTouched(const QString& key);
  // The message under the field with that key ("name", "host", "port", "database", "user"); none
  // until the field was left once.
  std::optional<QString> fieldError(const QString& key) const;
  // The same rules regardless of `touched`.
  static std::optional<QString> fieldRuleMessage(const QString& key, const QString& text);
  // postgresql://user@host:port/database?sslmode=…, without the password. User, database and a
  // socket-path host are percent-encoded and an IPv6 host is bracketed, so the URI names the
  // values the form holds.
  QString connectionURI() const;
  // Sets didCopyURI and resets it 1.4 s later (each copy schedules its own reset).
  void markCopied();

  // ---- TLS, certificate, pool ----
  static QString sslModeLabel(SSLMode mode);
  static QString sslModeExplanation(SSLMode mode);
  void setSSLMode(SSLMode mode);
  static std::optional<QString> rootCAValidationMessage(const QString& text);
  // The certificate editor's write: accepted up to 64 KB (flagged when it lacks the marker).
  void setRootCAText(const QString& text);
  void clearRootCA();
  // Reads a chosen certificate file: at most 65,537 bytes of a regular file, as UTF-8 text.
  static CertificateFile readCertificateFile(const QString& path);
  void applyCertificateFile(const CertificateFile& file);
  bool canDecreasePool() const { return maxConnections > 1; }
  bool canIncreasePool() const { return maxConnections < kMaxPoolSize; }
  void decreasePool();
  void increasePool();

  // ---- Session defaults and setup SQL ----
  enum class SessionField { statementTimeout, role, searchPath, applicationName };
  QString sessionDefault(SessionField field) const;
  void setSessionDefault(SessionField field, const QString& text);
  void applyEditedSetupSQL(const QString& text);

  // ---- Test and save ----
  // A non-blank name, a passed test and a port from 1 to 65535.
  bool canSave() const;
  QString saveDisabledReason() const;
  bool canTest() const;
  void testConnection();
  void runTest();
  ConnectionConfig formConfig() const;
  void save();

 private:
  static WendriftKit::Task<void> testTaskBody(ConnectionModal* self, ConnectionConfig config,
                                              std::function<WendriftKit::Task<void>(ConnectionConfig)> onTest,
                                              WendriftKit::Clock* clock);
  static WendriftKit::Task<void> copyResetBody(ConnectionModal* self, WendriftKit::Clock* clock);
  static WendriftKit::Task<void> saveTaskBody(ConnectionModal* self, WendriftKit::Task<std::optional<QString>> saving);
  void changed();
};

// The canonical decimal text of a valid port (1…65535), none otherwise.
std::optional<QString> normalizedPort(const QString& text);

}  // namespace Wendrift
