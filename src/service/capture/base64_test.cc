/*
 * Drives both Base64 decoders through tables of inputs, one loop for each decoder. A row gives a
 * text and whether it decodes; accepted rows compare the bytes, refused rows need only a non-empty
 * reason. Some texts, such as "QQ==QUJD" and "====", stand in both tables with opposite outcomes,
 * which marks where the decoders part.
 */
#include "service/capture/base64.h"

#include <gtest/gtest.h>

namespace mosslet {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool ok;
  std::string bytes;  // when ok
};

TEST(Base64Test, LenientDecodingTable) {
  // The pad count survives skipped characters but not alphabet ones: "QQ= =" reaches 2 + 2 and
  // closes as "A", while "QU=JD" drops its pad and goes on to "ABC".
  const Case cases[] = {
      {"plain groups", "QUJD", true, "ABC"},
      {"one pad", "QUI=", true, "AB"},
      {"two pads", "QQ==", true, "A"},
      {"full alphabet", "+/+/", true, "\xfb\xff\xbf"},
      {"blanks and line breaks skipped", " QU\r\nJD\tRA ==", true, "ABCD"},
      {"foreign ASCII skipped", "Q-U_J:D;", true, "ABC"},
      {"completed pad ends decoding", "QQ==QUJD", true, "A"},
      {"rest after completed pad ignored, even a lone char", "QUI=Q", true, "AB"},
      {"pad before a full pad is skipped", "QU=JD", true, "ABC"},
      {"pads split by skipped chars still count", "QQ= =", true, "A"},
      {"pad in an empty group skipped", "=QUJD", true, "ABC"},
      {"pad after one char skipped, group then closes", "Q=Q==", true, "A"},
      {"empty text", "", true, ""},
      {"only skipped characters", "!!!!", true, ""},
      {"only pads", "====", true, ""},
      {"one char in last group", "QUJDQ", false, ""},
      {"two chars without pad", "QUI", false, ""},
      {"three chars one pad short", "QQ=", false, ""},
      {"non-ASCII", "QUJD\xc3\xa9", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::string err;
    bool ok = _decode_base64_lenient(c.text, &out, &err);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    } else {
      // The decoder leaves out unspecified after a refusal, so its contents are not looked at.
      EXPECT_FALSE(err.empty());
    }
  }
}

TEST(Base64Test, StrictDecodingTakesOnlyTheCanonicalForm) {
  // "QR==" gathers 16 and 17 into 1041, whose low four bits are 1, so it is refused where "QQ==",
  // giving 1040, passes. At most two pads are stripped, so "====" fails on its first character.
  const Case cases[] = {
      {"plain groups", "QUJD", true, "ABC"},
      {"one pad", "QUI=", true, "AB"},
      {"two pads", "QQ==", true, "A"},
      {"full alphabet", "+/+/", true, "\xfb\xff\xbf"},
      {"empty text", "", true, ""},
      {"missing pad", "QUI", false, ""},
      {"line break", "QUJD\nQUJD", false, ""},
      {"blank", "QU JD", false, ""},
      {"url-safe alphabet", "-_-_", false, ""},
      {"pad inside", "QQ==QUJD", false, ""},
      {"three pads", "Q===", false, ""},
      {"only pads", "====", false, ""},
      {"data URL prefix", "data:image/png;base64,QUJD", false, ""},
      {"pad bits set under two pads", "QR==", false, ""},
      {"pad bits set under one pad", "QUJ=", false, ""},
      {"non-ASCII", "QU\xc3\xa9", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::string err;
    const bool ok = _decode_base64_strict(c.text, &out, &err);
    EXPECT_EQ(ok, c.ok) << err;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
}

}  // namespace
}  // namespace mosslet
