// Qt's own texts (standard dialog buttons, file dialogs, context menus) in the user's language.
#pragma once

#include <QLocale>

class QCoreApplication;

namespace platform {

// Installs Qt's translation catalogue for `locale` (qtbase_<lang> from Qt's translations
// directory) on `app`. Returns false, changing nothing, when no catalogue for that language is
// found: Qt's texts then stay in English.
bool InstallQtTranslations(QCoreApplication &app, const QLocale &locale = QLocale::system());

} // namespace platform
