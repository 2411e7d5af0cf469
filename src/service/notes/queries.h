#pragma once
// The query endpoints: the filter summary, the entry list and one entry.
// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/http/handler.h"

namespace mosslet {

void get_filters(ServiceContext& ctx, const Request& req, Response& res);
void get_entries(ServiceContext& ctx, const Request& req, Response& res);
void get_single_entry(ServiceContext& ctx, const Request& req, Response& res);
// The page size the preview asks for, and so the size of the first page it carries.
constexpr int64_t FIRST_PAGE_LIMIT = 20;
// The query parameters that filter GET /api/entries, in the order the preview writes them
// (the search last).
inline constexpr std::array<std::string_view, 6> LIST_FILTER_KEYS = {
    "domain", "type", "start_date", "end_date", "show_deleted", "q"};
// The body GET /api/entries?page=1&limit=20 would answer now (no filters), as JSON text.
// Throws what that request's query or cards throw; logs nothing.
[[nodiscard]] std::string first_entries_page(ServiceContext& ctx);

}  // namespace mosslet
