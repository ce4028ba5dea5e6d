// holmbrook-artwork OUTDIR FONT: draws every picture of the program's resource
// collection into OUTDIR (the collection's own layout), with FONT as the
// typeface of the letter template. Fails when any file cannot be written.
#include "manager/artwork/IconPainter.h"
#include "manager/artwork/LetterTemplate.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

namespace {

// Makes the file's folder first, then writes in the named format. A folder that cannot be made
// fails with no message; a failed write prints the path and the writer's error.
bool Write(const QDir& root, const QString& path, const QImage& image, const char* format = "png")
{
    const QString file = root.filePath(path);
    if (!QDir().mkpath(QFileInfo(file).path()))
        return false;
    QImageWriter writer(file, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "holmbrook-artwork: %s: %s\n", qPrintable(file), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Built before the argument check because QGuiApplication removes the Qt options it recognises
    // and updates argc. It must also exist for the font database and for painting.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: holmbrook-artwork OUTDIR FONT\n");
        // Exit code 2 means wrong usage; 1 means an unloadable font or a failed write.
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const int font = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[2]));
    const QStringList families = QFontDatabase::applicationFontFamilies(font);
    if (families.isEmpty()) {
        std::fprintf(stderr, "holmbrook-artwork: cannot load %s\n", argv[2]);
        return 1;
    }

    // Write comes before the &&, so every file is still attempted after a failure; ok only records
    // that one failed.
    bool ok = true;
    // Each name must be in IconPainter's symbol table, or Render throws and the program ends
    // without writing the rest.
    const char* const small[] = {"Card", "CardNok", "Ok", "Nok", "Warning", "Lock", "Unlock", "Password",
                                 "Save", "Import", "Delete", "Zoom", "Key", "Keys", "Help", "Edit", "Refresh",
                                 "Configuration", "SecurityHigh", "SecurityLow"};
    for (const char* name : small) {
        const QString symbol = QString::fromLatin1(name);
        ok = Write(root, QStringLiteral("Images/%1_16.png").arg(symbol), IconPainter::Render(symbol, 16, 16)) && ok;
    }
    ok = Write(root, QStringLiteral("Images/Help_32.png"), IconPainter::Render(QStringLiteral("Help"), 32, 32)) && ok;
    // The 32-pixel delete image is drawn from the EmptyPicture symbol, not from Delete.
    ok = Write(root, QStringLiteral("Images/Delete_32.png"),
               IconPainter::Render(QStringLiteral("EmptyPicture"), 32, 32)) && ok;

    ok = Write(root, QStringLiteral("Images/kestrona64.png"), IconPainter::ProductIcon(63, 63)) && ok;
    ok = Write(root, QStringLiteral("Images/kestrona32.png"), IconPainter::ProductIcon(32, 32)) && ok;
    ok = Write(root, QStringLiteral("Images/kestrona64.ico"), IconPainter::ProductIcon(63, 63), "ico") && ok;
    ok = Write(root, QStringLiteral("Holmbrook.ico"), IconPainter::ProductIcon(64, 64), "ico") && ok;
    ok = Write(root, QStringLiteral("HolmbrookKestrona.ico"), IconPainter::ProductIcon(63, 63), "ico") && ok;
    ok = Write(root, QStringLiteral("Holmbrook32.png"), IconPainter::ProductIcon(32, 32)) && ok;
    ok = Write(root, QStringLiteral("Holmbrook64.png"), IconPainter::ProductIcon(64, 64)) && ok;
    ok = Write(root, QStringLiteral("Images/EU_flag.png"), IconPainter::FlagBanner(427, 111)) && ok;

    // The first family of the loaded font file becomes the letter's typeface.
    ok = Write(root, QStringLiteral("ResourceFiles/Kestrona_ResetPinTemplate.png"),
               LetterTemplate::Draw(families.first())) && ok;
    return ok ? 0 : 1;
}
