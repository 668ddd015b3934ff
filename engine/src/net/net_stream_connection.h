// Serving one answer of the stream server on a connection: reading the request head, dropping
// the request body and sending the answer's head and body as they come.
//
// The sockets do not block: every wait is a select with a time limit, so that a peer that goes
// away (or stops reading) never holds a connection's thread for good.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/net/net_response_stream.h"

namespace dzengine {

struct RequestHead {
  std::string target;
  int64_t content_length = 0;
  bool chunked = false;
  bool close = false;  // the client wants the connection closed after the answer
};

// The target of a request line ("GET /x HTTP/1.1" -> "/x"); empty when it has none.
std::string RequestTarget(const std::string& request_line);
// Reads a request head: |text| from the request line up to the blank line (without it). False
// when the request line is malformed.
bool ParseRequestHead(const std::string& text, RequestHead* head);
// Sends one answer: false when the connection can no longer be used. The head goes out with the
// first data, and whatever the queue holds goes out in one call, framed without copies.
bool SendStream(SOCKET s, const RequestHead& head, std::string rest, ResponseStream& stream);
// Sends every buffer of |buffers| in order with as few calls as the socket allows (no copies).
// Fails when the peer goes away or takes nothing for a long while. The buffers are used up.
bool SendGathered(SOCKET s, std::vector<WSABUF>* buffers);
WSABUF BufferOf(const std::string& data);

}  // namespace dzengine
