// Catalogue texts and numbers for the window kit.
#include "pm/texts.h"

#include <cmath>

#include "engine/messages/messages.h"

namespace {
// Converts catalogue texts to QString, and formats and parses numbers in the user's locale. The
// message functions all pass through DisplayText. The number functions share NumberLocale, so
// ParseMegabytes can read what MegabytesValueText writes, and ShownMegabytes uses that round trip
// to round to one decimal.
constexpr double SECTORS_PER_MB = 2048.0;
}

QString DisplayText(const std::string& text) {
    QString s = QString::fromLatin1(text.data(), qsizetype(text.size()));
    s.remove(QChar('\r'));
    return s;
}

QString MessageString(uint32_t number) { return DisplayText(GetMessageText(number)); }

QString MessageFormat(uint32_t number, std::initializer_list<FMT_ARG> args) {
    return DisplayText(FormatMessage(number, args));
}

QString MessageWithText(uint32_t number, const QString& text) {
    // A control character holds the argument's place through the Latin-1 formatting and is swapped
    // for the QString afterwards, so characters outside Latin-1 survive.
    const char marker[] = "\x1f";
    QString s = MessageFormat(number, {marker});
    s.replace(QChar(0x1f), text);
    return s;
}

QString MessageWithTexts(uint32_t number, const QString& first, const QString& second) {
    const char firstMarker[] = "\x1e", secondMarker[] = "\x1f";
    QString s = MessageFormat(number, {firstMarker, secondMarker});
    s.replace(QChar(0x1e), first);
    s.replace(QChar(0x1f), second);
    return s;
}

QLocale NumberLocale() {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale;
}

QString GroupedNumber(uint64_t value) { return NumberLocale().toString(qulonglong(value)); }

// 3072 sectors / 2048 give 1.5 megabytes.
QString MegabytesText(uint64_t sectors) { return MegabytesValueText(double(sectors) / SECTORS_PER_MB); }

QString MegabytesValueText(double megabytes) { return NumberLocale().toString(megabytes, 'f', 1); }

double ShownMegabytes(double megabytes) {
    // Stays 0 when the text does not parse to a finite number, as for an infinity.
    double shown = 0;
    ParseMegabytes(MegabytesValueText(megabytes), &shown);
    return shown;
}

bool ParseMegabytes(const QString& text, double* out) {
    bool ok = false;
    double value = NumberLocale().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) {
        // The C locale's form is accepted too ("1234.5").
        value = QLocale::c().toDouble(text.trimmed(), &ok);
        // The caller's value is left untouched on failure.
        if (!ok || !std::isfinite(value)) return false;
    }
    *out = value;
    return true;
}
