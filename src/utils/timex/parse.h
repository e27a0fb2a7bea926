// Reading date and time texts by layouts in reference-time notation.
//
// A layout is the rendering of the reference moment Mon Jan 2 15:04:05 MST
// 2006 (zone offset -07:00) in the wanted form. Its elements:
//   year       "2006" four digits, "06" two digits (69-99 are 19xx, 00-68
//              are 20xx)
//   month      "01" two digits, "1" one or two digits, "Jan", "January"
//   day        "02" two digits, "2" one or two digits, "_2" one or two
//              digits after an optional padding space
//   weekday    "Mon", "Monday" (read, checked to be a weekday name, and
//              otherwise ignored)
//   hour       "15" (0-23, one or two digits), "03" two digits and "3" one
//              or two digits (0-12, on the 12-hour clock)
//   minute     "04" two digits, "4" one or two digits
//   second     "05" two digits, "5" one or two digits; a fraction (a "." or
//              "," and digits) right after the seconds is read as well when
//              the layout has no fraction element there
//   fraction   ".000" (or ",000") exactly that many digits; ".999" (or
//              ",999") optional, any number of digits; digits past the
//              ninth are ignored
//   AM/PM      "PM", "pm" (the value's marker in either case)
//   zone       "MST" an abbreviation (three to five ASCII letters, the first
//              upper case, or a numeric one like "+03" or "-0530");
//              "-0700", "-07:00", "-07" a signed offset; "Z0700", "Z07:00"
//              the same, or "Z" for UTC
// Everything else in a layout must appear as it is in the value, except
// that a run of spaces matches a run of one or more spaces. Month and
// weekday names are matched without regard to case.
//
// Fields the layout does not have default to the year 0, January, day 1,
// 00:00:00. The zone:
// - "Z" gives UTC;
// - a numeric offset gives the local zone when the local zone has that
//   offset (and the abbreviation, if one was read) at that instant, else a
//   fixed zone with that offset named by the abbreviation (or unnamed);
// - an abbreviation alone: "UTC" gives UTC; an abbreviation the local zone
//   uses near that time gives the local zone with the offset it stands for
//   there; a numeric abbreviation gives a fixed zone of that name and
//   offset; any other gives a fixed zone of that name and offset 0;
// - a value without zone information is UTC.
#pragma once

#include <optional>
#include <string_view>

#include "utils/multierr/error.h"
#include "utils/timex/time.h"

namespace timex_ {

// The layouts known by name to Parse.
inline constexpr std::string_view kLayoutANSIC = "Mon Jan _2 15:04:05 2006";
inline constexpr std::string_view kLayoutRFC822 = "02 Jan 06 15:04 MST";
inline constexpr std::string_view kLayoutRFC822Z = "02 Jan 06 15:04 -0700";
inline constexpr std::string_view kLayoutRFC850 = "Monday, 02-Jan-06 15:04:05 MST";
inline constexpr std::string_view kLayoutRFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view kLayoutRFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kLayoutKitchen = "3:04PM";
inline constexpr std::string_view kLayoutStamp = "Jan _2 15:04:05";
inline constexpr std::string_view kLayoutDateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view kLayoutDate = "2006-01-02";
inline constexpr std::string_view kLayoutTime = "15:04:05";

// Reads `value` by `format`: a layout name ("ansic", "rfc822", "rfc822z",
// "rfc850", "rfc1123", "rfc1123z", "rfc3339", "kitchen", "stamp",
// "datetime", "date", "time"; exact, lower case) selects that layout, any
// other non-empty format is itself the layout, and its error is returned
// when the value does not fit. An empty format tries rfc3339, datetime,
// date, time, rfc1123, rfc1123z, ansic, rfc822, rfc822z, rfc850, kitchen
// and stamp in this order; when none fits, the error is "no supported
// date/time format found".
multierr::Result<Time> Parse(std::string_view value, std::string_view format);

// The layout that a name of Parse's list stands for (exact, lower case);
// nothing for any other text. Callers that accept names in any case
// lower-case the name for this look-up only, since a layout itself is case
// sensitive ("Jan" is a month element, "jan" is literal text).
std::optional<std::string_view> LayoutOfName(std::string_view name);

// Reads `value` by one layout. Errors:
//   parsing time "<value>" as "<layout>": cannot parse "<rest>" as "<element>"
//   parsing time "<value>": <field> out of range
//   parsing time "<value>": extra text: "<rest>"
// where texts are quoted with '"' and '\' escaped and control bytes and
// bytes that are not UTF-8 written as \xNN.
multierr::Result<Time> ParseLayout(std::string_view layout, std::string_view value);

}  // namespace timex_
