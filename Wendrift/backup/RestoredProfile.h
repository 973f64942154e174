#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include <WendriftAI/Chat.h>
#include <WendriftAI/ChatMessage.h>

#include "backup/BackupFile.h"
#include "records/Document.h"
#include "records/DocumentParameter.h"
#include "records/DocumentVersion.h"
#include "records/Profile.h"
#include "records/SessionTab.h"

namespace Wendrift {

// One document tab of a backup as the restore adds it: every record under a new identifier, the
// references between them rewired (a chat's tab, a message's chat, the base version).
struct RestoredTab {
  SessionTab tab;
  Document document;
  QString setupSQL;
  QList<DocumentVersion> versions;
  std::optional<QString> baseVersionID;
  QList<DocumentParameter> parameters;
  // In file order; empty without chats.
  QList<WendriftAI::Chat> chats;
  QHash<QString, QList<WendriftAI::ChatMessage>> messagesByChat;
};

struct RestoredProfile {
  Profile profile;
  // The document tabs in file order; tabs of other kinds are left out.
  QList<RestoredTab> tabs;
};

// Maps one profile of a backup file to new records and checks them before anything is added: a
// backup is outside input, and the store would otherwise cut or refuse what does not fit after
// the model already holds it. Refused (BackupError refused, the sentence naming profile, document
// and field): a text over its store column's limit, U+0000 in cell or setup SQL (libpq stops at
// it, so the SQL run would not be the SQL shown), a negative ordinal, version number or count, a
// parameter configuration out of its ranges, a date that is not within 1970…9999. Mapping as the
// format says: unknown cell kinds give SQL cells, unknown display modes visible ones, unknown
// parameter types text, unknown roles assistant, unknown message kinds text; a cell ordinal seen
// before in the document is renumbered past the largest one, in file order (result tables are
// named by ordinal). No text of the file becomes a path, a connection or a secret: a tab's
// connection stays the text it names. Pure apart from new identifiers; any thread.
RestoredProfile restoredProfile(const BackupProfile& profile, bool includeChats);
// The same in steps, for a restore that reports progress per tab: the profile without its tabs,
// then each document tab of it (a tab of another kind gives none).
Profile restoredProfileRecord(const BackupProfile& profile);
std::optional<RestoredTab> restoredTab(const BackupProfile& profile, const BackupTab& tab, bool includeChats);

// The document tabs of a backup profile: tab records whose kind is exactly "query" or "notebook".
int restorableTabCount(const BackupProfile& profile);

}  // namespace Wendrift
