#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "WendriftAI/AgentTypes.h"
#include "WendriftAI/ToolCall.h"

// What the three wire formats share: member access on parsed JSON, the incremental transcript
// encoding, the compact sorted body and the finish rules for streamed tool calls.
namespace WendriftAI::wire {

using nlohmann::json;

inline std::string utf8(const QString& text) { return text.toStdString(); }

inline const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

inline const std::string* stringMember(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

inline const json* objectMember(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

inline std::optional<std::int64_t> integerMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

inline bool isArrayOfObjects(const json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_object(); });
}

// The parsed reasoning details of an assistant entry, when they are an array of objects.
std::optional<json> reasoningItems(const std::optional<QString>& details);

// The transcript's encoded rows. With a cache only the entries past `consumed` are encoded (after
// a reset when the transcript has become shorter) and the cache's rows are returned; without one
// every entry is encoded into `scratch`. `encode(entry, rows)` appends one entry's objects.
template <class Encode>
const std::vector<json>& encodedTranscript(const QList<AgentMessage>& transcript, TranscriptEncodeCache* cache,
                                           std::vector<json>& scratch, Encode&& encode) {
  if (!cache) {
    for (const AgentMessage& entry : transcript) encode(entry, scratch);
    return scratch;
  }
  if (cache->consumed > transcript.size()) {
    cache->rows.clear();
    cache->consumed = 0;
  }
  for (qsizetype i = qsizetype(cache->consumed); i < transcript.size(); ++i) {
    ++cache->encodes;
    encode(transcript[i], cache->rows);
    ++cache->consumed;
  }
  return cache->rows;
}

// The encoded rows appended to `out`: a copy of the cache's, so that the request may change them.
template <class Encode>
void appendTranscript(std::vector<json>& out, const QList<AgentMessage>& transcript, TranscriptEncodeCache* cache,
                      Encode&& encode) {
  if (!cache) {
    for (const AgentMessage& entry : transcript) encode(entry, out);
    return;
  }
  std::vector<json> unused;
  const std::vector<json>& rows = encodedTranscript(transcript, cache, unused, encode);
  out.insert(out.end(), rows.begin(), rows.end());
}

// The body as compact JSON; nlohmann's objects keep their keys sorted at every level.
QByteArray bodyBytes(const json& body);

// A tool call as the stream assembled it.
struct StreamedCall {
  std::string id;
  std::string name;
  std::string args;
};

// The reply's calls, in order: those without an id or a name dropped, empty arguments "{}".
// Arguments that are not a JSON object are cut output: dropped when the reply ended for length
// (`truncated`), otherwise the turn fails with AIError truncated.
QList<ToolCall> finishedToolCalls(const std::vector<const StreamedCall*>& calls, bool truncated);

// The reply's reasoning details text: the compact JSON of `items`, nothing when there are none.
std::optional<QString> reasoningDetailsText(const json& items);

}  // namespace WendriftAI::wire
