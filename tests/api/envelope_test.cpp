/*
 * Holds SuccessResponse and ErrorResponse to the exact bytes they write into a Writer. Bodies are
 * compared whole, so key order, escaping and the newline at the end count, not just the values.
 * The status of the Writer is 200 for a coded error too; the "status" in the body tells the two
 * apart.
 */
#include "internal/api/envelope.h"

#include <gtest/gtest.h>

namespace bd::api {
namespace {

TEST(Envelope, SuccessWithoutPayloadIsAnEmptyObject) {
  Writer w;
  SuccessResponse({}, w);
  EXPECT_EQ(w.body, "{\"payload\":{},\"status\":\"success\"}\n");
  EXPECT_EQ(w.status, 200);
  Writer n;
  // A payload that is JSON null is written as {} too.
  SuccessResponse({}, n, nlohmann::ordered_json());
  EXPECT_EQ(n.body, w.body);
}

TEST(Envelope, KeepsKeyOrderAndEscapesMarkup) {
  nlohmann::ordered_json p;
  // zeta goes in first and has to come out first; a plain nlohmann::json would sort alpha before
  // it.
  p["zeta"] = "<b>&</b>";
  p["alpha"] = 1;
  Writer w;
  SuccessResponse({}, w, p);
  EXPECT_EQ(w.body, "{\"payload\":{\"zeta\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"alpha\":1},\"status\":\"success\"}\n");
}

TEST(Envelope, InvalidUtf8IsReplacedNotThrown) {
  nlohmann::ordered_json p;
  // The literal is split because a hex escape takes every hex digit after it, and b is one. The
  // byte FF is never valid UTF-8 and comes out as U+FFFD, which is EF BF BD.
  p["text"] = std::string("a\xff" "b");
  Writer w;
  SuccessResponse({}, w, p);
  EXPECT_EQ(w.body, "{\"payload\":{\"text\":\"a\xEF\xBF\xBD" "b\"},\"status\":\"success\"}\n");
}

TEST(Envelope, CodedErrorIsItsRecord) {
  Writer w;
  ErrorResponse({}, w, perror::New(4153, "Service Not Found. Invalid URL"));
  EXPECT_EQ(w.body,
            "{\"payload\":{\"code\":4153,\"message\":\"Service Not Found. Invalid URL\",\"details\":null},"
            "\"status\":\"error\"}\n");
  EXPECT_EQ(w.status, 200);
  Writer d;
  ErrorResponse({}, d, perror::NewWithDetails(4104, "quorum", {"a<b"}));
  EXPECT_EQ(d.body,
            "{\"payload\":{\"code\":4104,\"message\":\"quorum\",\"details\":[\"a\\u003cb\"]},\"status\":\"error\"}\n");
}

// Never an error that says nothing: one without a code of its own is
// answered as a task ends with it, 4100 and its text.
TEST(Envelope, PlainErrorIsAnInternalErrorWithItsText) {
  Writer w;
  ErrorResponse({}, w, perror::Plain("open /r/.chat.id.bin: No such file or directory"));
  EXPECT_EQ(w.body,
            "{\"payload\":{\"code\":4100,\"message\":\"open /r/.chat.id.bin: No such file or directory\","
            "\"details\":null},\"status\":\"error\"}\n");
  Writer beside;
  // Errors beside a success leave the status alone and follow it in a list.
  SuccessResponse({}, beside, nlohmann::ordered_json::array(), std::vector{perror::Plain("disk full")});
  EXPECT_EQ(beside.body,
            "{\"payload\":[],\"status\":\"success\",\"errors\":[{\"code\":4100,\"message\":\"disk full\","
            "\"details\":null}]}\n");
}

TEST(Envelope, ValidationResultMapsKeysToMessages) {
  Errors errs;
  // Added as sn, then name, but written sorted by key, and without a code.
  errs.Add("sn", {"cannot be blank", nullptr});
  errs.Add("name", {"the length must be between 1 and 64", nullptr});
  Writer w;
  ErrorResponse({}, w, errs);
  EXPECT_EQ(w.body,
            "{\"payload\":{\"name\":\"the length must be between 1 and 64\",\"sn\":\"cannot be blank\"},"
            "\"status\":\"error\"}\n");
}

}  // namespace
}  // namespace bd::api
