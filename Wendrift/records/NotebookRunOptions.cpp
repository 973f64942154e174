#include "records/NotebookRunOptions.h"

#include <nlohmann/json.hpp>

namespace Wendrift {

QString NotebookRunOptions::jsonString() const {
  nlohmann::ordered_json object;
  object["stopOnError"] = stopOnError;
  if (selected) {
    auto list = nlohmann::ordered_json::array();
    for (const QString& item : *selected) list.push_back(item.toStdString());
    object["selected"] = std::move(list);
  }
  object["runNeededOnly"] = runNeededOnly;
  return QString::fromStdString(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<NotebookRunOptions> NotebookRunOptions::fromJSON(const QString& text) {
  const auto root = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!root.is_object()) return std::nullopt;
  const auto stop = root.find("stopOnError");
  const auto needed = root.find("runNeededOnly");
  if (stop == root.end() || !stop->is_boolean() || needed == root.end() || !needed->is_boolean()) return std::nullopt;
  NotebookRunOptions options;
  options.stopOnError = stop->get<bool>();
  options.runNeededOnly = needed->get<bool>();
  if (const auto selected = root.find("selected"); selected != root.end() && !selected->is_null()) {
    if (!selected->is_array()) return std::nullopt;
    QStringList items;
    for (const auto& item : *selected) {
      if (!item.is_string()) return std::nullopt;
      items.append(QString::fromStdString(item.get<std::string>()));
    }
    options.selected = std::move(items);
  }
  return options;
}

}  // namespace Wendrift
