#include "services/uri_component.h"

#include <QUrl>

QString encodeUriComponent(const QString& text) {
    // Besides the letters, digits and "-._~" that QUrl never encodes, encodeURIComponent keeps
    // "!*'()".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}
