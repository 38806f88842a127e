/*
 * Turns the program's arguments into a running window, or into a text and an exit status.
 * run_boxwright decodes argv, works out which directory the program sits in and passes both to
 * parse_command_line, which reads options and paths without touching the screen. Its result
 * decides the path: with `args` set, get_main_app builds the application and the window and the
 * event loop runs; without it, the text is printed and the status returned, and no application
 * object is created.
 */
#include "app/app_main.h"

#include "app/main_window.h"
#include "sync/sync_loop.h"
#include "ui/constants.h"
#include "ui/resources_init.h"
#include "ui/utils.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

// An omitted argument arrives as an empty string and leaves as one, so "not given" can still be
// told from a path. Otherwise "a//b/../c" becomes "a/c".
QString normalise_path(const QString& path)
{
    if (path.isEmpty())
        return path;
    QString clean = QDir::cleanPath(path);
    return clean;
}

namespace {

QString usage_text(const QString& program)
{
    return QStringLiteral("usage: %1 [-h] [--version] [image_dir] [class_file] [save_dir]\n"
                          "\n"
                          "Boxwright: draw labelled boxes on images for object-detection datasets.\n"
                          "\n"
                          "positional arguments:\n"
                          "  image_dir    an image folder or an image file\n"
                          "  class_file   the predefined classes file, one class name per line\n"
                          "               (default: data/predefined_classes.txt beside the program)\n"
                          "  save_dir     the folder for annotation files\n"
                          "\n"
                          "options:\n"
                          "  -h, --help   show this help message and exit\n"
                          "  --version    show the program's version and exit\n")
        .arg(program);
}

} // namespace

// Parsed by hand: QCommandLineParser needs an application object, and the usage must be
// printable before any window (or display connection) exists.
CommandLineResult parse_command_line(const QStringList& argv, const QString& program_dir)
{
    // Only the last component of the program's path is shown, so "/opt/bin/boxwright" gives
    // "usage: boxwright".
    const QString program = argv.isEmpty() ? QStringLiteral("boxwright") : QFileInfo(argv.first()).fileName();
    CommandLineResult result;
    QStringList positional;
    bool options_done = false;
    for (int i = 1; i < argv.size(); ++i) {
        const QString& arg = argv.at(i);
        // The first "--" is swallowed and ends option reading, so a folder named "-x" can be given
        // after it. A second "--" is an ordinary positional argument.
        if (!options_done && arg == QLatin1String("--")) {
            options_done = true;
        } else if (!options_done && (arg == QLatin1String("-h") || arg == QLatin1String("--help"))) {
            result.output = usage_text(program);
            return result;
        } else if (!options_done && arg == QLatin1String("--version")) {
            result.output = QStringLiteral("%1 %2\n").arg(QString::fromLatin1(APP_NAME),
                                                          QStringLiteral(BOXWRIGHT_VERSION));
            return result;
        } else if (!options_done && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            // The scan ends at the first option it can't place, so "--bad -h" exits with 2 while
            // "-h --bad" prints the help and exits with 0. A lone "-" fails the length test above
            // and counts as positional.
            result.exit_code = 2;
            result.to_stderr = true;
            result.output = usage_text(program) +
                            QStringLiteral("%1: error: unrecognized arguments: %2\n").arg(program, arg);
            return result;
        } else {
            positional.append(arg);
        }
    }
    if (positional.size() > 3) {
        result.exit_code = 2;
        result.to_stderr = true;
        // Only the surplus is named: for "a b c d e" the message lists "d e".
        result.output = usage_text(program) + QStringLiteral("%1: error: unrecognized arguments: %2\n")
                                                  .arg(program, positional.mid(3).join(QLatin1Char(' ')));
        return result;
    }
    CommandLine args;
    args.image_dir = normalise_path(positional.value(0));
    // An empty class file argument also selects the default, so a caller can pass "" there to
    // reach save_dir.
    args.class_file = positional.value(1).isEmpty()
                          ? QDir(program_dir).filePath(QStringLiteral("data/predefined_classes.txt"))
                          : normalise_path(positional.value(1));
    args.save_dir = normalise_path(positional.value(2));
    // Setting `args` is what lets run_boxwright start the window; the early returns above leave it
    // unset.
    result.args = args;
    return result;
}

// QApplication keeps a reference to `argc`, so `argc` and `argv` must outlive the application. An
// existing application is reused, and then they are not read.
std::pair<QApplication*, MainWindow*> get_main_app(int& argc, char** argv, const CommandLine& args,
                                                   std::shared_ptr<DialogHost> host)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        app = new QApplication(argc, argv);
    init_boxwright_resources();
    app->setApplicationName(QString::fromLatin1(APP_NAME));
    app->setApplicationVersion(QStringLiteral(BOXWRIGHT_VERSION));
    app->setWindowIcon(new_icon(QStringLiteral("app")));
    auto* window = new MainWindow(args.image_dir, args.class_file, args.save_dir, std::move(host));
    // The window deletes itself when closed, so the returned pointer must not be used after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return {app, window};
}

int run_boxwright(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (arguments.isEmpty())
        arguments.append(QString::fromLatin1("boxwright"));
    // The classes file defaults to data/ beside the program itself.
    const QString program_dir = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "")).absolutePath();
    // argv[0] is only what the caller typed: a bare "boxwright" found through PATH would resolve
    // against the current directory. On Linux the link in /proc names the binary actually running,
    // so it takes precedence.
    QString real_dir = program_dir;
#ifdef Q_OS_LINUX
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        real_dir = QFileInfo(self.symLinkTarget()).absolutePath();
#endif
    const CommandLineResult parsed = parse_command_line(arguments, real_dir);
    if (!parsed.args) {
        std::fputs(parsed.output.toLocal8Bit().constData(), parsed.to_stderr ? stderr : stdout);
        return parsed.exit_code;
    }
    prefer_plain_worker_event_loops();
    auto [app, window] = get_main_app(argc, argv, *parsed.args);
    (void)window;
    const int code = app->exec();
    // The application was made with `new` in get_main_app and is deleted here, once the loop has
    // ended.
    delete app;
    return code;
}
