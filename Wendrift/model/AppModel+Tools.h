#pragma once

#include <memory>

namespace Wendrift {

class AppModel;
class AssistantToolHost;

// The application's side of the assistant's tools (model/AppModel+Tools.cpp): the tabs, the
// permissions, the checklist, the documents and the tool services, answered from the model. It
// refers to the model without owning it.
std::unique_ptr<AssistantToolHost> makeAssistantToolHost(AppModel& model);

}  // namespace Wendrift
