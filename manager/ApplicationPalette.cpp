/*
 * Turns a table of colour names, one per palette colour role, into solid brushes, and answers a
 * role's name; Make and ColorName read the same table, so they always agree.
 */
#include "manager/ApplicationPalette.h"

#include <QBrush>
#include <QColor>

namespace {

// Indexed by QPalette::ColorRole 0 (WindowText) to 20 (PlaceholderText).
const char* const ColorNames[ApplicationPalette::RoleCount] = {
    "#000000", "#ececec", "#ffffff", "#f5f5f5", "#bfbfbf", "#a9a9a9", "#000000",
    "#ffffff", "#000000", "#ffffff", "#ececec", "#000000", "#a5cdff", "#000000",
    "#094fd1", "#ff00ff", "#f5f5f5", "#000000", "#ffffff", "#000000", "#000000",
};

} // namespace

QPalette ApplicationPalette::Make(QPalette base)
{
    for (int role = 0; role < RoleCount; ++role) {
        const QBrush brush(QColor::fromString(QLatin1String(ColorNames[role])), Qt::SolidPattern);
        // QPalette::All sets one brush for the active, inactive and disabled groups alike.
        base.setBrush(QPalette::All, static_cast<QPalette::ColorRole>(role), brush);
    }
    return base;
}

const char* ApplicationPalette::ColorName(int role)
{
    return role >= 0 && role < RoleCount ? ColorNames[role] : nullptr;
}
