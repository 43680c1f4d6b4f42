#pragma once

#include <QString>

// Percent-encodes text as one URI component, exactly like ECMAScript's
// encodeURIComponent: the UTF-8 bytes other than A-Z a-z 0-9 - _ . ! ~ * ' ( )
// become "%" and two upper-case hex digits ("a b/中" -> "a%20b%2F%E4%B8%AD").
// Lone surrogates are encoded as U+FFFD.
QString encodeUriComponent(const QString& text);
