#include "BackendReply.h"

namespace QuorvaneKit::detail {

WendriftKit::Task<BackendReply> sendAndRead(WendriftKit::HTTPTransport& transport, WendriftKit::HTTPRequest request,
                                            qsizetype limit) {
  WendriftKit::HTTPResponse response = co_await transport.send(std::move(request));
  BackendReply reply;
  reply.status = response.status();
  reply.retryAfter = response.header("Retry-After");
  reply.body = co_await response.readBody(limit);
  co_return reply;
}

}  // namespace QuorvaneKit::detail
