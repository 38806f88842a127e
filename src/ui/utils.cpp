#include "ui/utils.h"

#include "ui/tool_bar.h"

#include <QAction>
#include <QCryptographicHash>
#include <QMenu>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QToolBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <numeric>
#include <vector>

QIcon new_icon(const QString& name)
{
    return QIcon(QStringLiteral(":/") + name);
}

QPushButton* new_button(const QString& text, const QString& icon, std::function<void()> slot)
{
    auto* button = new QPushButton(text);
    if (!icon.isEmpty())
        button->setIcon(new_icon(icon));
    if (slot)
        QObject::connect(button, &QPushButton::clicked, button, [slot] { slot(); });
    return button;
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

double distance(const QPointF& p)
{
    return std::sqrt(p.x() * p.x() + p.y() * p.y());
}

QString format_shortcut(const QString& text)
{
    const int plus = text.indexOf(QLatin1Char('+'));
    const QString mod = text.left(plus);
    const QString key = text.mid(plus + 1);
    return QStringLiteral("<b>%1</b>+<b>%2</b>").arg(mod, key);
}

namespace {

// An unsigned 256-bit number as eight 32-bit limbs, most significant first.
using U256 = std::array<std::uint32_t, 8>;

// Divides n by a 32-bit divisor in place and returns the remainder.
std::uint32_t divide_in_place(U256& n, std::uint32_t divisor)
{
    std::uint64_t remainder = 0;
    for (auto& limb : n) {
        const std::uint64_t current = (remainder << 32) | limb;
        limb = static_cast<std::uint32_t>(current / divisor);
        remainder = current % divisor;
    }
    return static_cast<std::uint32_t>(remainder);
}

bool bit_at(const U256& n, int bit)
{
    const int limb = 7 - bit / 32;
    return (n[static_cast<size_t>(limb)] >> (bit % 32)) & 1u;
}

int top_bit(const U256& n)
{
    for (int i = 0; i < 8; ++i) {
        if (n[static_cast<size_t>(i)] != 0) {
            int b = 31;
            while (!((n[static_cast<size_t>(i)] >> b) & 1u))
                --b;
            return (7 - i) * 32 + b;
        }
    }
    return -1;
}

// n / divisor rounded once, to nearest with ties to even, from the exact quotient.
double correctly_rounded_quotient(U256 n, std::uint32_t divisor)
{
    const std::uint32_t remainder = divide_in_place(n, divisor);
    const int top = top_bit(n);
    if (top < 53) {
        // Only a digest with about 200 leading zero bits gets here; the whole part is exact
        // and the fraction adds at most one more rounding.
        double whole = 0.0;
        for (int b = top; b >= 0; --b)
            whole = whole * 2.0 + (bit_at(n, b) ? 1.0 : 0.0);
        return whole + static_cast<double>(remainder) / divisor;
    }
    const int low = top - 52;  // lowest quotient bit kept in the 53-bit mantissa
    std::uint64_t mantissa = 0;
    for (int b = top; b >= low; --b)
        mantissa = (mantissa << 1) | (bit_at(n, b) ? 1u : 0u);
    const bool round_bit = low > 0 && bit_at(n, low - 1);
    bool sticky = remainder != 0;
    for (int b = low - 2; b >= 0 && !sticky; --b)
        sticky = bit_at(n, b);
    if (round_bit && (sticky || (mantissa & 1u)))
        ++mantissa;
    return std::ldexp(static_cast<double>(mantissa), low);
}

} // namespace

QColor generate_color_by_text(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    U256 n{};
    for (int i = 0; i < 8; ++i) {
        std::uint32_t limb = 0;
        for (int j = 0; j < 4; ++j)
            limb = (limb << 8) | static_cast<std::uint8_t>(digest[i * 4 + j]);
        n[static_cast<size_t>(i)] = limb;
    }
    const auto channel = [&n](std::uint32_t divisor) {
        const double quotient = correctly_rounded_quotient(n, divisor);
        return static_cast<int>(std::fmod(quotient, 255.0));
    };
    return QColor(channel(255u), channel(65025u), channel(16581375u), 100);
}

namespace {

// One segment of a natural sort key: either a digit run (kept as its significant digits)
// or a text run.
struct KeySegment {
    bool number = false;
    QString text;
};

std::vector<KeySegment> natural_key(const QString& s)
{
    std::vector<KeySegment> key;
    int i = 0;
    const int n = s.size();
    KeySegment text_segment;
    while (i < n) {
        const QChar c = s.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            key.push_back(text_segment);
            text_segment = KeySegment();
            int j = i;
            while (j < n && s.at(j) >= QLatin1Char('0') && s.at(j) <= QLatin1Char('9'))
                ++j;
            int first = i;
            while (first < j - 1 && s.at(first) == QLatin1Char('0'))
                ++first;
            key.push_back(KeySegment{true, s.mid(first, j - first)});
            i = j;
        } else {
            text_segment.text.append(c);
            ++i;
        }
    }
    key.push_back(text_segment);
    return key;
}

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

int compare_code_points(const QString& a, const QString& b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const ushort ua = a.at(i).unicode();
        const ushort ub = b.at(i).unicode();
        if (ua != ub)
            return code_point_rank(ua) < code_point_rank(ub) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare_keys(const std::vector<KeySegment>& a, const std::vector<KeySegment>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const KeySegment& x = a[i];
        const KeySegment& y = b[i];
        int c = 0;
        if (x.number && y.number) {
            // Leading zeros are gone, so a longer digit run is a larger number.
            c = x.text.size() == y.text.size() ? compare_code_points(x.text, y.text)
                                               : (x.text.size() < y.text.size() ? -1 : 1);
        } else {
            c = compare_code_points(x.text, y.text);
        }
        if (c != 0)
            return c;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

bool natural_less(const QString& a, const QString& b)
{
    return compare_keys(natural_key(a), natural_key(b)) < 0;
}

void natural_sort(QStringList& list, const std::function<QString(const QString&)>& key)
{
    // Build every key once: a folder of 100,000 images must not re-split names per comparison.
    std::vector<std::vector<KeySegment>> keys;
    keys.reserve(static_cast<size_t>(list.size()));
    for (const QString& item : list)
        keys.push_back(natural_key(key ? key(item) : item));
    std::vector<int> order(static_cast<size_t>(list.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](int a, int b) {
        return compare_keys(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)]) < 0;
    });
    QStringList sorted;
    sorted.reserve(list.size());
    for (int index : order)
        sorted.append(list.at(index));
    list = sorted;
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

void print_console(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
