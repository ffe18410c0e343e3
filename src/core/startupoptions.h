#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

// The decisions main() takes from the command line and the system locale,
// kept apart so they can be checked without starting the program.
namespace StartupOptions {

// Value of the "l" option that selects the Japanese texts.
inline constexpr char kJapaneseOption[] = "jp";

// The wizard's options and the text its --help starts with. Their texts are
// translated: make them once the translations are installed.
QCommandLineOption langOption();
QCommandLineOption pathOption();
// Help and version are the program's own rather than the parser's built-in
// ones, whose descriptions Qt's translations do not cover.
QCommandLineOption helpOption();
QCommandLineOption versionOption();
QString wizardDescription();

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
