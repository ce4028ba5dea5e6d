#pragma once

#include <QIcon>

// The window icon of the program's dialogs: the 32 x 32 product icon.
inline QIcon DialogIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/Holmbrook/Images/kestrona32.png"), QSize(32, 32), QIcon::Normal, QIcon::Off);
    return icon;
}
