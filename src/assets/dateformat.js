// A small pattern-based date formatter, in local time:
//
//   dateFormat(new Date(2024, 0, 5, 9, 3), "yyyy/MM/dd(E) HH:mm")  ->  "2024/01/05(金) 09:03"
//
// Letters: yyyy yy (year), MM M (month), dd d (day), HH H (hour 0-23),
// hh h (hour 1-12), mm m (minute), ss s (second), SSS (millisecond),
// a (AM/PM), E (weekday, 日 to 土), EEE (weekday, Sun to Sat). Text inside
// single quotes is copied as it is, and '' stands for one quote, inside
// quoted text or outside; every other character is copied too.
(function (global) {
  "use strict";

  const WEEKDAYS_JA = ["日", "月", "火", "水", "木", "金", "土"];
  const WEEKDAYS_EN = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

  function pad(value, width) {
    return String(value).padStart(width, "0");
  }

  function hour12(date) {
    return date.getHours() % 12 === 0 ? 12 : date.getHours() % 12;
  }

  const FIELDS = {
    yyyy: (date) => pad(date.getFullYear(), 4),
    yy: (date) => pad(date.getFullYear() % 100, 2),
    MM: (date) => pad(date.getMonth() + 1, 2),
    M: (date) => String(date.getMonth() + 1),
    dd: (date) => pad(date.getDate(), 2),
    d: (date) => String(date.getDate()),
    HH: (date) => pad(date.getHours(), 2),
    H: (date) => String(date.getHours()),
    hh: (date) => pad(hour12(date), 2),
    h: (date) => String(hour12(date)),
    mm: (date) => pad(date.getMinutes(), 2),
    m: (date) => String(date.getMinutes()),
    ss: (date) => pad(date.getSeconds(), 2),
    s: (date) => String(date.getSeconds()),
    SSS: (date) => pad(date.getMilliseconds(), 3),
    a: (date) => (date.getHours() < 12 ? "AM" : "PM"),
    EEE: (date) => WEEKDAYS_EN[date.getDay()],
    E: (date) => WEEKDAYS_JA[date.getDay()],
  };

  // Longer letters first, so "yyyy" is not read as two "yy".
  const TOKEN = /'((?:[^']|'')*)'|yyyy|yy|MM|M|dd|d|HH|H|hh|h|mm|m|ss|s|SSS|a|EEE|E/g;

  function dateFormat(date, pattern) {
    if (!(date instanceof Date) || Number.isNaN(date.getTime())) {
      throw new TypeError("dateFormat needs a valid Date");
    }
    return String(pattern).replace(TOKEN, function (token, quoted) {
      if (quoted !== undefined) return quoted === "" ? "'" : quoted.replaceAll("''", "'");
      return FIELDS[token](date);
    });
  }

  global.dateFormat = dateFormat;
})(window);
