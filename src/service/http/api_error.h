#pragma once
// The error envelope and the helpers every handler uses to read requests and answer.
// Only service/ includes httplib.h.

#include <httplib.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace mosslet {

// Every code an error envelope carries ("error"), one closed set: an answer names one of
// these or none.
enum class ErrorCode {
  AiRequestFailed,
  CleanupFailed,
  ClipTooLarge,
  CompactFailed,
  DeleteFailed,
  DeletedVersion,
  EmptyClip,
  EmptySummary,
  ExportFailed,
  ExportTooLarge,
  FileTooLarge,
  HostNotAllowed,
  ImageDataRequired,
  ImageTooLarge,
  ImageWriteFailed,
  ImportEmptyContent,
  InvalidBase64Image,
  InvalidExport,
  InvalidId,
  InvalidImage,
  InvalidJson,
  InvalidUuid,
  InvalidVersion,
  LanTokenRequired,
  NotFound,
  OriginNotAllowed,
  ProAiNotConfigured,
  RenderFailed,
  Tombstone,
  VersionNotFound,
  WriteError,
};

// The code as the envelope writes it: snake_case ("write_error").
[[nodiscard]] std::string_view to_string(ErrorCode code);

// An endpoint error: HTTP status, code, message (left out of the body when empty) and
// extra keys in order. Thrown by handlers; the handler wrapper answers it.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, ErrorCode code, std::string message = {},
           std::vector<std::pair<std::string, Json>> extra = {});

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] ErrorCode error_code() const { return error_code_; }
  // The code as the envelope writes it.
  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  // {"ok": false, "error": code, "message": message?, extra...}
  [[nodiscard]] Json body() const;

 private:
  int status_;
  ErrorCode error_code_;
  std::string code_;
  std::string message_;
  std::vector<std::pair<std::string, Json>> extra_;
};

// Writes the error envelope into res.
void _api_error(httplib::Response& res, int status_code, ErrorCode code,
                const std::string& message = {},
                std::vector<std::pair<std::string, Json>> extra = {});

// Writes value as a JSON answer (non-ASCII raw) with the given status.
void send_json(httplib::Response& res, const Json& value, int status = 200);

// Ends the connection once res has been written. For refusals made before the request's
// body was read: whatever follows on the connection is that body, never a next request.
// (The HTTP layer closes a connection only when a write fails or the client asked, so the
// answer goes out through a provider that reports failure after its last byte.) Call when
// the answer is complete; the body must not be empty.
void close_connection_after(httplib::Response& res);

}  // namespace mosslet
