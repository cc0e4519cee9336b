#pragma once
// The value forms of the "Settings" section of the settings file that only
// the window needs (colours of colour boxes, dates of the date picker); the
// rest, and the section itself, are in core/settings/SettingsRecord.h. The main
// window's LoadSettings and SaveSettings go through that module.

#include "core/settings/SettingsRecord.h"

#include <QColor>
#include <QDateTime>

#include <cstdint>

namespace settings {

// Colours: the signed decimal form of 0x00BBGGRR.
std::int32_t ColourCode(const QColor& colour);
QColor ColourOfCode(std::int32_t code);

// Day numbers: days since 30 December 1899 in local time, the fraction being
// the time of day.
double DayNumber(const QDateTime& moment);
QDateTime DateTimeOfDayNumber(double dayNumber);

}  // namespace settings
