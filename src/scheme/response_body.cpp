/*
 * Keeps no state between calls: the handler owns both the content and the offset, and passes the
 * same pair to ReadPiece until it returns false.
 */
#include "scheme/response_body.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace dz {

namespace schemebody {

void FillOpenResponse(CefRefPtr<CefResponse> response, const std::string& mime_type) {
  if (!response)
    return;
  response->SetMimeType(mime_type);
  response->SetStatus(200);
  // GetHeaderMap fills a copy, so the changed map has to be set back; headers already present are
  // kept.
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  headers.insert(std::make_pair(CefString("Access-Control-Allow-Origin"), CefString("*")));
  response->SetHeaderMap(headers);
}

bool ReadPiece(const std::string& content,
               size_t* offset,
               void* data_out,
               int bytes_to_read,
               int& bytes_read) {
  if (*offset >= content.size() || bytes_to_read <= 0 || !data_out)
    return false;
  // With 10 bytes of content, offset 8 and room for 4, this copies 2, and the next call returns
  // false.
  const size_t n = std::min(static_cast<size_t>(bytes_to_read), content.size() - *offset);
  std::memcpy(data_out, content.data() + *offset, n);
  *offset += n;
  bytes_read = static_cast<int>(n);
  return true;
}

std::string FirstBodyText(CefRefPtr<CefRequest> request, bool* has_body) {
  *has_body = false;
  CefRefPtr<CefPostData> post_data = request ? request->GetPostData() : nullptr;
  if (!post_data || post_data->GetElementCount() == 0)
    return std::string();
  CefPostData::ElementVector elements;
  post_data->GetElements(elements);
  if (elements.empty() || !elements.front())
    return std::string();
  *has_body = true;
  const size_t count = elements.front()->GetBytesCount();
  // Leaves room for the extra terminator byte. Without this check the vector could throw
  // std::length_error, which a caller that catches just std::bad_alloc would miss.
  if (count >= std::vector<char>().max_size())
    throw std::bad_alloc();
  std::vector<char> bytes(count + 1, '\0');  // may throw std::bad_alloc
  const size_t got = elements.front()->GetBytes(count, bytes.data());
  bytes[std::min(got, count)] = '\0';
  return std::string(bytes.data());
}

}  // namespace schemebody

}  // namespace dz
