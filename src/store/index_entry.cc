/*
 * Joins a note's record with its separately held body, as a whole NoteRecord or as JSON.
 */
#include "store/index_entry.h"

namespace mosslet {

NoteRecord IndexEntry::full_record() const {
  NoteRecord r;
  // Assigns just the EntryRecord base of r; content is filled from the body next.
  static_cast<EntryRecord&>(r) = record;
  r.content = content();
  return r;
}

Json IndexEntry::to_json(int64_t position) const {
  // One copy serves both content and record, so the body is decoded once.
  const NoteRecord full = full_record();
  Json j = Json::object();
  j["uuid"] = record.id;
  j["created_at"] = record.created_at;
  j["updated_at"] = record.updated_at;
  j["timestamp"] = record.updated_at;
  j["source"] = record.source;
  j["title"] = record.title;
  j["content"] = full.content;
  j["ai_summary"] = record.ai_summary;
  j["deleted"] = record.deleted;
  j["is_deleted"] = record.deleted;
  j["type"] = display_type;
  j["content_type"] = record.content_type;
  j["origin_url"] = record.origin_url;
  j["record"] = full.to_json();
  j["id"] = position;
  return j;
}

}  // namespace mosslet
