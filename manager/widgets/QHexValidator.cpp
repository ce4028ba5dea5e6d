/*
 * Checks hex input against anchored regular expressions; with a separator set, it also rewrites
 * the text as it is typed.
 */
#include "manager/widgets/QHexValidator.h"

#include <QRegularExpression>

namespace {

bool Matches(const QString& pattern, const QString& input)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(input).hasMatch();
}

} // namespace

QHexValidator::QHexValidator(QChar separator) : QValidator(nullptr), separator(separator)
{
}

QValidator::State QHexValidator::validate(QString& input, int& pos) const
{
    if (!separator.isNull()) {
        // Escaped: a separator such as '.' must stand for itself, not for any character.
        const QString s = QRegularExpression::escape(QString(separator));
        // A trailing separator is dropped and the cursor kept within the shorter text.
        if (input.endsWith(separator, Qt::CaseSensitive)) {
            input.chop(1);
            pos = std::min(pos, static_cast<int>(input.size()));
        }
        // With '.', "AB.CDE" matches, so a separator goes before the last digit, giving "AB.CD.E"
        // with the cursor at the end.
        if (Matches(QStringLiteral("(?:[0-9a-fA-F]{2}%1)*[0-9a-fA-F]{3}").arg(s), input)) {
            input.insert(input.size() - 1, separator);
            pos = static_cast<int>(input.size());
        }
        if (Matches(QStringLiteral("(?:[0-9a-fA-F]{2}%1)*[0-9a-fA-F]{0,2}").arg(s), input))
            return Acceptable;
    }
    // Falls back to plain pairs, so "ABCD" is accepted even when a separator is set.
    return Matches(QStringLiteral("(?:[0-9a-fA-F]{2})*[0-9a-fA-F]{0,2}"), input) ? Acceptable : Invalid;
}
