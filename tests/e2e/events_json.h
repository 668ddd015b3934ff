/* Reading the event documents of the end-to-end hosts: flat JSON objects of strings and
 * integers. The checks are strict on purpose: compact, keys in ascending byte order, UTF-8 not
 * ASCII-escaped (only the quotation mark, the backslash and control characters escaped). */
#ifndef DZ_E2E_EVENTS_JSON_H
#define DZ_E2E_EVENTS_JSON_H

#include <stddef.h>

/* Whether n bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). */
int utf8_valid(const char* text, size_t n);

/* Whether json (length bytes, zero-terminated right after them) is a flat document as
 * described above. On failure why receives the reason. */
int doc_well_formed(const char* json, int length, char* why, size_t why_size);

/* The unescaped string member key of a well-formed document into out (zero-terminated).
 * 0 when there is no such string member or it does not fit. */
int doc_string(const char* json, const char* key, char* out, size_t out_size);

/* The integer member key of a well-formed document. 0 when there is no such integer member. */
int doc_int(const char* json, const char* key, long long* value);

#endif
