#pragma once
// Served pages name their scripts, style sheets and icons with the file's version in the
// address ("/static/js/api.js?v=b8b-18f1d1d1234d8246"). An address that carries the
// current version may be kept by the browser for a year without asking again (the next
// version has another address); any other address is revalidated on every use. So a
// reload costs no request for files that did not change. The version itself is the static
// cache's (static_file_version in static_cache.h).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mosslet {

// html with "?v=<version>" appended to every src="…" and href="…" value that is a path on
// this site ("/…", not "//…") without a query or fragment, and for which version_of gives
// a version. Other text is left byte for byte as it was.
[[nodiscard]] std::string with_asset_versions(
    std::string_view html, const std::function<std::optional<std::string>(std::string_view path)>& version_of);

// html with each element written exactly <script src="PATH" data-inline></script> replaced
// by the script itself, <script>…</script>, when text_of gives its text and that text holds
// no "</script" (in any case). Otherwise the element stays, without data-inline. Saves a
// page the round trip of a small script it needs before anything else.
[[nodiscard]] std::string with_inline_scripts(
    std::string_view html, const std::function<std::optional<std::string>(std::string_view path)>& text_of);

// html with json put into the first element that opens exactly
// <script type="application/json" id="ID" and is empty (its "></script>" follows the opening
// tag's attributes), every "<" of json written "\u003c", so the text can never end the
// element or open a comment in it, and reads back as the same JSON. html unchanged when
// there is no such element.
[[nodiscard]] std::string with_json_data(std::string_view html, std::string_view id, std::string_view json);

}  // namespace mosslet
