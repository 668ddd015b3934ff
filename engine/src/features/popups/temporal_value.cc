#include "src/features/popups/temporal_value.h"

#include <cstdio>
#include <cstdlib>

namespace dzengine {
namespace popups {
namespace {

bool Leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : kDays[month - 1];
}

// 0 Monday ... 6 Sunday (Zeller's congruence, for the proleptic Gregorian calendar).
int Weekday(int year, int month, int day) {
  if (month < 3) {
    month += 12;
    year -= 1;
  }
  const int k = year % 100;
  const int j = year / 100;
  const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 Saturday
  return (h + 5) % 7;
}

int DayOfYear(int year, int month, int day) {
  int days = day;
  for (int m = 1; m < month; ++m)
    days += DaysIn(year, m);
  return days;
}

int WeeksIn(int year) {
  // A year has 53 weeks when it starts on a Thursday, or a leap year on a Wednesday.
  const int first = Weekday(year, 1, 1);
  return first == 3 || (first == 2 && Leap(year)) ? 53 : 52;
}

// Digits at |at| of exactly |count|; -1 otherwise.
int Digits(const std::string& text, size_t at, size_t count) {
  if (at + count > text.size())
    return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY" (four digits or more, as HTML allows) at the start; its length in |length|.
int Year(const std::string& text, size_t* length) {
  size_t digits = 0;
  while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  if (digits < 4)
    return -1;
  *length = digits;
  const int year = Digits(text, 0, digits);
  return year >= 1601 && year <= 30827 ? year : -1;  // what SYSTEMTIME holds
}

bool ParseDate(const std::string& text, size_t* end, SYSTEMTIME* time) {
  size_t n = 0;
  const int year = Year(text, &n);
  if (year < 0 || text.size() < n + 6 || text[n] != '-' || text[n + 3] != '-')
    return false;
  const int month = Digits(text, n + 1, 2);
  const int day = Digits(text, n + 4, 2);
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month))
    return false;
  time->wYear = static_cast<WORD>(year);
  time->wMonth = static_cast<WORD>(month);
  time->wDay = static_cast<WORD>(day);
  time->wDayOfWeek = static_cast<WORD>((Weekday(year, month, day) + 1) % 7);
  *end = n + 6;
  return true;
}

bool ParseTime(const std::string& text, size_t at, SYSTEMTIME* time) {
  const int hour = Digits(text, at, 2);
  if (hour < 0 || hour > 23 || text.size() < at + 5 || text[at + 2] != ':')
    return false;
  const int minute = Digits(text, at + 3, 2);
  if (minute < 0 || minute > 59)
    return false;
  int second = 0;
  int millis = 0;
  size_t end = at + 5;
  if (end < text.size()) {
    if (text[end] != ':')
      return false;
    second = Digits(text, end + 1, 2);
    if (second < 0 || second > 59)
      return false;
    end += 3;
    if (end < text.size()) {
      if (text[end] != '.' || end + 1 >= text.size() || text.size() - end - 1 > 3)
        return false;
      millis = Digits(text, end + 1, text.size() - end - 1);
      if (millis < 0)
        return false;
      for (size_t digits = text.size() - end - 1; digits < 3; ++digits)
        millis *= 10;
    }
  }
  time->wHour = static_cast<WORD>(hour);
  time->wMinute = static_cast<WORD>(minute);
  time->wSecond = static_cast<WORD>(second);
  time->wMilliseconds = static_cast<WORD>(millis);
  return true;
}

void SetDay(SYSTEMTIME* time, int year, int month, int day) {
  time->wYear = static_cast<WORD>(year);
  time->wMonth = static_cast<WORD>(month);
  time->wDay = static_cast<WORD>(day);
  time->wDayOfWeek = static_cast<WORD>((Weekday(year, month, day) + 1) % 7);
}

}  // namespace

void IsoWeekOf(int year, int month, int day, int* week_year, int* week) {
  const int ordinal = DayOfYear(year, month, day);
  const int weekday = Weekday(year, month, day) + 1;  // 1 Monday ... 7 Sunday
  int number = (ordinal - weekday + 10) / 7;
  int owner = year;
  if (number < 1) {
    owner = year - 1;
    number = WeeksIn(owner);
  } else if (number > WeeksIn(year)) {
    owner = year + 1;
    number = 1;
  }
  *week_year = owner;
  *week = number;
}

bool ParseTemporal(PopupKind kind, const std::string& value, SYSTEMTIME* time) {
  SYSTEMTIME out = {};
  SetDay(&out, 1970, 1, 1);
  size_t end = 0;
  switch (kind) {
    case PopupKind::kDate:
      if (!ParseDate(value, &end, &out) || end != value.size())
        return false;
      break;
    case PopupKind::kTime:
      if (!ParseTime(value, 0, &out))
        return false;
      break;
    case PopupKind::kDateTimeLocal:
      if (!ParseDate(value, &end, &out) || end >= value.size() ||
          (value[end] != 'T' && value[end] != ' ') || !ParseTime(value, end + 1, &out))
        return false;
      break;
    case PopupKind::kMonth: {
      size_t n = 0;
      const int year = Year(value, &n);
      const int month =
          year < 0 || value.size() != n + 3 || value[n] != '-' ? -1 : Digits(value, n + 1, 2);
      if (month < 1 || month > 12)
        return false;
      SetDay(&out, year, month, 1);
      break;
    }
    case PopupKind::kWeek: {
      size_t n = 0;
      const int year = Year(value, &n);
      const int week = year < 0 || value.size() != n + 4 || value[n] != '-' || value[n + 1] != 'W'
                           ? -1
                           : Digits(value, n + 2, 2);
      if (week < 1 || week > WeeksIn(year))
        return false;
      // Week 1 holds the year's first Thursday; its Monday is up to three days before 1 January.
      int ordinal = (week - 1) * 7 + 1 - Weekday(year, 1, 4) + 3;  // day of the year, Monday
      int y = year;
      while (ordinal < 1) {
        y -= 1;
        ordinal += Leap(y) ? 366 : 365;
      }
      while (ordinal > (Leap(y) ? 366 : 365)) {
        ordinal -= Leap(y) ? 366 : 365;
        y += 1;
      }
      int month = 1;
      while (ordinal > DaysIn(y, month)) {
        ordinal -= DaysIn(y, month);
        ++month;
      }
      if (y < 1601)
        return false;
      SetDay(&out, y, month, ordinal);
      break;
    }
    default:
      return false;
  }
  *time = out;
  return true;
}

std::string FormatTemporal(PopupKind kind, const SYSTEMTIME& time, bool with_seconds) {
  char buffer[40] = {};
  char clock[16] = {};
  if (with_seconds)
    snprintf(clock, sizeof(clock), "%02u:%02u:%02u", time.wHour, time.wMinute, time.wSecond);
  else
    snprintf(clock, sizeof(clock), "%02u:%02u", time.wHour, time.wMinute);
  switch (kind) {
    case PopupKind::kDate:
      snprintf(buffer, sizeof(buffer), "%04u-%02u-%02u", time.wYear, time.wMonth, time.wDay);
      break;
    case PopupKind::kTime:
      return clock;
    case PopupKind::kDateTimeLocal:
      snprintf(buffer, sizeof(buffer), "%04u-%02u-%02uT%s", time.wYear, time.wMonth, time.wDay,
               clock);
      break;
    case PopupKind::kMonth:
      snprintf(buffer, sizeof(buffer), "%04u-%02u", time.wYear, time.wMonth);
      break;
    case PopupKind::kWeek: {
      int week_year = 0;
      int week = 0;
      IsoWeekOf(time.wYear, time.wMonth, time.wDay, &week_year, &week);
      snprintf(buffer, sizeof(buffer), "%04d-W%02d", week_year, week);
      break;
    }
    default:
      return std::string();
  }
  return buffer;
}

bool TemporalWantsSeconds(PopupKind kind, const std::string& value, const std::string& step) {
  if (kind != PopupKind::kTime && kind != PopupKind::kDateTimeLocal)
    return false;
  const size_t clock = kind == PopupKind::kTime ? 0 : value.find_first_of("T ");
  if (clock != std::string::npos && value.size() > (kind == PopupKind::kTime ? 5 : clock + 6))
    return true;
  if (step.empty() || step == "any")
    return step == "any";
  char* end = nullptr;
  const double seconds = strtod(step.c_str(), &end);
  return end && *end == '\0' && seconds > 0 && static_cast<long long>(seconds) % 60 != 0;
}

SYSTEMTIME Today() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  now.wHour = now.wMinute = now.wSecond = now.wMilliseconds = 0;
  return now;
}

}  // namespace popups
}  // namespace dzengine
