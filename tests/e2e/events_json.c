/*
 * Checks and reads flat JSON documents without building a tree. walk steps once through the text,
 * enforcing the strict layout, and passes each member to an optional visitor as pointers into the
 * caller's buffer. doc_well_formed runs it without a visitor to judge the whole text, while
 * doc_string and doc_int go through find, which stops at the wanted key. The readers depend on
 * checks already made during the walk, so a document should pass doc_well_formed before they are
 * used.
 */
#include "events_json.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int utf8_valid(const char* text, size_t n) {
  const unsigned char* s = (const unsigned char*)text;
  size_t i = 0;
  while (i < n) {
    unsigned c = s[i];
    size_t extra;
    unsigned code, min;
    size_t k;
    if (c < 0x80) {
      ++i;
      continue;
    }
    /* C0 and C1 are left out because they could only begin overlong forms of ASCII characters. */
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07, min = 0x10000;
    } else {
      return 0;
    }
    /* Refuses a sequence cut off by the end of the text before its continuation bytes are read. */
    if (i + extra >= n)
      return 0;
    for (k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        return 0;
      /* Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
         0x20AC, above the three-byte minimum of 0x800. */
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return 0;
    i += extra + 1;
  }
  return 1;
}

/* One parsed member: the raw key and the raw value text. */
typedef struct {
  /* Points into the document text, so a member is usable only while that text lives. Escapes are
     still in place. */
  const char* key;
  size_t key_len;
  const char* value; /* the opening quotation mark of a string, or the first digit */
  /* One past the closing quotation mark or the last digit. */
  const char* value_end;
  int is_string;
} member;

static int hex4(const char* p, unsigned* out) {
  unsigned v = 0;
  int i;
  for (i = 0; i < 4; ++i) {
    char c = p[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= (unsigned)(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= (unsigned)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= (unsigned)(c - 'A' + 10);
    else
      return 0;
  }
  *out = v;
  return 1;
}

/* Skips a string starting at its opening quotation mark; NULL when it breaks the rules. */
static const char* skip_string(const char* p, const char* end, const char** why) {
  ++p;
  while (p < end && *p != '"') {
    unsigned char c = (unsigned char)*p;
    if (c < 0x20) {
      *why = "raw control character in a string";
      return NULL;
    }
    if (c == '\\') {
      unsigned code;
      if (p + 1 >= end) {
        *why = "escape at the end";
        return NULL;
      }
      switch (p[1]) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p += 2;
          continue;
        case 'u':
          /* The length test comes first so that hex4 never reads beyond end. */
          if (p + 6 > end || !hex4(p + 2, &code)) {
            *why = "bad \\u escape";
            return NULL;
          }
          if (code >= 0x20) {
            *why = "a character other than a control character is \\u-escaped";
            return NULL;
          }
          p += 6;
          continue;
        default:
          *why = "an escape JSON does not need";
          return NULL;
      }
    }
    ++p;
  }
  if (p >= end) {
    *why = "unterminated string";
    return NULL;
  }
  return p + 1;
}

/* Calls visit for every member in order; answers 0 (with why) when the document is not a
 * compact flat object. visit answers non-zero to stop early. */
static int walk(const char* json,
                int length,
                int (*visit)(const member*, void*),
                void* ctx,
                const char** why) {
  const char* p = json;
  const char* end = json + length;
  const char* prev_key = NULL;
  size_t prev_len = 0;
  if (p >= end || *p != '{') {
    *why = "not an object";
    return 0;
  }
  ++p;
  if (p < end && *p == '}')
    return p + 1 == end ? 1 : (*why = "text after the object", 0);
  for (;;) {
    member m;
    if (p >= end || *p != '"') {
      *why = "expected a key (no spaces allowed)";
      return 0;
    }
    m.key = p + 1;
    p = skip_string(p, end, why);
    if (!p)
      return 0;
    m.key_len = (size_t)(p - 1 - m.key);
    if (prev_key) {
      /* Compares the common prefix, then the lengths. "ab" followed by "a" ties on one byte and
         fails because 2 >= 1; a duplicate key fails the same way. */
      size_t n = prev_len < m.key_len ? prev_len : m.key_len;
      int order = memcmp(prev_key, m.key, n);
      if (order > 0 || (order == 0 && prev_len >= m.key_len)) {
        *why = "keys not in ascending byte order";
        return 0;
      }
    }
    prev_key = m.key;
    prev_len = m.key_len;
    if (p >= end || *p != ':') {
      *why = "expected a colon";
      return 0;
    }
    ++p;
    m.value = p;
    if (p < end && *p == '"') {
      m.is_string = 1;
      p = skip_string(p, end, why);
      if (!p)
        return 0;
    } else {
      m.is_string = 0;
      if (p < end && *p == '-')
        ++p;
      if (p >= end || *p < '0' || *p > '9') {
        *why = "a value that is neither a string nor an integer";
        return 0;
      }
      /* Refuses 007 but accepts a lone 0, also after a minus sign. */
      if (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9') {
        *why = "leading zero";
        return 0;
      }
      while (p < end && *p >= '0' && *p <= '9')
        ++p;
    }
    m.value_end = p;
    /* The visitor runs before the text after the value is checked, so an early stop answers 1
       without judging the rest of the document. */
    if (visit && visit(&m, ctx))
      return 1;
    if (p < end && *p == ',') {
      /* The next round insists on a key, so a comma right before the closing brace is refused. */
      ++p;
      continue;
    }
    if (p < end && *p == '}' && p + 1 == end)
      return 1;
    *why = "expected a comma or the end of the object";
    return 0;
  }
}

int doc_well_formed(const char* json, int length, char* why, size_t why_size) {
  const char* reason = "";
  int ok;
  if (!json || length <= 0) {
    snprintf(why, why_size, "no document");
    return 0;
  }
  /* Catches an embedded zero byte and a length counted in characters: {"a":"é"} has 9 characters
     but 10 bytes in UTF-8. */
  if ((size_t)length != strlen(json)) {
    snprintf(why, why_size, "length %d is not the byte length %u", length, (unsigned)strlen(json));
    return 0;
  }
  if (!utf8_valid(json, (size_t)length)) {
    snprintf(why, why_size, "not valid UTF-8");
    return 0;
  }
  ok = walk(json, length, NULL, NULL, &reason);
  if (!ok)
    snprintf(why, why_size, "%s", reason);
  return ok;
}

/* State handed through walk to find_key; found is filled only when hit is 1. */
typedef struct {
  const char* key;
  member found;
  int hit;
} lookup;

static int find_key(const member* m, void* ctx) {
  lookup* l = (lookup*)ctx;
  /* Compares raw key text, so a key containing escapes matches only in its escaped spelling. */
  if (m->key_len == strlen(l->key) && memcmp(m->key, l->key, m->key_len) == 0) {
    l->found = *m;
    l->hit = 1;
    return 1;
  }
  return 0;
}

static int find(const char* json, const char* key, lookup* l) {
  const char* why = "";
  l->key = key;
  l->hit = 0;
  if (!json)
    return 0;
  /* The result of walk is not needed, since hit alone tells whether the key was reached. */
  walk(json, (int)strlen(json), find_key, l, &why);
  return l->hit;
}

int doc_string(const char* json, const char* key, char* out, size_t out_size) {
  lookup l;
  const char* p;
  size_t n = 0;
  if (!find(json, key, &l) || !l.found.is_string || out_size == 0)
    return 0;
  p = l.found.value + 1;
  while (p < l.found.value_end - 1) {
    char c = *p++;
    if (c == '\\') {
      unsigned code = 0;
      switch (*p++) {
        case 'b':
          c = '\b';
          break;
        case 'f':
          c = '\f';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        case 't':
          c = '\t';
          break;
        case 'u':
          /* skip_string has already checked the four digits and limited the value to below 0x20,
             so it fits in one char. */
          hex4(p, &code);
          p += 4;
          c = (char)code;
          break;
        default:
          /* p has moved past the escaped character, so p[-1] is the quotation mark or backslash
             itself. */
          c = p[-1];
          break;
      }
    }
    /* Keeps room for the terminator: an out_size of 4 holds at most 3 bytes. The contents of out
       count only when the result is 1. */
    if (n + 1 >= out_size)
      return 0;
    out[n++] = c;
  }
  out[n] = '\0';
  return 1;
}

int doc_int(const char* json, const char* key, long long* value) {
  lookup l;
  if (!find(json, key, &l) || l.found.is_string)
    return 0;
  *value = strtoll(l.found.value, NULL, 10);
  return 1;
}
