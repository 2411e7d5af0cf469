#pragma once
// Drives the service's endpoints in process, through the same router the server uses
// (routes.h dispatch): typed parameters, pre-body checks, ApiError envelopes, the
// unhandled-failure answer and the answer's coding, without a socket.

#include <httplib.h>

#include <string>

#include "base/text.h"
#include "service/http/answer_encoding.h"
#include "service/http/routes.h"

namespace mosslet::testing {

struct Answer {
  int status = 0;
  Json body;          // the answer parsed as JSON; null when it is not JSON
  std::string text;   // the answer as sent
};

inline Answer dispatch_request(ServiceContext& ctx, const std::string& method, const std::string& path,
                               const std::string& body = {}) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  httplib::Response res;
  dispatch(ctx, req, res);
  Answer answer{res.status, Json(), answer_bytes(res)};
  if (auto parsed = parse_json(answer.text)) answer.body = std::move(*parsed);
  return answer;
}

// A POST of `body` to `path`.
inline Answer post(ServiceContext& ctx, const std::string& path, const std::string& body) {
  return dispatch_request(ctx, "POST", path, body);
}

}  // namespace mosslet::testing
