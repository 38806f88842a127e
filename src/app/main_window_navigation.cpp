// Image folders and moving between images: folder import, the two folder choosers,
// next/previous with auto-save, Open, Delete, Verify and Open Annotation.
#include "app/main_window.h"

#include "app/folder_paths.h"
#include "app/image_scan.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "formats/label_file.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>
#include <QStatusBar>

namespace {

QString app_name()
{
    return QString::fromLatin1(APP_NAME);
}

} // namespace

QString MainWindow::counter_str() const
{
    return QStringLiteral("[%1 / %2]").arg(cur_img_idx + 1).arg(img_count);
}

QString MainWindow::current_path() const
{
    return file_path().isEmpty() ? QStringLiteral(".") : QFileInfo(file_path()).absolutePath();
}

void MainWindow::import_dir_images(const QString& dir_path)
{
    if (!may_continue() || dir_path.isEmpty())
        return;
    last_open_dir = absolute_path(dir_path);
    dir_name = last_open_dir;
    document_->close(); // the next load opens the folder's first image
    file_list_panel->model().clear();
    m_img_list = scan_all_images(dir_name);
    img_count = m_img_list.size();
    open_next_image();
    // Added after the first image is shown, so that load finds an empty panel. Replaced
    // whole: a dialog raised by that first load runs a nested event loop in which another
    // import (the queued start-up one) may already have filled the panel.
    file_list_panel->model().set_images(dir_name, m_img_list);
    follow_file_marks();
}

void MainWindow::open_dir_dialog(const QString& dir_path, bool silent)
{
    if (!may_continue())
        return;
    QString start = QStringLiteral(".");
    if (!dir_path.isEmpty())
        start = dir_path;
    else if (!last_open_dir.isEmpty() && QFileInfo::exists(last_open_dir))
        start = last_open_dir;
    else if (!file_path().isEmpty())
        start = QFileInfo(file_path()).absolutePath();

    const QString target = absolute_path(
        silent ? start
               : dialogs().existing_directory(this, QStringLiteral("%1 - Open Directory").arg(app_name()), start));
    if (target.isEmpty())
        return;
    last_open_dir = target;
    import_dir_images(target);
    if (default_save_dir.isNull())
        default_save_dir = target;
    follow_file_marks();
    if (!file_path().isEmpty())
        show_bounding_box_from_annotation_file(file_path());
}

void MainWindow::change_save_dir_dialog()
{
    const QString start = default_save_dir.isNull() ? QStringLiteral(".") : default_save_dir;
    const QString chosen = absolute_path(dialogs().existing_directory(
        this, QStringLiteral("%1 - Save annotations to the directory").arg(app_name()), start));
    if (chosen.size() > 1)
        default_save_dir = chosen;
    follow_file_marks();
    if (!file_path().isEmpty())
        load_file(file_path());
    statusBar()->showMessage(QStringLiteral("%1 . Annotation will be saved to %2")
                                 .arg(QStringLiteral("Change saved folder"), default_save_dir.isNull()
                                                                                 ? QStringLiteral("(beside each image)")
                                                                                 : default_save_dir));
}

bool MainWindow::auto_save_before_moving()
{
    if (!auto_saving->isChecked())
        return true;
    if (!default_save_dir.isNull()) {
        save_file();
        return true;
    }
    // Auto-save needs an annotation folder: ask for one and stay on this image.
    change_save_dir_dialog();
    return false;
}

void MainWindow::open_next_image()
{
    if (!auto_save_before_moving())
        return;
    if (!may_continue() || img_count <= 0 || m_img_list.isEmpty())
        return;
    QString target;
    if (file_path().isEmpty()) {
        target = m_img_list.first();
        cur_img_idx = 0;
    } else if (cur_img_idx + 1 < img_count && cur_img_idx + 1 < m_img_list.size()) {
        ++cur_img_idx;
        target = m_img_list.at(cur_img_idx);
    }
    if (!target.isEmpty())
        load_file(target);
}

void MainWindow::open_prev_image()
{
    if (!auto_save_before_moving())
        return;
    if (!may_continue() || img_count <= 0 || file_path().isEmpty())
        return;
    if (cur_img_idx - 1 >= 0 && cur_img_idx - 1 < m_img_list.size()) {
        --cur_img_idx;
        load_file(m_img_list.at(cur_img_idx));
    }
}

void MainWindow::file_item_double_clicked(int row)
{
    const int index = m_img_list.indexOf(file_list_panel->model().absolute_path(row));
    if (index < 0)
        return;
    // Like the other ways of leaving an image: auto-save, or ask before dropping changes.
    if (auto_saving->isChecked() && !default_save_dir.isNull())
        save_file();
    if (!may_continue())
        return;
    cur_img_idx = index;
    load_file(m_img_list.at(index));
}

void MainWindow::open_file()
{
    if (!may_continue())
        return;
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.%1").arg(QString::fromLatin1(format).toLower()));
    patterns.append(QLatin1Char('*') + LabelFile::suffix);
    const QString filter = QStringLiteral("Image & Label files (%1)").arg(patterns.join(QLatin1Char(' ')));
    const QString chosen = dialogs().open_file_name(
        this, QStringLiteral("%1 - Choose Image or Label file").arg(app_name()), current_path(), filter);
    if (chosen.isEmpty())
        return;
    cur_img_idx = 0;
    img_count = 1;
    load_file(chosen);
}

void MainWindow::delete_image()
{
    if (file_path().isEmpty())
        return;
    const int index = cur_img_idx;
    if (QFileInfo::exists(file_path())) {
        // To the desktop trash where there is one: a single mis-press must not destroy an
        // image for good. The trash lives under the user's data folder, which a fresh
        // account may not have yet, and the trash code does not create it.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        if (!QFile::moveToTrash(file_path()))
            QFile::remove(file_path());
    }
    if (last_open_dir.isEmpty()) {
        close_file();
        return;
    }
    import_dir_images(last_open_dir);
    if (img_count > 0 && !m_img_list.isEmpty()) {
        cur_img_idx = qMin(index, m_img_list.size() - 1);
        load_file(m_img_list.at(cur_img_idx));
    } else {
        close_file();
    }
}

void MainWindow::verify_image()
{
    if (file_path().isEmpty())
        return;
    // The mark goes into the annotation file: an image never saved is saved first (a
    // cancelled save dialog leaves the mark as it is).
    if (!label_file) {
        save_file();
        if (!label_file)
            return;
    }
    document_->push(new SetVerifiedCommand(document_, !document_->verified()));
    paint_canvas();
    save_file();
}

void MainWindow::open_annotation_dialog()
{
    if (file_path().isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Please select image first"));
        return;
    }
    const QString start = QFileInfo(file_path()).absolutePath();
    if (label_file_format == LabelFileFormat::PASCAL_VOC) {
        const QString chosen = dialogs().open_file_name(this, QStringLiteral("%1 - Choose a xml file").arg(app_name()),
                                                        start, QStringLiteral("Open Annotation XML file (*.xml)"));
        load_pascal_xml_by_filename(chosen);
    } else if (label_file_format == LabelFileFormat::CREATE_ML) {
        const QString chosen = dialogs().open_file_name(this, QStringLiteral("%1 - Choose a json file").arg(app_name()),
                                                        start, QStringLiteral("Open Annotation JSON file (*.json)"));
        load_create_ml_json_by_filename(chosen, file_path());
    }
}
