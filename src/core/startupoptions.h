#pragma once

#include <QString>
#include <QStringList>

// The decisions main() takes from the command line and the system locale,
// kept apart so they can be checked without starting the program.
namespace StartupOptions {

// Value of the "l" option that selects the Japanese texts.
inline constexpr char kJapaneseOption[] = "jp";

// Japanese texts are installed when the "l" option says "jp", or else when
// the system locale's territory or language is Japan / Japanese.
bool wantsJapanese(bool langOptionSet, const QString& langValue, int localeTerritory,
                   int localeLanguage);

// The "path" option reaches the open dialog only when it names something that
// exists (relative paths against the current directory).
bool acceptsOpenPath(bool pathOptionSet, const QString& pathValue);

// Folders that may hold the translation files, in the order they are tried:
// the program's own folder (a build tree, a Windows installation), the data
// folder of an installation, found from the program's folder
// (<prefix>/bin -> <prefix>/share/fermlink/translations), then
// "fermlink/translations" in each of the system's data folders.
QStringList translationFolders(const QString& programDir, const QStringList& systemDataDirs);

// The compiled translation `baseName`.qm in the first folder that holds it;
// empty when none does.
QString findTranslation(const QString& baseName, const QStringList& folders);

// Installs the program's Japanese texts and Qt's own (standard buttons,
// dialogs, the command-line parser's texts) from the translation folders,
// Qt's from Qt's own folder when the program does not bring them. Needs the
// application object, which owns the translators; a missing file only means
// untranslated texts and is logged.
void installJapaneseTranslations();

} // namespace StartupOptions
