#include "WendriftAI/SystemAction.h"

#include <nlohmann/json.hpp>

namespace WendriftAI {

std::optional<QString> SystemAction::encodeList(const QList<SystemAction>& actions) {
  if (actions.isEmpty()) return std::nullopt;
  try {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const SystemAction& action : actions) {
      nlohmann::ordered_json object;
      object["label"] = action.label.toStdString();
      object["action"] = action.action.toStdString();
      if (action.injectedText) object["injectedText"] = action.injectedText->toStdString();
      array.push_back(std::move(object));
    }
    return QString::fromStdString(array.dump());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<QList<SystemAction>> SystemAction::decodeList(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  const nlohmann::json array = nlohmann::json::parse(text->toStdString(), nullptr, false);
  if (!array.is_array() || array.empty()) return std::nullopt;
  QList<SystemAction> actions;
  for (const nlohmann::json& object : array) {
    if (!object.is_object()) return std::nullopt;
    const auto label = object.find("label");
    const auto action = object.find("action");
    const auto injected = object.find("injectedText");
    if (label == object.end() || !label->is_string() || action == object.end() || !action->is_string()) {
      return std::nullopt;
    }
    SystemAction decoded{QString::fromStdString(label->get<std::string>()),
                         QString::fromStdString(action->get<std::string>()), std::nullopt};
    if (injected != object.end() && !injected->is_null()) {
      if (!injected->is_string()) return std::nullopt;
      decoded.injectedText = QString::fromStdString(injected->get<std::string>());
    }
    actions.append(std::move(decoded));
  }
  return actions;
}

}  // namespace WendriftAI
