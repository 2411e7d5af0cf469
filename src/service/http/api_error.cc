#include "service/http/api_error.h"

#include <memory>

namespace mosslet {

ApiError::ApiError(int status, std::string code, std::string message,
                   std::vector<std::pair<std::string, Json>> extra)
    : std::runtime_error(code + (message.empty() ? "" : ": " + message)),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)),
      extra_(std::move(extra)) {}

Json ApiError::body() const {
  Json j = Json::object();
  j["ok"] = false;
  j["error"] = code_;
  if (!message_.empty()) j["message"] = message_;
  for (const auto& [key, value] : extra_) j[key] = value;
  return j;
}

void _api_error(httplib::Response& res, int status_code, const std::string& code,
                const std::string& message, std::vector<std::pair<std::string, Json>> extra) {
  ApiError err(status_code, code, message, std::move(extra));
  send_json(res, err.body(), status_code);
}

void send_json(httplib::Response& res, const Json& value, int status) {
  res.status = status;
  // Texts inside may not be valid UTF-8 only if a handler put raw bytes in; replace them
  // rather than fail the answer.
  res.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void close_connection_after(httplib::Response& res) {
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string content_type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");  // the provider setter adds it again
  res.set_header("Connection", "close");
  res.set_content_provider(body->size(), content_type.c_str(),
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(body->data() + offset, length);
                             return false;
                           });
}

}  // namespace mosslet
