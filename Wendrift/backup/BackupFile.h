#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

#include <WendriftKit/UserFacingError.h>

namespace Wendrift {

// The records of a backup file: one JSON object (format version 3) with chosen profiles, their
// document tabs, cells, setup SQL, versions, parameters and, when asked for, chats. Optional
// fields are written only when they have a value; a reader takes a missing key and null alike.
// Dates are seconds since 1970-01-01 UTC with their fraction; enumerations are their raw words,
// mapped by the restore and not here. Plain values; any thread.

struct BackupSystemAction {
  QString label;
  QString action;
  std::optional<QString> injectedText;
  bool operator==(const BackupSystemAction&) const = default;
};

struct BackupChatMessage {
  QString role;
  QString text;
  double createdAt = 0;
  QString kind;
  std::optional<QString> toolCallID;
  std::optional<QString> toolName;
  std::optional<QString> toolArgs;
  bool failed = false;
  std::optional<QString> reasoningDetails;
  std::optional<QList<BackupSystemAction>> systemActions;
  std::optional<QString> resolvedAction;
  std::optional<QString> onUserInput;
  bool operator==(const BackupChatMessage&) const = default;
};

struct BackupChat {
  QString title;
  QString icon;
  // Provider id, U+0001, model name.
  std::optional<QString> modelID;
  std::optional<QString> reasoning;
  double createdAt = 0;
  double updatedAt = 0;
  QList<BackupChatMessage> messages;
  bool operator==(const BackupChat&) const = default;
};

// A parameter of a document or of a version snapshot (the latter never has an id).
struct BackupParameter {
  QString name;
  QString type;
  // A JSON array of strings, as text.
  QString defaultJSON;
  // A parameter configuration object, as text.
  QString configJSON;
  std::optional<QString> id;
  bool operator==(const BackupParameter&) const = default;
};

struct BackupVersionCell {
  QString kind;
  QString source;
  std::int64_t ordinal = 0;
  bool operator==(const BackupVersionCell&) const = default;
};

struct BackupVersion {
  std::int64_t number = 0;
  QString message;
  double createdAt = 0;
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  QList<BackupVersionCell> cells;
  std::optional<QList<BackupParameter>> parameters;
  std::optional<QString> id;
  bool operator==(const BackupVersion&) const = default;
};

struct BackupCell {
  QString kind;
  QString source;
  std::int64_t ordinal = 0;
  QString displayMode;
  std::optional<QString> id;
  bool operator==(const BackupCell&) const = default;
};

struct BackupTab {
  QString kind;
  QString title;
  std::optional<QString> connectionName;
  bool assistantOpen = false;
  QString setupSQL;
  QList<BackupCell> cells;
  std::optional<QList<BackupVersion>> versions;
  std::optional<std::int64_t> baseVersionNumber;
  std::optional<QList<BackupParameter>> parameters;
  std::optional<QList<BackupChat>> chats;
  std::optional<QString> id;
  std::optional<QString> connectionID;
  std::optional<QString> baseVersionID;
  bool operator==(const BackupTab&) const = default;
};

struct BackupProfile {
  QString name;
  // 0xRRGGBB; the reader takes any unsigned 32-bit value.
  std::uint32_t accentHex = 0;
  std::optional<QString> defaultConnection;
  QList<BackupTab> tabs;
  std::optional<QString> id;
  bool operator==(const BackupProfile&) const = default;
};

struct BackupFile {
  static constexpr std::int64_t kFormatVersion = 3;
  // The largest file a reader takes, and the deepest nesting of arrays and objects.
  static constexpr qint64 kMaxFileBytes = qint64(1) << 30;
  static constexpr int kMaxNesting = 64;

  std::int64_t formatVersion = kFormatVersion;
  QList<BackupProfile> profiles;
  bool operator==(const BackupFile&) const = default;
};

// The refusals of a backup file, each with the sentence shown to the user.
class BackupError final : public WendriftKit::UserFacingError {
 public:
  enum class Kind {
    // The file's "formatVersion" is above 3.
    newerFormat,
    // Not a backup file: not JSON, the wrong shape, or a value of the wrong type.
    unreadable,
    // A backup file whose content the restore refuses (a text too long, a date out of range…).
    refused,
    // The file cannot be read from disk, or is not a regular file, or is too large.
    fileUnreadable,
    // The export could not read a document's content.
    exportFailed,
    // The restore's store write failed; nothing was added.
    writeFailed,
  };
  BackupError(Kind kind, const QString& sentence) : UserFacingError(sentence), m_kind(kind) {}
  static BackupError newerFormat(std::int64_t version);
  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};

// What the reader takes at most. The defaults are the library's: a document or version of at most
// as many cells as a notebook holds; a complete text of at most twice the longest field (a chat
// message's 5,000,000 characters), so that the restore, which checks each field, names a text past
// its own limit; a text still open ended once it has taken more bytes than the longest field with
// every character escaped (six bytes each).
struct BackupReadLimits {
  std::size_t cells = 1000;
  qsizetype textUnits = 10000000;
  std::int64_t openTextBytes = 30000016;
};

// Decodes the bytes of a backup file. "formatVersion" above 3 fails with newerFormat even when the
// rest would not decode. Every required key must be present with a value of its type (null counts
// as missing), integers must be integral and in range (accentHex 0…4294967295); bytes that are not
// JSON, a number beyond a double's range among them, fail as unreadable. The limits of what the
// library can hold are applied while the bytes are read, so a file past them is refused as soon
// as the reader meets the first excess: nesting deeper than kMaxNesting (unreadable), a document
// or version of more cells than a notebook holds or a text longer than any field takes (refused).
// Each tab's part of the parsed tree is dropped once its record is made. Throws BackupError;
// changes nothing.
BackupFile decodeBackupFile(const QByteArray& bytes, const BackupReadLimits& limits = {});

// The file's bytes: UTF-8 JSON, every object's keys sorted, indented by two spaces, no key for an
// unset optional. Never fails for texts that came from QString.
QByteArray encodeBackupFile(const BackupFile& file);

// Decodes a backup file as decodeBackupFile does, reading it a chunk at a time, so a file the
// limits refuse is refused without being held in memory. Refused unread (BackupError
// fileUnreadable): a path that is not a regular file (a folder, a FIFO, a device), or a file over
// kMaxFileBytes; a read failure fails the same way. Blocking: call it on the pool.
BackupFile readBackupFile(const QString& path, const BackupReadLimits& limits = {});

// Reads a whole backup file for the import. Refused unread (BackupError fileUnreadable): a path
// that is not a regular file (a folder, a FIFO, a device), or a file over kMaxFileBytes. Blocking:
// call it on the pool, never on the main thread.
QByteArray readBackupFileBytes(const QString& path);

}  // namespace Wendrift
