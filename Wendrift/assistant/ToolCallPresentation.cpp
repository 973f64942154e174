#include "assistant/ToolCallPresentation.h"

#include <QHash>

#include <mutex>

namespace Wendrift {

namespace {

constexpr int kPresentationMemoLimit = 128;

struct PresentationMemo {
  std::mutex lock;
  QHash<QString, ToolCallPresentation> entries;
};

PresentationMemo& presentationMemo() {
  static PresentationMemo memo;
  return memo;
}

QString plainLabelText(const nlohmann::json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

std::optional<QString> argumentLabel(const nlohmann::json& object) {
  if (!object.is_object() || object.empty()) return std::nullopt;
  for (const char* key : {"cell", "table", "kind"})
    if (const auto found = object.find(key); found != object.end()) return plainLabelText(*found);
  return plainLabelText(object.begin().value());
}

bool hasArguments(const std::optional<QString>& argumentsJSON) {
  return argumentsJSON && !argumentsJSON->isEmpty() && *argumentsJSON != QLatin1String("{}");
}

ToolArgs presentedArgs(const std::optional<QString>& argumentsJSON) {
  return ToolArgs::parse(argumentsJSON.value_or(QStringLiteral("{}")));
}

std::optional<QString> presentedHint(const AssistantToolDef* tool, const std::optional<QString>& argumentsJSON) {
  if (!tool) return ToolCallPresentation::prettyArguments(argumentsJSON).argLabel;
  if (tool->headerHint) return tool->headerHint(presentedArgs(argumentsJSON));
  if (tool->inputPresentation.kind == ToolInputPresentation::Kind::arguments)
    return ToolCallPresentation::prettyArguments(argumentsJSON).argLabel;
  return std::nullopt;
}

}  // namespace

ToolCallPresentation ToolCallPresentation::make(const std::optional<QString>& argumentsJSON) {
  if (!argumentsJSON) return {std::nullopt, QString()};
  // Parsed with the tools' own depth limit, so the printing below never recurses past it.
  const std::optional<nlohmann::json> parsed = ToolArgs::parseJSON(*argumentsJSON);
  if (!parsed || !parsed->is_object()) return {std::nullopt, *argumentsJSON};
  // nlohmann's objects keep their keys sorted, so the dump is in key order.
  return {argumentLabel(*parsed), QString::fromStdString(parsed->dump(2))};
}

ToolCallPresentation ToolCallPresentation::prettyArguments(const std::optional<QString>& argumentsJSON) {
  if (!argumentsJSON) return make(std::nullopt);
  PresentationMemo& memo = presentationMemo();
  std::lock_guard guard(memo.lock);
  if (const auto found = memo.entries.constFind(*argumentsJSON); found != memo.entries.cend()) return *found;
  ToolCallPresentation made = make(argumentsJSON);
  if (memo.entries.size() > kPresentationMemoLimit) memo.entries.clear();
  memo.entries.insert(*argumentsJSON, made);
  return made;
}

int ToolCallPresentation::memoSizeForTesting() {
  PresentationMemo& memo = presentationMemo();
  std::lock_guard guard(memo.lock);
  return int(memo.entries.size());
}

ToolCallPresentation::Header ToolCallPresentation::display(const QString& toolName,
                                                           const std::optional<QString>& argumentsJSON,
                                                           const std::optional<QString>& output) {
  const AssistantToolDef* tool = AssistantToolDef::byName(toolName);
  Header header;
  header.displayName = tool ? tool->displayName : toolName;
  header.headerHint = presentedHint(tool, argumentsJSON);
  bool inputExpandable = false;
  if (!tool || tool->inputPresentation.kind == ToolInputPresentation::Kind::arguments)
    inputExpandable = hasArguments(argumentsJSON);
  else if (tool->inputPresentation.kind == ToolInputPresentation::Kind::custom)
    inputExpandable = tool->inputPresentation.custom(presentedArgs(argumentsJSON)).has_value();
  header.isExpandable = (output && !output->isEmpty()) || inputExpandable;
  return header;
}

ToolCallPresentation::Display ToolCallPresentation::detail(const QString& toolName,
                                                           const std::optional<QString>& argumentsJSON,
                                                           const std::optional<QString>& output) {
  const AssistantToolDef* tool = AssistantToolDef::byName(toolName);
  Display shown;
  shown.displayName = tool ? tool->displayName : toolName;
  shown.headerHint = presentedHint(tool, argumentsJSON);
  if (!tool || tool->inputPresentation.kind == ToolInputPresentation::Kind::arguments) {
    if (hasArguments(argumentsJSON))
      shown.input = ToolDetail{ToolDetail::Kind::text, prettyArguments(argumentsJSON).prettyArgs};
  } else if (tool->inputPresentation.kind == ToolInputPresentation::Kind::custom) {
    shown.input = tool->inputPresentation.custom(presentedArgs(argumentsJSON));
  }
  if (!tool || tool->outputPresentation.kind == ToolOutputPresentation::Kind::raw) {
    if (output && !output->isEmpty()) shown.output = ToolDetail{ToolDetail::Kind::text, *output};
  } else if (tool->outputPresentation.kind == ToolOutputPresentation::Kind::custom && output) {
    shown.output = tool->outputPresentation.custom(*output);
  }
  return shown;
}

bool ToolCallPresentation::looksLikeError(const std::optional<QString>& output) {
  if (!output) return false;
  for (const char* refusal : {"Permission denied:", "Denied by permissions:", "The user denied ", "Access to table "})
    if (output->startsWith(QLatin1String(refusal))) return false;
  // A line feed after a carriage return belongs to it and ends no line.
  qsizetype end = 0;
  while (end < output->size() && !((*output)[end] == u'\n' && (end == 0 || (*output)[end - 1] != u'\r'))) ++end;
  return output->left(end).contains(QLatin1String(" error: "));
}

}  // namespace Wendrift
