#pragma once

#include <QString>
#include <memory>
#include <optional>

class QApplication;
class MainWindow;
class DialogHost;

// The three optional positional arguments of the command line, normalised.
struct CommandLine {
    QString image_dir;
    QString class_file;
    QString save_dir;
};

// Outcome of reading the command line before any window exists.
struct CommandLineResult {
    std::optional<CommandLine> args; // set when the program should start
    int exit_code = 0;               // otherwise: the status to exit with
    QString output;                  // text to print (usage, version or error)
    bool to_stderr = false;
};

// Parses argv (program name first). --help and --version produce text and exit 0; a
// fourth positional argument or an unknown option produce the usage and exit 2.
CommandLineResult parse_command_line(const QStringList& argv, const QString& program_dir);

// Collapses repeated separators and "." / ".." components without making the path
// absolute or resolving links.
QString normalise_path(const QString& path);

// Creates the application (when none exists yet) and the shown main window; does not run
// the event loop. `host` replaces the real dialogs (tests).
std::pair<QApplication*, MainWindow*> get_main_app(int& argc, char** argv, const CommandLine& args,
                                                   std::shared_ptr<DialogHost> host = nullptr);

// The whole program: parse, build, run the event loop; returns the exit status.
int run_boxwright(int argc, char** argv);
