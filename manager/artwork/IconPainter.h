#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

// Draws the program's symbols. Each symbol is drawn on a 16 x 16 design grid
// scaled to the requested size, antialiased, on a transparent background.
class IconPainter {
public:
    struct Symbol {
        QString name;                                 // file name without size and extension
        std::function<void(QPainter&)> draw; // on the 16 x 16 grid
    };

    // Every symbol the collection carries, by name ("Ok", "Lock", ...).
    static const std::vector<Symbol>& Symbols();
    static QImage Render(const QString& name, int width, int height);

    // The product mark: a blue tile with a white card and its chip.
    static QImage ProductIcon(int width, int height);
    // The header banner: a blue field with a ring of twelve gold stars.
    static QImage FlagBanner(int width, int height);
};
