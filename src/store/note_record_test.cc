#include "store/note_record.h"

#include <gtest/gtest.h>

namespace mosslet {
namespace {

TEST(NoteRecordTest, BuildRecordKeepsKeyOrderAndNormalisesSources) {
  NoteRecord r = _build_record("create", "id-1", 10, 10, Json("Hello"),
                               Json::array({"b", " a ", "b", ""}), Json(" x "), false);
  EXPECT_EQ(encode_record(r),
            "{\"type\":\"create\",\"id\":\"id-1\",\"created_at\":10,\"updated_at\":10,"
            "\"title\":\"Hello\",\"source\":[\"a\",\"b\"],\"content\":\" x \",\"deleted\":false,"
            "\"ai_summary\":\"\",\"content_type\":\"\",\"origin_url\":\"\"}\n");
}

}  // namespace
}  // namespace mosslet
