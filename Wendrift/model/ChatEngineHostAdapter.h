#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace WendriftAI {
class ChatEngineHost;
}

namespace Wendrift {

class AppModel;

// The model's side of the chat engine (model/AppModel+ChatHost.cpp): an adapter that answers the
// engine's host interface from the model and its services. The engine keeps the adapter; the
// adapter refers to the model without owning it.
std::unique_ptr<WendriftAI::ChatEngineHost> makeChatEngineHost(AppModel& model);

// The text for the assistant about the tab's database (its engine, version and extensions), from
// the schema cache; none when the tab has no connection or nothing is cached for it.
std::optional<QString> databaseContext(const AppModel& model, const QString& tabID);

}  // namespace Wendrift
