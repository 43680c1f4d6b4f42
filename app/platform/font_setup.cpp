#include "platform/font_setup.h"

#include "services/debug_log.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace {
QString s_family = QStringLiteral("sans-serif");
}

void FontSetup::load() {
    bool havePoppins = false;
    QDirIterator it(QStringLiteral(":/fonts"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const int id = QFontDatabase::addApplicationFont(it.next());
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(u"Poppins"))
            havePoppins = true;
    }
    if (havePoppins) {
        s_family = QStringLiteral("Poppins");
    } else {
        qCDebug(lcQuillora) << "Poppins is not available; using the system sans font";
    }
    QFont font(s_family);
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
}

QString FontSetup::family() {
    return s_family;
}
