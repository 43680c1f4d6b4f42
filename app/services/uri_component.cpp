/*
 * Builds the result byte by byte from the UTF-8 form, reserving three characters per byte for the
 * case that all are escaped.
 */
#include "services/uri_component.h"

QString encodeUriComponent(const QString& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Unsigned, so that bytes from 0x80 up give valid indexes into hex: 0xE4 yields 14 and 4,
        // thus "%E4".
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                          (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.' || b == '!' ||
                          b == '~' || b == '*' || b == '\'' || b == '(' || b == ')';
        if (keep) {
            out += QLatin1Char(c);
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}
