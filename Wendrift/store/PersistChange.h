#pragma once
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

#include "records/ActivityEvent.h"

namespace Wendrift {

// One write-behind change of the model. A change names what changed, never the new value: the
// value is read when the change is persisted (ChangePersisting::persistChange). Plain, copyable.
namespace Persist {
struct Tabs { QString profile; };
struct Tab { QString tabID; };
struct ActiveTab { QString profile; };
struct InsertEvent { ActivityEvent event; };
struct DeleteEvents { QStringList sessionIDs; };
struct ChatChange { QString id; };
struct ActiveChat { QString tab; };
struct DeleteChat { QString id; };
struct Message { QString chatID; QString id; };
struct DeleteMessage { QString id; };
struct ClearMessages { QString chatID; };
struct Schema { QString name; };
struct DeleteSchema { QString name; };
struct ResultsDiskOverride { QString tabID; };
struct ParamAutoRun { QString tab; };
struct TabViewState { QString tab; };
struct WindowLayout { std::optional<QString> layout; };
struct NotebookCells { QString tab; };
struct InsertCell { QString tab; QString id; };
struct DeleteCell { QString tab; QString id; };
struct ReorderCells { QString tab; };
struct CellStructure { QString tab; };
struct UpdateCell { QString tab; QString id; };
struct DeleteNotebookCells { QString tab; };
struct Permissions { QString name; };
struct Version { QString tab; QString id; };
struct DeleteVersion { QString id; };
struct BaseVersion { QString tab; };
struct RunOptions { QString tab; };
struct InsertParameter { QString tab; QString id; };
struct UpdateParameter { QString tab; QString id; };
struct DeleteParameter { QString tab; QString id; };
struct ReorderParameters { QString tab; };
struct Parameters { QString tab; };
struct Profiles {};
struct ActiveProfile {};
struct AppDefault {};
struct Connections {};
struct AppMeta {};
}  // namespace Persist

// The 39 cases, in their fixed order.
using PersistChangeValue = std::variant<
    Persist::Tabs, Persist::Tab, Persist::ActiveTab, Persist::InsertEvent, Persist::DeleteEvents,
    Persist::ChatChange, Persist::ActiveChat, Persist::DeleteChat, Persist::Message, Persist::DeleteMessage,
    Persist::ClearMessages, Persist::Schema, Persist::DeleteSchema, Persist::ResultsDiskOverride,
    Persist::ParamAutoRun, Persist::TabViewState, Persist::WindowLayout, Persist::NotebookCells,
    Persist::InsertCell, Persist::DeleteCell, Persist::ReorderCells, Persist::CellStructure, Persist::UpdateCell,
    Persist::DeleteNotebookCells, Persist::Permissions, Persist::Version, Persist::DeleteVersion,
    Persist::BaseVersion, Persist::RunOptions, Persist::InsertParameter, Persist::UpdateParameter,
    Persist::DeleteParameter, Persist::ReorderParameters, Persist::Parameters, Persist::Profiles,
    Persist::ActiveProfile, Persist::AppDefault, Persist::Connections, Persist::AppMeta>;

static_assert(std::variant_size_v<PersistChangeValue> == 39);

struct PersistChange : PersistChangeValue {
  using PersistChangeValue::PersistChangeValue;
};

// Where a service hands its write-behind changes. The model's persistence implements it: it reads
// the changed values from their owners when it writes. Main thread only.
class ChangePersisting {
 public:
  virtual ~ChangePersisting() = default;
  // Queues the writes of one change; nothing without a store. Never throws.
  virtual void persistChange(const PersistChange& change) = 0;
};

}  // namespace Wendrift
