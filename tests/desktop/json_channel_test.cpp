/*
 * Checks both directions of the JSON channel between page and host. Incoming UTF-16 text goes
 * through parsePageCall, which reports a refusal in the call's error and leaves Base64 arguments
 * as text; decodePageArgs then turns that text into bytes. Outgoing, answerMessage and
 * eventMessage build UTF-8 JSON around a reply or an event. The tests compare whole messages, so
 * member order and escaping are part of what is fixed here.
 */
#include "desktop/webview2/json_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using desktop::PageArg;
using desktop::PageCall;
using desktop::parsePageCall;

std::string text(const zorerid::SecretBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(PageMessage, ReadsACallWithBytesAndFlags) {
  PageCall c = parsePageCall(
      u" {\"id\":7, \"call\":\"Decrypt\",\"args\":[{\"b64\":\"AAEC\\/w==\"}, true,false]} ");
  ASSERT_TRUE(c.error.ok()) << c.error.message();
  EXPECT_EQ(c.id, 7u);
  EXPECT_EQ(c.method, "Decrypt");
  ASSERT_EQ(c.args.size(), 3u);
  EXPECT_EQ(text(c.args[0].base64), "AAEC/w==");
  EXPECT_TRUE(c.args[1].flag);
  EXPECT_FALSE(c.args[2].isBytes);
  EXPECT_FALSE(c.args[2].flag);

  auto args = desktop::decodePageArgs(c.args);
  ASSERT_TRUE(args);
  // The eight characters AAEC/w== give four bytes: AAEC is 0, 1, 2, and "/w" (63, 48) is 63 * 4 +
  // 3 = 255.
  const auto& bytes = std::get<zorerid::SecretBytes>((*args)[0]);
  EXPECT_EQ(std::vector<uint8_t>(bytes.span().begin(), bytes.span().end()),
            (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_TRUE(c.args[0].base64.empty());  // the text is gone once decoded
  EXPECT_TRUE(std::get<bool>((*args)[1]));
}

// "\/" may stand for any slash of the Base64, at any place and any number of
// times; the text comes out without the backslashes.
TEST(PageMessage, SlashEscapesAnywhere) {
  struct Case {
    std::u16string b64;
    std::string text;
  };
  // Escapes stand first, last, back to back and, in the final case, only after 47 plain
  // characters, so a long run without escapes must not hide a late one.
  const Case cases[] = {
      {u"\\/\\/8A\\/w\\/\\/", "//8A/w//"},
      {u"\\/w==", "/w=="},
      {u"AAAA\\/\\/\\/\\/AAA\\/", "AAAA////AAA/"},
      {u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\\/", std::string(47, 'A') + "/"},
  };
  for (const Case& c : cases) {
    PageCall call =
        parsePageCall(u"{\"id\":1,\"call\":\"Decrypt\",\"args\":[{\"b64\":\"" + c.b64 + u"\"}]}");
    ASSERT_TRUE(call.error.ok()) << c.text;
    ASSERT_EQ(call.args.size(), 1u);
    EXPECT_EQ(text(call.args[0].base64), c.text);
  }
  // In order: a backslash that swallows the closing quote, an escaped backslash before a plain
  // slash, an escape JSON does not have, and a backslash before a control character.
  for (std::u16string bad : {u"AA\\", u"AA\\\\/A", u"\\A==", u"A\\\u0001"}) {
    PageCall call =
        parsePageCall(u"{\"id\":1,\"call\":\"Decrypt\",\"args\":[{\"b64\":\"" + bad + u"\"}]}");
    EXPECT_FALSE(call.error.ok()) << std::string(bad.begin(), bad.end());
  }
}

TEST(PageMessage, NoArgumentsAndAnyMemberOrder) {
  PageCall c = parsePageCall(u"{\"args\":[],\"call\":\"WipeNow\",\"id\":0}");
  ASSERT_TRUE(c.error.ok());
  // Zero is a valid id, so only hasId tells it from a call that carried none.
  EXPECT_TRUE(c.hasId);
  EXPECT_EQ(c.method, "WipeNow");
  EXPECT_TRUE(c.args.empty());
}

TEST(PageMessage, RefusesEveryOtherForm) {
  struct Case {
    std::u16string json;
    // Whether a usable id had been read before the message was refused; it stays true when the
    // fault comes later in the text.
    bool hasId;
  };
  const Case cases[] = {
      {u"", false},
      {u"[]", false},
      {u"\"x\"", false},
      {u"{\"call\":\"WipeNow\",\"args\":[]}", false},
      {u"{\"id\":1,\"id\":2,\"call\":\"WipeNow\",\"args\":[]}", true},
      {u"{\"id\":-1,\"call\":\"WipeNow\",\"args\":[]}", false},
      {u"{\"id\":1.5,\"call\":\"WipeNow\",\"args\":[]}", false},
      {u"{\"id\":01,\"call\":\"WipeNow\",\"args\":[]}", false},
      {u"{\"id\":9007199254740993,\"call\":\"WipeNow\",\"args\":[]}", false},
      {u"{\"id\":1,\"call\":\"WipeNow\"}", true},
      {u"{\"id\":1,\"call\":\"WipeNow\",\"args\":[]", true},
      {u"{\"id\":1,\"call\":\"WipeNow\",\"args\":[]}x", true},
      {u"{\"id\":1,\"call\":\"WipeNow\",\"args\":[],\"more\":1}", true},
      {u"{\"id\":1,\"call\":\"Wipe\\u004eow\",\"args\":[]}", true},
      {u"{\"id\":1,\"call\":\"Wip\u00e9\",\"args\":[]}", true},
      {u"{\"id\":1,\"call\":7,\"args\":[]}", true},
      {u"{\"id\":1,\"call\":\"Decrypt\",\"args\":[1,2]}", true},
      {u"{\"id\":1,\"call\":\"Decrypt\",\"args\":[null]}", true},
      {u"{\"id\":1,\"call\":\"Decrypt\",\"args\":[{\"b64\":\"AA==\",\"x\":1}]}", true},
      {u"{\"id\":1,\"call\":\"Decrypt\",\"args\":[{\"b64\":\"A\nA\"}]}", true},
      {u"{\"id\":1,\"call\":\"Decrypt\",\"args\":[true,]}", true},
      {u"{\"id\":1,\"call\":\"X\",\"args\":[true,true,true,true,true,true,true,true,true]}", true},
  };
  for (const Case& c : cases) {
    PageCall call = parsePageCall(c.json);
    EXPECT_FALSE(call.error.ok()) << std::string(c.json.begin(), c.json.end());
    EXPECT_EQ(call.hasId, c.hasId) << std::string(c.json.begin(), c.json.end());
    // Holds even where valid arguments came before the fault, as in [true,].
    EXPECT_TRUE(call.args.empty());
  }
}

TEST(PageMessage, BadBase64IsRefusedWhenDecoded) {
  PageCall c = parsePageCall(u"{\"id\":3,\"call\":\"Decrypt\",\"args\":[{\"b64\":\"A*==\"}]}");
  // Parsing lets the asterisk through; the Base64 alphabet is checked only on decoding.
  ASSERT_TRUE(c.error.ok());
  EXPECT_FALSE(desktop::decodePageArgs(c.args));
}

TEST(PageMessage, AnswersAndEvents) {
  desktop::PageReply ok;
  ok.json = "{\"a\":1}";
  EXPECT_EQ(text(desktop::answerMessage(5, ok, "")), "{\"id\":5,\"result\":{\"a\":1}}");
  // Naming a bytes member adds it inside the object already in json, after a comma; the bytes of
  // "hi" become aGk=.
  ok.bytesMember = "plainBytes";
  ok.bytes = zorerid::SecretBytes::copyOf(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>("hi"), 2));
  EXPECT_EQ(text(desktop::answerMessage(5, ok, "")),
            "{\"id\":5,\"result\":{\"a\":1,\"plainBytes\":{\"b64\":\"aGk=\"}}}");
  // An empty object needs no comma, and empty bytes still send the member, with an empty string.
  ok.json = "{}";
  ok.bytes = zorerid::SecretBytes{};
  EXPECT_EQ(text(desktop::answerMessage(5, ok, "")),
            "{\"id\":5,\"result\":{\"plainBytes\":{\"b64\":\"\"}}}");
  EXPECT_EQ(text(desktop::answerMessage(6, desktop::PageReply{}, "")),
            "{\"id\":6,\"result\":null}");
  desktop::PageReply failed;
  // The "x" never shows up in the message: the error only selects the failure form, and the text
  // sent is the third argument.
  failed.error = errs::Error::plain("x");
  EXPECT_EQ(text(desktop::answerMessage(8, failed, "密码\"错\\误\n")),
            "{\"id\":8,\"error\":\"密码\\\"错\\\\误\\u000a\"}");
  // The separator of a named failure (desktop::rejectionText) travels escaped.
  EXPECT_EQ(text(desktop::answerMessage(9, failed, "auth\x1f\x1fs")),
            "{\"id\":9,\"error\":\"auth\\u001f\\u001fs\"}");
  // The data is inserted as JSON, so "3" arrives as a number, not a string.
  EXPECT_EQ(text(desktop::eventMessage("vault:expired", "3")),
            "{\"event\":\"vault:expired\",\"data\":3}");
}

}  // namespace
