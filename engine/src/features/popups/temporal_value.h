// The values of date and time inputs as the page has them ("2024-02-29", "13:45", "13:45:30",
// "2024-02-29T13:45", "2024-02", "2024-W09") and the SYSTEMTIME the Windows pickers take.
#pragma once

#include <windows.h>

#include <string>

#include "src/features/popups/popup_report.h"

namespace dzengine {
namespace popups {

// Reads |value| of an input of |kind| (date, time, datetime-local, month or week) into |time|:
// a week reads as its Monday, a month as its first day, a time on 1 January 1970. False for an
// empty or malformed value, or a date that does not exist.
bool ParseTemporal(PopupKind kind, const std::string& value, SYSTEMTIME* time);
// The value an input of |kind| takes for |time|. Seconds are written only when |with_seconds|
// (a time or datetime-local whose step is under a minute, or whose value had them).
std::string FormatTemporal(PopupKind kind, const SYSTEMTIME& time, bool with_seconds);
// Whether a picker for |value| and |step| shows seconds.
bool TemporalWantsSeconds(PopupKind kind, const std::string& value, const std::string& step);

// The ISO 8601 week of a day: its week-numbering year and week (1 to 53).
void IsoWeekOf(int year, int month, int day, int* week_year, int* week);
// Today, in local time.
SYSTEMTIME Today();

}  // namespace popups
}  // namespace dzengine
