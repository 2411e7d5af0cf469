#pragma once
// The background image download: fetches a remote picture that a note refers to, stores
// it in the images directory and swaps the note's reference to the local copy.
//
// Only http and https addresses are fetched. The body is streamed into a hidden temporary
// file in the images directory and given its final name only when complete, and a final
// name never replaces an existing file. Nothing is ever written outside that directory.

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/http/service.h"

namespace mosslet {

inline constexpr const char* DOWNLOAD_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
inline constexpr uint64_t DOWNLOAD_MIN_BYTES = 100;

// Extension of a downloaded file: the address path's last "."-part, lower-cased, when it is
// one of .webp .svg .gif .jpg .png .jpeg .bmp .avif; ".png" otherwise. Pure.
[[nodiscard]] std::string _download_extension(std::string_view image_url);

// The Referer sent for a capture's page address: the address less its user information
// and fragment, with control characters (CR, LF and the rest) dropped so that it cannot
// break out of its header line. Pure.
[[nodiscard]] std::string _referer_from_source(std::string_view source_url);

// A Markdown image "![" alt "](" address ")" inside a note body.
struct ImageReference {
  size_t at;          // where its "![" starts
  size_t address_at;  // where its address starts
};

// The first image in body that refers to address, whatever its alt text (which holds no
// "]"); nullopt when there is none. Pure.
[[nodiscard]] std::optional<ImageReference> _find_image_reference(std::string_view body,
                                                                  std::string_view address);

// Which addresses a fetch may connect to.
enum class FetchReach {
  Any,         // every address: captures the user made, whose pictures may be on the intranet
  PublicOnly,  // public addresses only (public_address.h): a web page's capture
};

// What one fetch may do: its time limits (connecting, each wait for data, and the whole
// download, redirects included, so that a server trickling bytes cannot hold a worker for
// ever) and the addresses it may reach.
struct FetchLimits {
  long connect_seconds = 15;
  long idle_seconds = 15;
  long total_seconds = 120;
  FetchReach reach = FetchReach::Any;
  // Tests only: the judge of PublicOnly in place of is_public_address, so that a loopback
  // server can stand for a public one. Null (always, outside tests) means is_public_address.
  bool (*counts_as_public)(const sockaddr* address, socklen_t len) = nullptr;
};

// The failure text of a fetch that PublicOnly stopped.
inline constexpr const char* REFUSED_PRIVATE_ADDRESS =
    "refused to fetch a private or local address for a web page's capture";

struct FetchOutcome {
  bool ok = false;
  std::string error;   // the failure when !ok
  long status = 0;     // final HTTP status, 0 when no answer arrived
  uint64_t bytes = 0;  // body bytes written, content encoding undone
  bool refused_address = false;  // failed because PublicOnly refused every address tried
};

// GETs url with the download User-Agent (and Referer when not empty), following redirects
// (http and https only) and verifying certificates, and writes the body to fd. A final
// status from 400 to 599 is a failure (the body is not kept). Under FetchReach::PublicOnly
// every connection, each redirect's included, is checked on the address it is about to be
// made to (after name resolution, so a name that resolves to this machine is refused as
// well); a refused one is never opened, and when none could be made the outcome is
// refused_address with REFUSED_PRIVATE_ADDRESS. Never throws; safe from any thread; takes
// no lock.
[[nodiscard]] FetchOutcome _fetch_to_fd(const std::string& url, const std::string& referer, int fd,
                                        const FetchLimits& limits = {});

// Runs one download task (see the header comment); logs its outcome as one "[BG] ..."
// line; on success for a live note appends an "update" record under ctx.note_writer_lock.
// Every failure of the fetch, the write or the update is logged and puts image_url into
// ctx.failed_downloads; an address refused by limits.reach is logged as
// "[BG] ❌ Image download failed: {image_url}: " + REFUSED_PRIVATE_ADDRESS, and the note
// keeps its remote reference. Throws only when the images directory cannot be created.
// Runs on a worker thread, never while the caller holds a lock.
void _background_download_image(ServiceContext& ctx, const std::string& image_url,
                                const std::string& source_url, const std::string& placeholder_url,
                                const std::string& note_uuid = "", int64_t note_created_at = 0,
                                const FetchLimits& limits = {});

}  // namespace mosslet
