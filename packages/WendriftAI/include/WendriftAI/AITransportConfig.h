#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace WendriftAI {

// The process-wide settings of provider requests. Any thread; each read and write takes one lock.
class AITransportConfig {
 public:
  // The extra headers for a request to `url`: the backend's identification headers when `url` is
  // the backend's chat endpoint (possibly none), nothing when it is any other address. Nothing
  // also means the request may carry no credential.
  using HeaderSource = std::function<std::optional<QHash<QString, QString>>(const QUrl& url)>;

  static std::chrono::milliseconds requestTimeout();

  // Without a source every address is foreign: no extra headers, no credential.
  static void setHeaderSource(HeaderSource source);
  static std::optional<QHash<QString, QString>> headersFor(const QUrl& url);
};

}  // namespace WendriftAI
