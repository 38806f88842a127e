#include "ui/utils.h"

#include "ui/tool_bar.h"

#include <QAction>
#include <QCryptographicHash>
#include <QMenu>
#include <QRegExp>
#include <QRegExpValidator>
#include <QToolBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

QIcon new_icon(const QString& name)
{
    return QIcon(QStringLiteral(":/") + name);
}

QAction* new_action(QObject* parent, const QString& text, const ActionOptions& options)
{
    auto* action = new QAction(text, parent);
    if (!options.icon.isEmpty())
        action->setIcon(new_icon(options.icon));
    if (options.shortcuts.size() > 1)
        action->setShortcuts(options.shortcuts);
    else if (options.shortcuts.size() == 1)
        action->setShortcut(options.shortcuts.first());
    if (!options.tip.isEmpty()) {
        action->setToolTip(options.tip);
        action->setStatusTip(options.tip);
    }
    if (options.slot) {
        auto slot = options.slot;
        QObject::connect(action, &QAction::triggered, action, [slot] { slot(); });
    }
    if (options.toggled) {
        auto toggled = options.toggled;
        QObject::connect(action, &QAction::triggered, action, [toggled](bool on) { toggled(on); });
    }
    if (options.checkable)
        action->setCheckable(true);
    action->setEnabled(options.enabled);
    return action;
}

void add_actions(QWidget* widget, const QList<QObject*>& actions)
{
    auto* menu = qobject_cast<QMenu*>(widget);
    auto* toolbar = qobject_cast<QToolBar*>(widget);
    for (QObject* entry : actions) {
        if (!entry) {
            if (menu)
                menu->addSeparator();
            else if (toolbar)
                toolbar->addSeparator();
            else {
                auto* separator = new QAction(widget);
                separator->setSeparator(true);
                widget->addAction(separator);
            }
        } else if (auto* submenu = qobject_cast<QMenu*>(entry)) {
            if (menu)
                menu->addMenu(submenu);
            else
                widget->addAction(submenu->menuAction());
        } else if (auto* action = qobject_cast<QAction*>(entry)) {
            // QToolBar::addAction is not virtual; call it on the tool bar so our ToolBar
            // subclass can wrap the action in its own button.
            if (auto* ours = qobject_cast<ToolBar*>(widget))
                ours->addAction(action);
            else if (toolbar)
                toolbar->addAction(action);
            else
                widget->addAction(action);
        }
    }
}

QRegExpValidator* label_validator()
{
    return new QRegExpValidator(QRegExp(QStringLiteral("^[^ \\t].+")), nullptr);
}

QString format_shortcut(const QString& text)
{
    const int plus = text.indexOf(QLatin1Char('+'));
    const QString mod = text.left(plus);
    const QString key = text.mid(plus + 1);
    return QStringLiteral("<b>%1</b>+<b>%2</b>").arg(mod, key);
}

namespace {

// Natural order compares a name as alternating runs: text, digits, text, ... (always
// starting and ending with a text run, possibly empty). Text runs compare by code point,
// a shorter run first when it is a prefix of the other; digit runs compare as numbers.
//
// Each name is flattened once into a byte string whose plain byte order (memcmp, shorter
// first on a common prefix) is exactly that order, so that sorting 100,000 paths costs
// one pass to build the keys and then cheap vectorised comparisons:
// - a text character is three bytes, big-endian, its code-point rank plus 2; the end of a
//   text run is the three bytes 0 0 1, below every character, so a prefix sorts first;
// - a digit run is its length without leading zeros (four bytes, big-endian), then one
//   byte per significant digit: a longer number is larger, equal lengths compare digits.
// Two keys can only differ first at positions where both have the same kind of run,
// because everything before that point is equal, so the mixed encodings never meet.

// UTF-16 code units reordered so that comparing them compares code points: surrogates
// (U+D800..DFFF, which encode code points above U+FFFF) must sort after U+E000..FFFF.
inline unsigned code_point_rank(ushort unit)
{
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return unit + 0x2000u;
    if (unit >= 0xE000)
        return unit - 0x800u;
    return unit;
}

inline bool is_ascii_digit(ushort unit)
{
    return unit >= '0' && unit <= '9';
}

inline void put_text_unit(std::string& out, unsigned value)
{
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// Appends the flat key of `s` to `out`.
void append_natural_key(const QString& s, std::string& out)
{
    const ushort* units = s.utf16();
    const int n = s.size();
    int i = 0;
    while (i < n) {
        if (!is_ascii_digit(units[i])) {
            put_text_unit(out, code_point_rank(units[i]) + 2u);
            ++i;
            continue;
        }
        put_text_unit(out, 1u); // end of the text run before the digits
        int j = i;
        while (j < n && is_ascii_digit(units[j]))
            ++j;
        int first = i;
        while (first < j - 1 && units[first] == '0')
            ++first;
        const auto length = static_cast<std::uint32_t>(j - first);
        out.push_back(static_cast<char>(length >> 24));
        out.push_back(static_cast<char>((length >> 16) & 0xFF));
        out.push_back(static_cast<char>((length >> 8) & 0xFF));
        out.push_back(static_cast<char>(length & 0xFF));
        for (int k = first; k < j; ++k)
            out.push_back(static_cast<char>(units[k] - '0'));
        i = j;
    }
    put_text_unit(out, 1u); // end of the last text run
}

inline int compare_bytes(const char* a, size_t a_size, const char* b, size_t b_size)
{
    const int c = std::memcmp(a, b, std::min(a_size, b_size));
    if (c != 0)
        return c;
    return a_size == b_size ? 0 : (a_size < b_size ? -1 : 1);
}

} // namespace

void natural_sort(QStringList& list, const std::function<QString(const QString&)>& key)
{
    const int count = list.size();
    // All keys in one buffer: one allocation pattern for the whole list instead of one
    // per name.
    std::string keys;
    std::vector<size_t> offsets(static_cast<size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
        offsets[static_cast<size_t>(i)] = keys.size();
        append_natural_key(key ? key(list.at(i)) : list.at(i), keys);
    }
    offsets[static_cast<size_t>(count)] = keys.size();

    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    const char* base = keys.data();
    // Equal keys keep their input order through the index tie-break (a stable sort).
    std::sort(order.begin(), order.end(), [base, &offsets](int a, int b) {
        const size_t ia = static_cast<size_t>(a);
        const size_t ib = static_cast<size_t>(b);
        const int c = compare_bytes(base + offsets[ia], offsets[ia + 1] - offsets[ia], base + offsets[ib],
                                    offsets[ib + 1] - offsets[ib]);
        return c != 0 ? c < 0 : a < b;
    });
    QStringList sorted;
    sorted.reserve(count);
    for (int index : order)
        sorted.append(list.at(index));
    list = sorted;
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}
