/*
 * Holds the user's options in memory and copies them to and from the settings map. load passes
 * each value through its setter, so loaded values get the same range check and signals as values
 * set by hand. Each setter returns early when nothing changes; that early return also ends the
 * loop when a listener answers a signal by setting the same value again. Writing the settings file
 * is left to Settings::save.
 */
#include "workspace/preferences.h"

#include "workspace/settings.h"
#include "workspace/settings_keys.h"

#include <algorithm>

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

Preferences::Preferences(QObject* parent) : QObject(parent)
{
}

// The fallbacks equal the members' initial values, so loading empty settings into a fresh object
// sends no signal.
void Preferences::load(const Settings& settings)
{
    set_auto_save(settings.get(key(SETTING_AUTO_SAVE), true).toBool());
    set_paint_labels(settings.get(key(SETTING_PAINT_LABEL), false).toBool());
    set_draw_square(settings.get(key(SETTING_DRAW_SQUARE), false).toBool());
    set_keep_drawing(settings.get(key(SETTING_KEEP_DRAWING), false).toBool());
    // Text that is not a number becomes 0 here, which set_outline_width raises to 1.
    set_outline_width(settings.get(key(SETTING_OUTLINE_WIDTH), 2).toInt());
    set_guide_lines(settings.get(key(SETTING_GUIDE_LINES), true).toBool());
    set_line_color(settings.get(key(SETTING_LINE_COLOR), default_line_color()).value<QColor>());
    set_fill_color(settings.get(key(SETTING_FILL_COLOR), default_fill_color()).value<QColor>());
}

void Preferences::store(Settings& settings) const
{
    settings.set(key(SETTING_LINE_COLOR), line_color_);
    settings.set(key(SETTING_FILL_COLOR), fill_color_);
    settings.set(key(SETTING_AUTO_SAVE), auto_save_);
    settings.set(key(SETTING_PAINT_LABEL), paint_labels_);
    settings.set(key(SETTING_DRAW_SQUARE), draw_square_);
    settings.set(key(SETTING_KEEP_DRAWING), keep_drawing_);
    settings.set(key(SETTING_OUTLINE_WIDTH), outline_width_);
    settings.set(key(SETTING_GUIDE_LINES), guide_lines_);
}

void Preferences::set_auto_save(bool on)
{
    if (on == auto_save_)
        return;
    auto_save_ = on;
    emit auto_save_changed(on);
}

void Preferences::set_paint_labels(bool on)
{
    if (on == paint_labels_)
        return;
    paint_labels_ = on;
    emit paint_labels_changed(on);
}

void Preferences::set_draw_square(bool on)
{
    if (on == draw_square_)
        return;
    draw_square_ = on;
    emit draw_square_changed(on);
}

void Preferences::set_keep_drawing(bool on)
{
    if (on == keep_drawing_)
        return;
    keep_drawing_ = on;
    emit keep_drawing_changed(on);
}

void Preferences::set_outline_width(int pixels)
{
    // Clamped before the comparison: with the width at 3, a call with 9 becomes 3 and counts as no
    // change. Listeners therefore get the width in use, not the one asked for.
    pixels = std::clamp(pixels, 1, 3);
    if (pixels == outline_width_)
        return;
    outline_width_ = pixels;
    emit outline_width_changed(pixels);
}

void Preferences::set_guide_lines(bool on)
{
    if (on == guide_lines_)
        return;
    guide_lines_ = on;
    emit guide_lines_changed(on);
}

void Preferences::set_line_color(const QColor& color)
{
    if (color == line_color_)
        return;
    line_color_ = color;
    emit line_color_changed(color);
}

void Preferences::set_fill_color(const QColor& color)
{
    if (color == fill_color_)
        return;
    fill_color_ = color;
    emit fill_color_changed(color);
}
