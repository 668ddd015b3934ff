// CefRequest, CefPostData, CefResponse and the protocol conversions of requests.
#include <gtest/gtest.h>

#include "include/cef_request.h"
#include "include/cef_response.h"
#include "src/net/net_base64.h"
#include "src/net/net_fetch_convert.h"
#include "src/net/net_request_impl.h"
#include "src/net/net_response_impl.h"

namespace {

using dzengine::Json;

// Header names are compared without case but stored in a multimap, which can hold the same name
// twice. The test covers both overwrite modes: false keeps the first value, true must leave
// exactly one.
TEST(RequestObjectsTest, HeadersAreFoundWithoutRegardToCaseAndOverwriteKeepsOneValue) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetHeaderByName("X-Token", "one", false);
  EXPECT_EQ(request->GetHeaderByName("x-token").ToString(), "one");
  request->SetHeaderByName("x-TOKEN", "two", false);  // no overwrite: unchanged
  EXPECT_EQ(request->GetHeaderByName("X-Token").ToString(), "one");
  CefRequest::HeaderMap map;
  request->GetHeaderMap(map);
  // A multimap emplace adds beside what is there, so the map now holds "one" and "three" under
  // names that differ only in case.
  map.emplace("x-token", "three");
  request->SetHeaderMap(map);
  // Overwriting has to drop both earlier entries, not just the first match; otherwise the size
  // below would be 2.
  request->SetHeaderByName("X-Token", "four", true);
  // The map still holds the two old entries here, so the size check also requires GetHeaderMap to
  // replace the contents rather than append to them.
  request->GetHeaderMap(map);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second.ToString(), "four");
}

// Uses NetRequest itself because SetReadOnly is not part of the public CefRequest interface.
// Setters on a read-only object do nothing and report nothing, so the test reads each value back.
TEST(RequestObjectsTest, ReadOnlyRequestsAndTheirBodiesIgnoreChanges) {
  CefRefPtr<dzengine::NetRequest> request = new dzengine::NetRequest();
  request->SetURL("http://a/");
  // The URL and body must be set before SetReadOnly, or they would be ignored like the later
  // calls.
  request->SetPostData(dzengine::PostDataFromBytes("body"));
  request->SetReadOnly(true);
  request->SetURL("http://b/");
  request->SetMethod("POST");
  request->SetHeaderByName("A", "1", true);
  EXPECT_EQ(request->GetURL().ToString(), "http://a/");
  // GET is the default method; setting a body did not change it, and the later SetMethod was
  // ignored.
  EXPECT_EQ(request->GetMethod().ToString(), "GET");
  EXPECT_TRUE(request->GetHeaderByName("A").empty());
  CefRefPtr<CefPostData> data = request->GetPostData();
  EXPECT_TRUE(data->IsReadOnly());
  EXPECT_FALSE(data->AddElement(CefPostDataElement::Create()));
  CefPostData::ElementVector elements;
  data->GetElements(elements);
  // Read-only has to reach down to the elements: they are handed out as live objects, and without
  // that this call would shorten the body to "x".
  elements[0]->SetToBytes(1, "x");
  EXPECT_EQ(dzengine::PostDataBytes(data), "body");
}

TEST(RequestObjectsTest, PostDataElementsHoldBinaryBytesAndJoinInOrder) {
  CefRefPtr<CefPostData> data = CefPostData::Create();
  // The explicit length 4 keeps the zero byte and what follows it; built from the bare literal,
  // the string would end after "a".
  const std::string binary("a\0b\xff", 4);
  CefRefPtr<CefPostDataElement> first = CefPostDataElement::Create();
  first->SetToBytes(binary.size(), binary.data());
  CefRefPtr<CefPostDataElement> second = CefPostDataElement::Create();
  second->SetToBytes(3, "end");
  EXPECT_TRUE(data->AddElement(first));
  EXPECT_FALSE(data->AddElement(first));  // the same element once
  EXPECT_TRUE(data->AddElement(second));
  EXPECT_EQ(first->GetType(), PDE_TYPE_BYTES);
  EXPECT_EQ(first->GetBytesCount(), 4u);
  char small[2];
  // A buffer smaller than the element gets only what fits: 2 of the 4 bytes, and the return value
  // is the number copied.
  EXPECT_EQ(first->GetBytes(sizeof(small), small), 2u);
  EXPECT_EQ(dzengine::PostDataBytes(data), binary + "end");
  EXPECT_TRUE(data->RemoveElement(first));
  EXPECT_EQ(data->GetElementCount(), 1u);
  // Turning the element into a file replaces its bytes, so the byte count falls from 4 to 0. It
  // was removed from the post data first.
  first->SetToFile(L"C:\\x.txt");
  EXPECT_EQ(first->GetType(), PDE_TYPE_FILE);
  EXPECT_EQ(first->GetBytesCount(), 0u);
}

TEST(RequestObjectsTest, ProtocolRequestsBecomeRequestsWithBodyReferrerAndType) {
  const Json request = {
      {"url", "https://host.myapp.dzscheme.invalid/a?b"},
      {"method", "POST"},
      {"headers", {{"Content-Type", "text/plain"}, {"Referer", "http://page/x"}}},
      {"postDataEntries", Json::array({{{"bytes", dzengine::Base64Encode(std::string("x\0y", 3))}},
                                       {{"bytes", dzengine::Base64Encode("z")}}})}};
  CefRefPtr<dzengine::NetRequest> made = dzengine::RequestFromProtocol(request, RT_XHR);
  EXPECT_EQ(made->GetURL().ToString(), "myapp://host/a?b");
  EXPECT_EQ(made->GetMethod().ToString(), "POST");
  EXPECT_EQ(made->GetReferrerURL().ToString(), "http://page/x");
  EXPECT_TRUE(made->GetHeaderByName("Referer").empty());
  EXPECT_EQ(made->GetHeaderByName("content-type").ToString(), "text/plain");
  EXPECT_EQ(made->GetPostData()->GetElementCount(), 2u);
  EXPECT_EQ(dzengine::PostDataBytes(made->GetPostData()), std::string("x\0yz", 4));
  EXPECT_EQ(made->GetResourceType(), RT_XHR);
  EXPECT_NE(made->GetIdentifier(), 0u);
}

TEST(RequestObjectsTest, OnlyChangedPartsAreContinued) {
  CefRefPtr<dzengine::NetRequest> original = dzengine::RequestFromProtocol(
      {{"url", "http://a/"}, {"method", "GET"}, {"headers", {{"Accept", "*/*"}}}}, RT_MAIN_FRAME);
  CefRefPtr<dzengine::NetRequest> request = original->Clone();
  EXPECT_TRUE(dzengine::ContinueChanges(original, request).empty());
  request->SetHeaderByName("X-Added", "yes", true);
  Json changes = dzengine::ContinueChanges(original, request);
  ASSERT_TRUE(changes.contains("headers"));
  EXPECT_FALSE(changes.contains("url"));
  EXPECT_EQ(changes["headers"].size(), 2u);
  request->SetURL("myapp://h/p");
  request->SetMethod("PUT");
  request->SetPostData(dzengine::PostDataFromBytes("hi"));
  changes = dzengine::ContinueChanges(original, request);
  EXPECT_EQ(changes["url"], "https://h.myapp.dzscheme.invalid/p");
  EXPECT_EQ(changes["method"], "PUT");
  EXPECT_EQ(changes["postData"], dzengine::Base64Encode("hi"));
}

// The network event delivers repeated headers as one value joined by newlines. "a=1\nb=2" must
// come out as two Set-Cookie entries, as two cookies cannot share one header line.
TEST(RequestObjectsTest, ResponsesFromTheNetworkSplitRepeatedHeadersAndContentType) {
  const Json response = {
      {"status", 404},
      {"statusText", "Not Found"},
      {"url", "http://a/"},
      {"mimeType", "text/html"},
      {"headers", {{"Content-Type", "text/html; charset=\"utf-8\""}, {"Set-Cookie", "a=1\nb=2"}}}};
  CefRefPtr<dzengine::NetResponse> made = dzengine::ResponseFromNetworkEvent(response);
  EXPECT_EQ(made->GetStatus(), 404);
  EXPECT_EQ(made->GetStatusText().ToString(), "Not Found");
  EXPECT_EQ(made->GetMimeType().ToString(), "text/html");
  // The charset is taken from the Content-Type parameter, without its quotes.
  EXPECT_EQ(made->GetCharset().ToString(), "utf-8");
  CefResponse::HeaderMap map;
  made->GetHeaderMap(map);
  EXPECT_EQ(map.count("Set-Cookie"), 2u);
  made->SetReadOnly(true);
  made->SetStatus(200);
  EXPECT_EQ(made->GetStatus(), 404);
}

TEST(RequestObjectsTest, Base64RoundTripsEveryByteAndRefusesGarbage) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  // The lengths cover each padding case: 1 and 256 leave one byte over (two pad signs), 2 leaves
  // two (one pad sign), and 0, 3 and 255 divide by three and need none.
  for (size_t cut : {0u, 1u, 2u, 3u, 255u, 256u}) {
    std::string decoded;
    ASSERT_TRUE(dzengine::Base64Decode(dzengine::Base64Encode(all.substr(0, cut)), &decoded));
    EXPECT_EQ(decoded, all.substr(0, cut));
  }
  std::string out;
  // '*' is outside the Base64 alphabet. The single character below carries just 6 bits, too few
  // for a byte.
  EXPECT_FALSE(dzengine::Base64Decode("ab*d", &out));
  EXPECT_FALSE(dzengine::Base64Decode("a", &out));
}

}  // namespace
