// Replay notes.
//
// A build reads the whole note log line by line. Each usable line is normalised; for each
// note id the record with the highest updated_at wins, and a later line wins a tie. Ids
// keep the place where they were first seen, and the winners are stably sorted by
// updated_at, so equal times keep first-seen order. Position numbers count active and
// deleted notes together in that ascending order. A build swaps its result in at once.

#include "store/indexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "store/clock.h"
#include "store/log.h"

namespace mosslet {
namespace fs = std::filesystem;

struct MossletIndexer::Snapshot {
  std::vector<EntryRef> active;
  std::vector<EntryRef> deleted;
  std::unordered_map<std::string, EntryRef> by_uuid;
  size_t skipped = 0;
};

Json IndexEntry::to_json(int64_t position) const {
  Json j = Json::object();
  j["uuid"] = record.id;
  j["created_at"] = record.created_at;
  j["updated_at"] = record.updated_at;
  j["timestamp"] = record.updated_at;
  j["source"] = record.source;
  j["title"] = record.title;
  j["content"] = record.content;
  j["ai_summary"] = record.ai_summary;
  j["deleted"] = record.deleted;
  j["is_deleted"] = record.deleted;
  j["type"] = display_type;
  j["content_type"] = record.content_type;
  j["origin_url"] = record.origin_url;
  j["record"] = record.to_json();
  j["id"] = position;
  return j;
}

MossletIndexer::MossletIndexer(fs::path file_path)
    : file_path_(std::move(file_path)), snapshot_(std::make_shared<Snapshot>()) {}

MossletIndexer::~MossletIndexer() = default;

namespace {

// Whole-number conversion of the replay rules; nullopt when the value cannot convert.
std::optional<int64_t> whole_number(const Json* v) {
  if (v == nullptr) return 0;
  switch (v->type()) {
    case Json::value_t::null:
      return 0;
    case Json::value_t::boolean:
      return v->get<bool>() ? 1 : 0;
    case Json::value_t::string:
      if (trim(v->get_ref<const std::string&>()).empty()) {
        return v->get_ref<const std::string&>().empty() ? std::optional<int64_t>(0) : std::nullopt;
      }
      return timestamp_from_json(*v);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return timestamp_from_json(*v);
    default:
      return std::nullopt;
  }
}

bool truthy(const Json* v) {
  if (v == nullptr) return false;
  switch (v->type()) {
    case Json::value_t::boolean:
      return v->get<bool>();
    case Json::value_t::number_integer:
      return v->get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v->get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return v->get<double>() != 0.0;
    case Json::value_t::string:
    case Json::value_t::array:
    case Json::value_t::object:
      return !v->empty();
    default:
      return false;
  }
}

std::string id_text(const Json* v) {
  if (v == nullptr || v->is_null()) return std::string();
  if (v->is_number_integer()) return v->dump();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_string()) return v->get<std::string>();
  return dump_json(*v);
}

MossletIndexer::FileStamp stamp_of(const struct stat& st) {
#ifdef __APPLE__
  int64_t ns = static_cast<int64_t>(st.st_mtimespec.tv_sec) * 1000000000LL + st.st_mtimespec.tv_nsec;
#else
  int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
  return {static_cast<int64_t>(st.st_size), ns};
}

bool entry_matches_domain(const IndexEntry& e, std::string_view domain) {
  if (domain.empty()) return true;
  if (domain == LOCAL_SOURCE_FILTER) return e.record.source.empty();
  if (domain == WEB_SOURCE_FILTER) return !e.record.source.empty();
  for (const auto& s : e.record.source) {
    if (s == domain) return true;
  }
  return false;
}

}  // namespace

std::optional<NoteRecord> MossletIndexer::_normalize_record(const Json& rec) {
  if (!rec.is_object()) return std::nullopt;
  NoteRecord r;
  r.id = trim(id_text(find_key(rec, "id")));
  if (r.id.empty()) return std::nullopt;
  auto created = whole_number(find_key(rec, "created_at"));
  auto updated = whole_number(find_key(rec, "updated_at"));
  if (!created || !updated || *created <= 0) return std::nullopt;
  r.created_at = *created;
  r.updated_at = *updated < *created ? *created : *updated;
  const Json* source = find_key(rec, "source");
  r.source = source ? _normalize_source_list(*source) : std::vector<std::string>{};
  r.content = coerce_text(find_key(rec, "content"));
  r.title = coerce_text(find_key(rec, "title"));
  r.ai_summary = coerce_text(find_key(rec, "ai_summary"));
  r.deleted = truthy(find_key(rec, "deleted"));
  std::string kind = coerce_text(find_key(rec, "type"));
  if (kind.empty()) kind = "create";
  r.type = ascii_lower(trim(kind));
  r.content_type = take_code_points(trim(coerce_text(find_key(rec, "content_type"))), CONTENT_TYPE_MAX);
  r.origin_url = take_code_points(trim(coerce_text(find_key(rec, "origin_url"))), ORIGIN_URL_MAX);
  return r;
}

std::string MossletIndexer::_infer_content_type(std::string_view content) {
  std::string text = trim(content);
  if (text.find("```") != std::string::npos) return "Code";
  if (text.find("$$") != std::string::npos || text.find("\\[") != std::string::npos ||
      text.find("\\begin{") != std::string::npos) {
    return "LaTeX";
  }
  if (!text.empty() && text[0] == '>') return "Quote";
  if (text.find("![") != std::string::npos) return "Image";
  return "Text";
}

std::string MossletIndexer::_normalize_content_type(const Json& content_type) {
  return take_code_points(trim(coerce_text(content_type)), CONTENT_TYPE_MAX);
}

std::string MossletIndexer::display_type_of(const NoteRecord& record) {
  if (!record.content_type.empty()) return record.content_type;
  return _infer_content_type(record.content);
}

std::optional<LocalDateTime> MossletIndexer::parse_filter_date(std::string_view text) {
  // YYYY-M(M)-D(D), nothing before or after.
  int parts[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  size_t field = 0;
  for (char c : text) {
    if (c == '-') {
      if (++field > 2) return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (++digits[field] > (field == 0 ? 4 : 2)) return std::nullopt;
    parts[field] = parts[field] * 10 + (c - '0');
  }
  if (field != 2 || digits[0] != 4 || digits[1] == 0 || digits[2] == 0) return std::nullopt;
  int y = parts[0], m = parts[1], d = parts[2];
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int max_day = DAYS[m - 1] + ((m == 2 && leap) ? 1 : 0);
  if (d > max_day) return std::nullopt;
  return LocalDateTime{y, m, d, 0, 0, 0};
}

void MossletIndexer::_build_index() {
  MutexLock lock(&mu_);
  build_locked();
}

void MossletIndexer::_refresh_index_if_needed() {
  MutexLock lock(&mu_);
  refresh_locked();
}

void MossletIndexer::build_locked() {
  struct stat st{};
  if (::stat(file_path_.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      snapshot_ = std::make_shared<Snapshot>();
      last_ = FileStamp{};
      log_line("[Indexer]", "LWW built. Active: 0, Deleted: 0");
      return;
    }
    throw std::system_error(errno, std::generic_category(), "cannot stat " + file_path_.string());
  }
  FileStamp stamp = stamp_of(st);
  std::ifstream in(file_path_, std::ios::binary);
  if (!in) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file_path_.string());
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file_path_.string());

  struct Slot {
    NoteRecord record;
  };
  std::vector<Slot> slots;
  std::unordered_map<std::string, size_t> slot_of;
  size_t skipped = 0;

  size_t pos = 0;
  const size_t n = data.size();
  while (pos < n) {
    size_t end = pos;
    while (end < n && data[end] != '\n' && data[end] != '\r') ++end;
    std::string_view raw(data.data() + pos, end - pos);
    pos = end;
    if (pos < n && data[pos] == '\r' && pos + 1 < n && data[pos + 1] == '\n') ++pos;
    if (pos < n) ++pos;
    std::string line = trim(raw);
    if (line.empty()) continue;
    Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
      ++skipped;
      continue;
    }
    auto rec = _normalize_record(parsed);
    if (!rec) {
      ++skipped;
      continue;
    }
    auto it = slot_of.find(rec->id);
    if (it == slot_of.end()) {
      slot_of.emplace(rec->id, slots.size());
      slots.push_back(Slot{std::move(*rec)});
    } else if (rec->updated_at >= slots[it->second].record.updated_at) {
      slots[it->second].record = std::move(*rec);
    }
  }

  std::vector<size_t> order(slots.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return slots[a].record.updated_at < slots[b].record.updated_at;
  });

  auto snap = std::make_shared<Snapshot>();
  snap->skipped = skipped;
  snap->by_uuid.reserve(order.size());
  int64_t position = 0;
  for (size_t i : order) {
    auto entry = std::make_shared<IndexEntry>();
    entry->display_type = display_type_of(slots[i].record);
    entry->record = std::move(slots[i].record);
    EntryRef ref{std::move(entry), position++};
    snap->by_uuid.emplace(ref.entry->uuid(), ref);
    if (ref.entry->is_deleted()) {
      snap->deleted.push_back(std::move(ref));
    } else {
      snap->active.push_back(std::move(ref));
    }
  }
  const size_t active = snap->active.size();
  const size_t deleted = snap->deleted.size();
  snapshot_ = std::move(snap);
  last_ = stamp;
  log_line("[Indexer]", "LWW built. Active: " + std::to_string(active) +
                            ", Deleted: " + std::to_string(deleted));
}

void MossletIndexer::refresh_locked() {
  struct stat st{};
  if (::stat(file_path_.c_str(), &st) != 0) return;
  FileStamp now = stamp_of(st);
  if (now.size != last_.size || now.mtime_ns != last_.mtime_ns) build_locked();
}

EntryPage MossletIndexer::get_entries(int64_t page, int64_t limit, std::string_view domain,
                                      std::string_view msg_type, std::string_view start_date,
                                      std::string_view end_date, bool show_deleted) {
  MutexLock lock(&mu_);
  refresh_locked();
  const auto& list = show_deleted ? snapshot_->deleted : snapshot_->active;

  std::optional<int64_t> start_ts;
  std::optional<int64_t> end_ts;
  if (auto d = parse_filter_date(start_date)) {
    start_ts = local_to_unix(d->year, d->month, d->day, 0, 0, 0);
  }
  if (auto d = parse_filter_date(end_date)) {
    // Midnight of the next day minus one second, in local wall-clock time.
    if (auto next = local_to_unix(d->year, d->month, d->day + 1, 0, 0, 0)) end_ts = *next - 1;
  }

  EntryPage out;
  const size_t skip = static_cast<size_t>(std::max<int64_t>(page - 1, 0)) *
                      static_cast<size_t>(std::max<int64_t>(limit, 0));
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const IndexEntry& e = *it->entry;
    if (!entry_matches_domain(e, domain)) continue;
    if (!msg_type.empty() && e.display_type != msg_type) continue;
    if (start_ts && e.record.updated_at < *start_ts) continue;
    if (end_ts && e.record.updated_at > *end_ts) continue;
    if (out.total >= skip && out.entries.size() < static_cast<size_t>(limit)) {
      out.entries.push_back(*it);
    }
    ++out.total;
  }
  return out;
}

Json MossletIndexer::get_filters() {
  MutexLock lock(&mu_);
  refresh_locked();
  std::vector<std::pair<std::string, int64_t>> domains;
  std::vector<std::pair<std::string, int64_t>> types;
  std::unordered_map<std::string, size_t> domain_at;
  std::unordered_map<std::string, size_t> type_at;
  int64_t local = 0;
  int64_t web = 0;
  auto count = [](auto& list, auto& at, const std::string& name) {
    auto it = at.find(name);
    if (it == at.end()) {
      at.emplace(name, list.size());
      list.emplace_back(name, 1);
    } else {
      ++list[it->second].second;
    }
  };
  for (const auto& ref : snapshot_->active) {
    const IndexEntry& e = *ref.entry;
    if (e.record.source.empty()) {
      ++local;
    } else {
      ++web;
    }
    for (const auto& s : e.record.source) count(domains, domain_at, s);
    count(types, type_at, e.display_type);
  }
  auto by_count = [](const auto& a, const auto& b) { return a.second > b.second; };
  std::stable_sort(domains.begin(), domains.end(), by_count);
  std::stable_sort(types.begin(), types.end(), by_count);
  auto to_array = [](const auto& list) {
    Json arr = Json::array();
    for (const auto& [name, n] : list) {
      Json item = Json::object();
      item["name"] = name;
      item["count"] = n;
      arr.push_back(std::move(item));
    }
    return arr;
  };
  Json out = Json::object();
  out["domains"] = to_array(domains);
  out["types"] = to_array(types);
  Json local_group = Json::object();
  local_group["name"] = "Local";
  local_group["value"] = LOCAL_SOURCE_FILTER;
  local_group["count"] = local;
  Json web_group = Json::object();
  web_group["name"] = "Web sources";
  web_group["value"] = WEB_SOURCE_FILTER;
  web_group["count"] = web;
  web_group["domains"] = out["domains"];
  out["source_groups"] = Json::object();
  out["source_groups"]["local"] = std::move(local_group);
  out["source_groups"]["web"] = std::move(web_group);
  return out;
}

std::optional<EntryRef> MossletIndexer::get_entry_by_uuid(std::string_view uuid) {
  MutexLock lock(&mu_);
  refresh_locked();
  auto it = snapshot_->by_uuid.find(std::string(uuid));
  if (it == snapshot_->by_uuid.end()) return std::nullopt;
  return it->second;
}

std::vector<EntryRef> MossletIndexer::get_entries_in_range(const LocalDateTime& start_date,
                                                           const LocalDateTime& end_date) {
  MutexLock lock(&mu_);
  refresh_locked();
  auto start = local_to_unix(start_date.year, start_date.month, start_date.day, start_date.hour,
                             start_date.minute, start_date.second);
  auto end = local_to_unix(end_date.year, end_date.month, end_date.day, end_date.hour,
                           end_date.minute, end_date.second);
  std::vector<EntryRef> out;
  if (!start || !end) return out;
  for (const auto& ref : snapshot_->active) {
    int64_t t = ref.entry->record.updated_at;
    if (t >= *start && t <= *end) out.push_back(ref);
  }
  return out;
}

size_t MossletIndexer::skipped_lines() {
  MutexLock lock(&mu_);
  return snapshot_->skipped;
}

}  // namespace mosslet
