/*
 * Rewrites page HTML by plain text search, without parsing it: adds versions to asset links, puts
 * marked scripts inline and fills an empty JSON script element. Each function copies the stretches
 * between its changes and returns a new string. Once with_asset_versions has run, the paths
 * with_inline_scripts passes to its callback include any ?v= added.
 */
#include "service/pages/asset_links.h"

#include <algorithm>
#include <cctype>

namespace mosslet {

namespace {

// The > is left out because a blank or slash may also follow the name in an end tag. The cast
// keeps bytes above 127 valid for tolower.
bool holds_script_end(std::string_view text) {
  constexpr std::string_view END = "</script";
  auto it = std::search(text.begin(), text.end(), END.begin(), END.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return it != text.end();
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string with_asset_versions(
    std::string_view html, const std::function<std::optional<std::string>(std::string_view path)>& version_of) {
  std::string out;
  out.reserve(html.size() + 512);
  size_t copied = 0;
  for (size_t at = 0; at < html.size(); ++at) {
    std::string_view name;
    if (html.compare(at, 5, "src=\"") == 0) {
      name = "src=\"";
    } else if (html.compare(at, 6, "href=\"") == 0) {
      name = "href=\"";
    } else {
      continue;
    }
    // An attribute name starts after a space, not inside a longer name (data-src=).
    if (at > 0 && is_name_char(html[at - 1])) continue;
    const size_t value = at + name.size();
    const size_t end = html.find('"', value);
    if (end == std::string_view::npos) break;
    const std::string_view path = html.substr(value, end - value);
    // Continues after the value, so text inside it is not taken for an attribute.
    at = end;
    // Takes paths from the site root alone: "/", "//host/x" and links with a query or fragment
    // stay as they are. The size test comes first so that path[1] exists.
    if (path.size() < 2 || path[0] != '/' || path[1] == '/' || path.find_first_of("?#") != std::string_view::npos) {
      continue;
    }
    std::optional<std::string> version = version_of(path);
    if (!version) continue;
    out.append(html.substr(copied, end - copied));
    out += "?v=";
    out += *version;
    // The closing quote starts the next stretch: with version 9, src="/a.js" becomes
    // src="/a.js?v=9".
    copied = end;
  }
  out.append(html.substr(copied));
  return out;
}

std::string with_inline_scripts(
    std::string_view html, const std::function<std::optional<std::string>(std::string_view path)>& text_of) {
  constexpr std::string_view OPEN = "<script src=\"";
  constexpr std::string_view CLOSE = "\" data-inline></script>";
  std::string out;
  size_t copied = 0;
  for (size_t at = html.find(OPEN); at != std::string_view::npos; at = html.find(OPEN, at + 1)) {
    const size_t path_at = at + OPEN.size();
    const size_t path_end = html.find('"', path_at);
    if (path_end == std::string_view::npos) break;
    if (html.compare(path_end, CLOSE.size(), CLOSE) != 0) continue;
    const std::string_view path = html.substr(path_at, path_end - path_at);
    out.append(html.substr(copied, at - copied));
    std::optional<std::string> text = text_of(path);
    // A script end inside the text would close the element early, so such a script is linked
    // instead, as is one without text.
    if (text && !holds_script_end(*text)) {
      out += "<script>\n";
      out += *text;
      out += "</script>";
    } else {
      out += "<script src=\"";
      out += path;
      out += "\"></script>";
    }
    copied = path_end + CLOSE.size();
    // The search resumes at at + 1, which is the first character after the replaced tag.
    at = copied - 1;
  }
  out.append(html.substr(copied));
  return out;
}

std::string with_json_data(std::string_view html, std::string_view id, std::string_view json) {
  const std::string open = "<script type=\"application/json\" id=\"" + std::string(id) + "\"";
  constexpr std::string_view CLOSE = "></script>";
  const size_t at = html.find(open);
  if (at == std::string_view::npos) return std::string(html);
  const size_t tag_end = html.find('>', at + open.size());
  // CLOSE begins with the tag's own >, so an element that already has content is left alone.
  if (tag_end == std::string_view::npos || html.compare(tag_end, CLOSE.size(), CLOSE) != 0) return std::string(html);
  std::string out;
  out.reserve(html.size() + json.size() + json.size() / 16);
  out.append(html.substr(0, tag_end + 1));
  size_t copied = 0;
  for (size_t lt = json.find('<'); lt != std::string_view::npos; lt = json.find('<', lt + 1)) {
    out.append(json.substr(copied, lt - copied));
    out += "\\u003c";
    copied = lt + 1;
  }
  out.append(json.substr(copied));
  out.append(html.substr(tag_end + 1));
  return out;
}

}  // namespace mosslet
