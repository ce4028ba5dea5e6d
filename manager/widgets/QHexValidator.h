#pragma once

#include <QChar>
#include <QValidator>

// Accepts hexadecimal byte strings: pairs of digits, optionally each pair
// followed by the separator, with at most one unfinished pair at the end.
// With a separator, a third digit typed after a pair gets the separator put
// before it and the cursor moves to the end. Never answers Intermediate.
class QHexValidator : public QValidator {
    Q_OBJECT

public:
    explicit QHexValidator(QChar separator = QChar());

    State validate(QString& input, int& pos) const override;

private:
    QChar separator;
};
