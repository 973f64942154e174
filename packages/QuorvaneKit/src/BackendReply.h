#pragma once

#include <QByteArray>

#include <WendriftKit/HTTPTransport.h>

namespace QuorvaneKit::detail {

// A whole answer: the backend's bodies are small, and one read bounds them.
struct BackendReply {
  int status = 0;
  QByteArray retryAfter;
  QByteArray body;
};

// One request through the transport, its body read to `limit` bytes. The transport follows no
// redirect, so a 3xx is an answer like any other and nothing goes again to where it points.
// Throws NetworkFailure (the caller words it) or CancellationError.
WendriftKit::Task<BackendReply> sendAndRead(WendriftKit::HTTPTransport& transport, WendriftKit::HTTPRequest request,
                                            qsizetype limit = 4 * 1024 * 1024);

}  // namespace QuorvaneKit::detail
