/* Just enough JSON reading for the demo's requests, which look like
 *   {"method":"external.echo","args":["text"]}
 * A real host would use its JSON library. */
#include <stdlib.h>
#include <string.h>

#include "sample.h"

/* Copies the JSON string that starts at `at` (just after its opening quote) into out, turning
 * the escapes \" \\ \/ back into their characters; other escapes are kept as they are. */
static int copy_string(const char* at, char* out, size_t size) {
  size_t n = 0;
  if (size == 0)
    return 0;
  while (*at && *at != '"' && n + 1 < size) {
    if (at[0] == '\\' && (at[1] == '"' || at[1] == '\\' || at[1] == '/'))
      ++at;
    out[n++] = *at++;
  }
  out[n] = '\0';
  return 1;
}

int request_method(const char* request, char* out, size_t size) {
  const char* at = strstr(request, "\"method\":\"");
  if (size)
    out[0] = '\0';
  return at ? copy_string(at + strlen("\"method\":\""), out, size) : 0;
}

int request_text_arg(const char* request, char* out, size_t size) {
  const char* at = strstr(request, "\"args\":[\"");
  if (size)
    out[0] = '\0';
  return at ? copy_string(at + strlen("\"args\":[\""), out, size) : 0;
}

double request_number_arg(const char* request, double fallback) {
  const char* at = strstr(request, "\"args\":[");
  char* end;
  double value;
  if (!at)
    return fallback;
  at += strlen("\"args\":[");
  value = strtod(at, &end);
  return end == at ? fallback : value;
}
