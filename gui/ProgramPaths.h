// Where the program keeps its files: the program's directory (language files
// and, when writable, the settings file), the installed shared data folder,
// and the user's configuration folder for the settings of an installed copy.
// GUI thread only.
#pragma once

#include <QString>

namespace pv {

// The directory of the running program, unless a test has set another one.
QString ProgramDirectory();
// For tests: every path below is taken from this directory instead; an empty
// string goes back to the program's own.
void SetProgramDirectory(const QString& dir);

// A data file of the program: the one in the program's directory if it
// exists, else the installed copy (<prefix>/share/photo-vantor); the first
// path when neither exists.
QString DataFilePath(const QString& fileName);

// "PhotoVantor.ini" in the program's directory when that directory can be
// written, else in the user's configuration folder (created if needed).
QString SettingsFilePath();
// The same choice between a program directory and a configuration folder
// (the file then lives in <configDir>/photo-vantor/).
QString SettingsFilePathIn(const QString& programDir, const QString& configDir);

// Names the program for the desktop (its name, its desktop entry). No display
// name is set: the platform would append it to every window's own title.
void NameTheProgram();

}  // namespace pv
