// The codes a host passes to its response function, and the text of each. A negative code is
// the page's error code; its text is used when the host gives none of its own.
#pragma once

namespace dz {

namespace bridge {

constexpr int kResponseSuccess = 0;
// The host answers later, through Browser_ResponseQuery.
constexpr int kResponseLater = 1;
// The codes the library itself sends: the request is valid JSON but not an object;
constexpr int kInvalidQueryParam = -11;
// the request cannot be taken: it would pass its browser's budget for waiting requests, there is
// no memory for it, or the home thread cannot be reached.
constexpr int kClientInternalError = -10;

// The fixed text of a code; "CefApi things go wrong" for a code without one of its own.
const char* ResponseCodeText(int code);

}  // namespace bridge

}  // namespace dz
