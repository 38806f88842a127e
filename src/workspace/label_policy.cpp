#include "workspace/label_policy.h"

#include <QFile>
#include <QTextStream>

LabelPolicy::LabelPolicy(QObject* parent) : QObject(parent)
{
}

bool LabelPolicy::load_classes_file(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    const int before = classes_.size();
    while (!in.atEnd())
        classes_.append(in.readLine().trimmed());
    if (classes_.size() != before)
        emit classes_changed();
    return true;
}

void LabelPolicy::add_class(const QString& label)
{
    if (classes_.contains(label))
        return;
    classes_.append(label);
    emit classes_changed();
}

void LabelPolicy::add_classes(const QStringList& labels)
{
    for (const QString& label : labels)
        add_class(label);
}

void LabelPolicy::choose_default_label(int index)
{
    if (index >= 0 && index < classes_.size())
        default_label_ = classes_.at(index);
}

std::optional<QString> LabelPolicy::usable_default_label() const
{
    if (default_label_ && !default_label_->isEmpty())
        return default_label_;
    return std::nullopt;
}

void LabelPolicy::set_single_class(bool on)
{
    if (on == single_class_)
        return;
    single_class_ = on;
    emit single_class_changed(on);
}

std::optional<QString> LabelPolicy::single_class_label() const
{
    if (single_class_ && last_label_ && !last_label_->isEmpty())
        return last_label_;
    return std::nullopt;
}
