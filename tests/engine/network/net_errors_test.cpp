// The one table of network errors: names in each spelling the protocol and the API use, codes
// back to names, and Chromium's own numbers.
#include <gtest/gtest.h>

#include "src/net/base/net_errors.h"

namespace {

using dzengine::ErrorCodeFromName;
using dzengine::ErrorName;
using dzengine::NetErrorShortName;

// The full name, the name without net:: and the bare name all give the same number; the first
// three rows show this with -102. Texts that name no known error give -2, the code of ERR_FAILED,
// so callers always get a usable code.
TEST(NetErrorsTest, NamesInEverySpellingGiveChromiumsNumbers) {
  const struct {
    const char* name;
    int code;
  } kCases[] = {
      {"net::ERR_CONNECTION_REFUSED", -102},
      {"ERR_CONNECTION_REFUSED", -102},
      {"CONNECTION_REFUSED", -102},
      {"net::ERR_ABORTED", -3},
      {"net::ERR_NAME_NOT_RESOLVED", -105},
      {"net::ERR_BLOCKED_BY_ORB", -32},
      {"net::ERR_PAC_SCRIPT_FAILED", -327},
      {"net::ERR_REQUEST_RANGE_NOT_SATISFIABLE", -328},
      {"net::ERR_CONTENT_DECODING_FAILED", -330},
      {"net::ERR_HTTP2_PROTOCOL_ERROR", -337},
      {"net::ERR_INVALID_AUTH_CREDENTIALS", -338},
      {"net::ERR_MISSING_AUTH_CREDENTIALS", -341},
      {"net::ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH", -346},
      {"net::ERR_HTTP2_PING_FAILED", -352},
      {"net::ERR_CONTENT_LENGTH_MISMATCH", -354},
      {"net::ERR_INSECURE_RESPONSE", -501},
      {"net::ERR_CERT_AUTHORITY_INVALID", -202},
      {"OK", 0},
      // Unknown, empty and malformed texts are a plain failure.
      {"net::ERR_NO_SUCH_ERROR", -2},
      {"", -2},
      {"net::", -2},
      {"garbage \xff", -2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorCodeFromName(c.name), c.code);
  }
}

TEST(NetErrorsTest, CodesGiveTheirNamesAndNamesTheirCodes) {
  // Walks the codes from 0 to -900 and checks each named one in both directions. ErrorName answers
  // ERR_FAILED for unknown numbers, so that name counts as a real entry only at -2.
  for (int code = 0; code >= -900; --code) {
    const std::string name = ErrorName(code);
    if (name == "ERR_FAILED" && code != -2)
      continue;  // not in the table
    SCOPED_TRACE(name);
    // Two codes sharing a name would fail here, since the name can lead back to only one of them.
    EXPECT_EQ(ErrorCodeFromName(name), code) << "each code has one name";
    EXPECT_EQ(ErrorCodeFromName("net::" + name), code);
  }
  EXPECT_EQ(ErrorName(-105), "ERR_NAME_NOT_RESOLVED");
  // Gaps inside the range and numbers outside it, such as 12345, get the same fallback.
  EXPECT_EQ(ErrorName(-334), "ERR_FAILED") << "no error has this number";
  EXPECT_EQ(ErrorName(12345), "ERR_FAILED");
}

TEST(NetErrorsTest, ShortNamesDropOnlyTheProtocolPrefix) {
  EXPECT_EQ(NetErrorShortName("net::ERR_CONNECTION_REFUSED"), "ERR_CONNECTION_REFUSED");
  EXPECT_EQ(NetErrorShortName("ERR_CONNECTION_REFUSED"), "ERR_CONNECTION_REFUSED");
  // The prefix is dropped in front of an ERR_ name but kept before OK, unlike in
  // ErrorCodeFromName's spellings.
  EXPECT_EQ(NetErrorShortName("net::OK"), "net::OK");
  EXPECT_EQ(NetErrorShortName("something else"), "something else");
}

}  // namespace
