#include "service/notes/list_items.h"

#include "base/text.h"

namespace mosslet {

void append_json_string(std::string* out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // The library's own replacement of ill-formed sequences; rare enough to take its time.
    *out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out->reserve(out->size() + text.size() + text.size() / 16 + 2);
  out->push_back('"');
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(text.substr(copied, i - copied));
    copied = i + 1;
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        *out += "\\u00";
        out->push_back(HEX[c >> 4]);
        out->push_back(HEX[c & 0xF]);
    }
  }
  out->append(text.substr(copied));
  out->push_back('"');
}

std::string ListItemCache::item_tail(const EntryPtr& entry,
                                     const std::function<std::string(const IndexEntry&)>& serialise) {
  {
    MutexLock lock(&mu_);
    auto it = items_.find(entry.get());
    // A slot whose entry is gone belongs to an entry that had this address before.
    if (it != items_.end() && !it->second.entry.expired()) return it->second.tail;
  }
  std::string tail = serialise(*entry);
  MutexLock lock(&mu_);
  // Bounded by forgetting everything at once: pages are listed again soon after, and the
  // newest pages, the ones listed most, come back first.
  if (items_.size() >= capacity_) items_.clear();
  items_.insert_or_assign(entry.get(), Slot{entry, tail});
  return tail;
}

}  // namespace mosslet
