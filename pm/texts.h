// Catalogue texts as the window kit shows them, and numbers in the user's
// format.
#pragma once
#include <QLocale>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/messages/formattext.h"

// A text of the program (ISO 8859-1) as the kit shows it; carriage returns
// are dropped, line feeds kept.
QString DisplayText(const std::string& text);
// Message `number`, shown as DisplayText does.
QString MessageString(uint32_t number);
// FormatMessage of message `number` with the arguments, as DisplayText.
QString MessageFormat(uint32_t number, std::initializer_list<FMT_ARG> args);

// Message `number` whose one "%s" takes a text of the kit's (a number in
// the user's format, which may hold characters beyond ISO 8859-1).
QString MessageWithText(uint32_t number, const QString& text);
// The same for a message with two "%s".
QString MessageWithTexts(uint32_t number, const QString& first, const QString& second);

// The user's number format, always with thousands separators.
QLocale NumberLocale();
// A count with thousands separators ("1,234,567").
QString GroupedNumber(uint64_t value);
// Megabytes of a count of 512-byte sectors with one decimal ("1,023.5").
QString MegabytesText(uint64_t sectors);
// A value in megabytes with one decimal as MegabytesText shows it.
QString MegabytesValueText(double megabytes);
// Megabytes as shown with one decimal, read back (so compared at one decimal).
double ShownMegabytes(double megabytes);
// A typed megabyte value in the user's format; false for anything else.
bool ParseMegabytes(const QString& text, double* out);
