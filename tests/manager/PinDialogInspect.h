#pragma once

// Reads what the PIN dialog shows: which mark an icon label carries, which
// rule rows are visible, and fills its fields by short names.

#include "manager/dialogs/QPinDialog.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStringList>

#include <stdexcept>

namespace ManagerTesting {

// "Ok", "Nok" or "?" for the picture a status or rule icon shows.
inline QString Mark(const QLabel* label)
{
    const QImage shown = label->pixmap().toImage();
    if (shown == QPixmap(QStringLiteral(":/Holmbrook/Images/Ok_16.png")).toImage())
        return QStringLiteral("Ok");
    if (shown == QPixmap(QStringLiteral(":/Holmbrook/Images/Nok_16.png")).toImage())
        return QStringLiteral("Nok");
    return QStringLiteral("?");
}

template <typename T>
T* Child(const QWidget& dialog, const QString& name)
{
    auto* child = dialog.findChild<T*>(name);
    if (child == nullptr)
        throw std::runtime_error("no widget " + name.toStdString());
    return child;
}

// "current", "auth", "authConf", "sign", "signConf", "puk", "pukConf".
inline QLineEdit* Field(const QWidget& dialog, const QString& name)
{
    static const QStringList names = {"current", "auth", "authConf", "sign", "signConf", "puk", "pukConf"};
    static const QStringList objects = {"leCurrentPin", "leAuthPin", "leAuthPinConf", "leSignPin",
                                        "leSignPinConf", "lePuk",     "lePukConf"};
    const auto index = names.indexOf(name);
    if (index < 0)
        throw std::runtime_error("no field " + name.toStdString());
    return Child<QLineEdit>(dialog, objects[index]);
}

// "current=123456;auth=..." typed in this order (each assignment is one text change).
inline void Type(const QWidget& dialog, const QString& script)
{
    for (const QString& step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const auto equals = step.indexOf(QLatin1Char('='));
        Field(dialog, step.left(equals))->setText(step.mid(equals + 1));
    }
}

// The marks of the status icons of the visible groups and of the rule icons,
// as "current=Ok auth=Nok min=Ok ...", in a fixed order.
inline QString Marks(const QWidget& dialog)
{
    QStringList marks;
    const std::pair<const char*, const char*> statuses[] = {
        {"current", "lCurrentPinStatus"}, {"auth", "lAuthPinStatus"}, {"sign", "lSignPinStatus"}, {"puk", "lPukStatus"}};
    for (const auto& [name, object] : statuses) {
        const auto* label = Child<QLabel>(dialog, object);
        if (label->isVisible())
            marks << QStringLiteral("%1=%2").arg(name, Mark(label));
    }
    const std::pair<const char*, const char*> rules[] = {{"min", "lMinimumIcon"},     {"max", "lMaximumIcon"},
                                                         {"different", "lDifferentIcon"}, {"confirmed", "lConfirmedIcon"},
                                                         {"coding", "lCodingIcon"}};
    for (const auto& [name, object] : rules) {
        const auto* label = Child<QLabel>(dialog, object);
        if (label->isVisible())
            marks << QStringLiteral("%1=%2").arg(name, Mark(label));
    }
    return marks.join(QLatin1Char(' '));
}

// The visible rule rows: "exact", "min", "max", "different", "confirmed", "coding".
inline QString RuleRows(const QWidget& dialog)
{
    QStringList rows;
    const std::pair<const char*, const char*> texts[] = {{"exact", "lExact"},         {"min", "lMinimum"},
                                                         {"max", "lMaximum"},         {"different", "lDifferent"},
                                                         {"confirmed", "lConfirmed"}, {"coding", "lCoding"}};
    for (const auto& [name, object] : texts) {
        if (Child<QLabel>(dialog, object)->isVisible())
            rows << QString::fromLatin1(name);
    }
    return rows.join(QLatin1Char(' '));
}

// The visible fields by short name.
inline QString VisibleFields(const QWidget& dialog)
{
    QStringList shown;
    for (const char* name : {"current", "auth", "authConf", "sign", "signConf", "puk", "pukConf"}) {
        if (Field(dialog, QString::fromLatin1(name))->isVisible())
            shown << QString::fromLatin1(name);
    }
    return shown.join(QLatin1Char(' '));
}

// Opens the dialog in the mode a short text names: "change 02",
// "unlock", "unblock 02 05", "activate <identification> <signature> <puk>
// <initial PIN or ->".
inline void OpenMode(QPinDialog& dialog, std::shared_ptr<QPinDialog::Card> card, const QString& mode)
{
    const QStringList words = mode.split(QLatin1Char(' '));
    if (words[0] == QLatin1String("change"))
        dialog.Exec(card, words[1].toStdString());
    else if (words[0] == QLatin1String("unlock"))
        dialog.Exec(card);
    else if (words[0] == QLatin1String("unblock"))
        dialog.Exec(card, words[1].toStdString(), words[2].toStdString());
    else if (words[0] == QLatin1String("activate"))
        dialog.Exec(card, words[1] == QLatin1String("1"), words[2] == QLatin1String("1"), words[3] == QLatin1String("1"),
                    words[4] == QLatin1String("-") ? std::string() : words[4].toStdString());
    else
        throw std::runtime_error("no mode " + mode.toStdString());
}

} // namespace ManagerTesting
