// What the library's resource handlers share: the answer's headers and the reading of a body
// held in memory.
#pragma once

#include <cstddef>
#include <string>

#include "include/cef_request.h"
#include "include/cef_response.h"

namespace dz {

namespace schemebody {

// Status 200, `mime_type`, and "Access-Control-Allow-Origin: *" added to the headers.
void FillOpenResponse(CefRefPtr<CefResponse> response, const std::string& mime_type);

// Copies the next piece of `content` (at most `bytes_to_read` bytes from `*offset`) to
// `data_out`, advances `*offset` and sets `bytes_read`. False at the end (bytes_read untouched).
bool ReadPiece(const std::string& content,
               size_t* offset,
               void* data_out,
               int bytes_to_read,
               int& bytes_read);

// The request's body as text: the bytes of its first element up to the first zero byte; empty
// without a body. `has_body` says whether there was a body element. Throws std::bad_alloc when
// the body does not fit in memory.
std::string FirstBodyText(CefRefPtr<CefRequest> request, bool* has_body);

}  // namespace schemebody

}  // namespace dz
