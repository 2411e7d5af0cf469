// Read-only queries of the pages: the filter summary, the paged entry list with one card
// per entry, and one note's editable fields. Parameter types and bounds of the entry list
// were checked by the route table (422) before these handlers run.

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/http/api_error.h"
#include "service/notes/queries.h"
#include "service/notes/list_items.h"
#include "service/http/request_values.h"

namespace mosslet {
namespace {

// An integer parameter that the route table accepted ("+5", " 7 ", "007"), or fallback
// when it is absent.
int64_t int_param(const Request& req, const std::string& name, int64_t fallback) {
  std::optional<std::string> raw = query_param(req, name);
  if (!raw) return fallback;
  std::string t = trim(*raw);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  int64_t value = fallback;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return fallback;
  return value;
}

// A boolean query parameter (the route refuses other words before this runs).
bool bool_param(const Request& req, const std::string& name, bool fallback) {
  const std::optional<std::string> raw = query_param(req, name);
  if (!raw) return fallback;
  return parse_bool_word(*raw).value_or(fallback);
}

std::string text_param(const Request& req, const std::string& name) {
  return query_param(req, name).value_or(std::string());
}

// One list item as JSON text without its "id" member: "," and the members after it, as
// dumping the item's object would write them.
std::string entry_item_tail(const ServiceContext& ctx, const IndexEntry& entry) {
  const NoteRecord r = entry.full_record();
  const std::string html = ctx.renderer._record_to_entry_html(r);
  std::string text;
  text.reserve(html.size() + html.size() / 8 + r.title.size() + r.ai_summary.size() + 256);
  text += ",\"uuid\":";
  append_json_string(&text, r.id);
  text += ",\"title\":";
  append_json_string(&text, r.title.empty() ? derive_title(std::string_view(r.content)) : r.title);
  text += ",\"html\":";
  append_json_string(&text, html);
  text += ",\"timestamp\":" + std::to_string(r.updated_at);
  text += ",\"is_deleted\":";
  text += r.deleted ? "true" : "false";
  text += ",\"created_at\":" + std::to_string(r.created_at);
  text += ",\"updated_at\":" + std::to_string(r.updated_at);
  text += ",\"ai_summary\":";
  append_json_string(&text, r.ai_summary);
  text += '}';
  return text;
}

// The entry list's JSON text for a page the indexer found. Written out here rather than
// through a Json value: the items come serialised from the cache, each behind its position
// number. The text is what dumping the same object would give:
// {"data":[{"id":N,...},...],"total":T,"page":P,"limit":L}. Throws what a card's rendering
// throws.
std::string entry_list_body(ServiceContext& ctx, const EntryPage& found, int64_t page, int64_t limit) {
  std::string body = "{\"data\":[";
  bool first = true;
  for (const EntryRef& ref : found.entries) {
    if (!first) body += ',';
    first = false;
    body += "{\"id\":";
    body += std::to_string(ref.position);
    body += ctx.list_items.item_tail(ref.entry, [&ctx](const IndexEntry& e) { return entry_item_tail(ctx, e); });
  }
  body += "],\"total\":" + std::to_string(found.total) + ",\"page\":" + std::to_string(page) +
          ",\"limit\":" + std::to_string(limit) + "}";
  return body;
}

// The items of the page after `page` made in the background, so that a list scrolled on
// finds them in the item cache (ListItemCache) instead of making them while the browser
// waits. Only where that page exists, and never for a search, whose query costs far more
// than the items. A failure (of the query or of a card) is left to the request that asks
// for that page, which reports it.
void _prefetch_next_page(ServiceContext& ctx, const EntryPage& found, int64_t page, int64_t limit,
                         std::string domain, std::string type, std::string start_date, std::string end_date,
                         bool show_deleted) {
  if (static_cast<int64_t>(found.entries.size()) < limit || page >= std::numeric_limits<int64_t>::max() / limit ||
      page * limit >= static_cast<int64_t>(found.total)) {
    return;
  }
  ctx.workers.submit({[&ctx, next = page + 1, limit, domain = std::move(domain), type = std::move(type),
                       start_date = std::move(start_date), end_date = std::move(end_date), show_deleted] {
    try {
      const EntryPage upcoming =
          ctx.indexer.get_entries(next, limit, domain, type, start_date, end_date, show_deleted, "");
      for (const EntryRef& ref : upcoming.entries) {
        (void)ctx.list_items.item_tail(ref.entry, [&ctx](const IndexEntry& e) { return entry_item_tail(ctx, e); });
      }
    } catch (const std::exception&) {
      // Nothing was asked for yet: the request for the page meets the failure and reports it.
    }
  }});
}

}  // namespace

void get_filters(ServiceContext& ctx, const Request&, Response& res) {
  send_json(res, ctx.indexer.get_filters());
}

void get_entries(ServiceContext& ctx, const Request& req, Response& res) {
  const int64_t page = int_param(req, "page", 1);
  const int64_t limit = int_param(req, "limit", 20);
  // A page so far out that (page - 1) * limit would overflow lists nothing, like any page
  // beyond the last; ask the indexer for one that still lies beyond every entry.
  const int64_t far_page = std::numeric_limits<int64_t>::max() / limit;
  const EntryPage found = ctx.indexer.get_entries(
      page - 1 > far_page ? far_page : page, limit, text_param(req, "domain"),
      text_param(req, "type"), text_param(req, "start_date"), text_param(req, "end_date"),
      bool_param(req, "show_deleted", false), text_param(req, "q"));
  std::string body;
  try {
    body = entry_list_body(ctx, found, page, limit);
  } catch (const std::exception& e) {
    log_line("[Error]", std::string("Rendering entries: ") + e.what());
    throw ApiError(500, ErrorCode::RenderFailed, e.what());
  }
  res.status = 200;
  res.set_content(body, "application/json");
  if (text_param(req, "q").empty()) {
    _prefetch_next_page(ctx, found, page, limit, text_param(req, "domain"), text_param(req, "type"),
                        text_param(req, "start_date"), text_param(req, "end_date"),
                        bool_param(req, "show_deleted", false));
  }
}

std::string first_entries_page(ServiceContext& ctx) {
  const EntryPage found = ctx.indexer.get_entries(1, FIRST_PAGE_LIMIT, "", "", "", "", false, "");
  std::string body = entry_list_body(ctx, found, 1, FIRST_PAGE_LIMIT);
  _prefetch_next_page(ctx, found, 1, FIRST_PAGE_LIMIT, "", "", "", "", false);
  return body;
}

void get_single_entry(ServiceContext& ctx, const Request& req, Response& res) {
  const std::string asked = req.matches.size() > 1 ? req.matches[1].str() : std::string();
  const std::string uuid = trim(asked);
  if (uuid.empty()) throw ApiError(400, ErrorCode::InvalidUuid, "UUID cannot be empty.");
  std::optional<EntryRef> found = ctx.indexer.get_entry_by_uuid(uuid);
  if (!found) throw ApiError(404, ErrorCode::NotFound, "Note not found: " + asked);
  const NoteRecord r = found->entry->full_record();
  if (r.deleted) throw ApiError(410, ErrorCode::Tombstone, "This note has been deleted.");

  Json body = Json::object();
  body["ok"] = true;
  body["uuid"] = r.id;
  body["title"] = r.title;
  body["body"] = r.content;
  body["ai_summary"] = r.ai_summary;
  body["created_at"] = unix_to_display(r.created_at);
  body["created_at_unix"] = r.created_at;
  body["updated_at_unix"] = r.updated_at;
  send_json(res, body);
}

}  // namespace mosslet
