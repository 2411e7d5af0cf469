/*
 * Turns error codes and JSON values into HTTP answers. An ApiError holds the status, code, message
 * and extras; body() renders them as the envelope and send_json puts it into a response.
 * _api_error takes the same path without a throw. close_connection_after works on a response that
 * is already complete, replacing its body by a provider that yields the same bytes.
 */
#include "service/http/api_error.h"

#include <memory>

namespace mosslet {

// The switch has no default, so a compiler with switch warnings enabled points out an enumerator
// added without a text. The views refer to string literals and stay valid for the whole run.
std::string_view to_string(ErrorCode code) {
  switch (code) {
    case ErrorCode::AiRequestFailed:
      return "ai_request_failed";
    case ErrorCode::CleanupFailed:
      return "cleanup_failed";
    case ErrorCode::ClipTooLarge:
      return "clip_too_large";
    case ErrorCode::CompactFailed:
      return "compact_failed";
    case ErrorCode::DeleteFailed:
      return "delete_failed";
    case ErrorCode::DeletedVersion:
      return "deleted_version";
    case ErrorCode::EmptyClip:
      return "empty_clip";
    case ErrorCode::EmptySummary:
      return "empty_summary";
    case ErrorCode::ExportFailed:
      return "export_failed";
    case ErrorCode::ExportTooLarge:
      return "export_too_large";
    case ErrorCode::FileTooLarge:
      return "file_too_large";
    case ErrorCode::HostNotAllowed:
      return "host_not_allowed";
    case ErrorCode::ImageDataRequired:
      return "image_data_required";
    case ErrorCode::ImageTooLarge:
      return "image_too_large";
    case ErrorCode::ImageWriteFailed:
      return "image_write_failed";
    case ErrorCode::ImportEmptyContent:
      return "import_empty_content";
    case ErrorCode::InvalidBase64Image:
      return "invalid_base64_image";
    case ErrorCode::InvalidExport:
      return "invalid_export";
    case ErrorCode::InvalidId:
      return "invalid_id";
    case ErrorCode::InvalidImage:
      return "invalid_image";
    case ErrorCode::InvalidJson:
      return "invalid_json";
    case ErrorCode::InvalidUuid:
      return "invalid_uuid";
    case ErrorCode::InvalidVersion:
      return "invalid_version";
    case ErrorCode::LanTokenRequired:
      return "lan_token_required";
    case ErrorCode::NotFound:
      return "not_found";
    case ErrorCode::OriginNotAllowed:
      return "origin_not_allowed";
    case ErrorCode::ProAiNotConfigured:
      return "pro_ai_not_configured";
    case ErrorCode::RenderFailed:
      return "render_failed";
    case ErrorCode::Tombstone:
      return "tombstone";
    case ErrorCode::VersionNotFound:
      return "version_not_found";
    case ErrorCode::WriteError:
      return "write_error";
  }
  return "write_error";  // not reached: the switch names every code
}

// The base class is initialized first and only copies message, so the later move into message_
// takes nothing from it. what() reads "not_found: no such note", or just "not_found" when the
// message is empty.
ApiError::ApiError(int status, ErrorCode code, std::string message,
                   std::vector<std::pair<std::string, Json>> extra)
    : std::runtime_error(std::string(to_string(code)) + (message.empty() ? "" : ": " + message)),
      status_(status),
      error_code_(code),
      code_(to_string(code)),
      message_(std::move(message)),
      extra_(std::move(extra)) {}

Json ApiError::body() const {
  Json j = Json::object();
  j["ok"] = false;
  j["error"] = code_;
  if (!message_.empty()) j["message"] = message_;
  // Extras are written last, so one named "ok", "error" or "message" replaces the value set above.
  for (const auto& [key, value] : extra_) j[key] = value;
  return j;
}

void _api_error(httplib::Response& res, int status_code, ErrorCode code,
                const std::string& message, std::vector<std::pair<std::string, Json>> extra) {
  // Built only for its body(), never thrown, so both ways of reporting an error give the same
  // envelope.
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
  // The provider runs after this function has returned, so it shares ownership of the bytes.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string content_type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");  // the provider setter adds it again
  res.set_header("Connection", "close");
  res.set_content_provider(body->size(), content_type.c_str(),
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             // For a 50-byte body the first call has offset 0 and length 50, so
                             // the client holds the complete answer before the false below ends
                             // the connection.
                             sink.write(body->data() + offset, length);
                             return false;
                           });
}

}  // namespace mosslet
