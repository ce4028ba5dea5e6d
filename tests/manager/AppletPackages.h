#pragma once

// The four applet packages of a boot-loader chip's initialisation, made as
// CAP files in a folder of their own.

#include "tests/Terminal/Support/CapArchive.h"
#include "tests/vcard/CardImage.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace ManagerTesting {

namespace Cap = Dov::Ziruvorozo::Terminal::Testing;

// The instance the last package declares: the eID applet.
inline const std::string AppletAid = "A0000005016961736563632E617070";

// The packages in load order: file, package path, package name (its AID).
// Each imports the ones before it; the last declares the applet.
struct PackageFile {
    const char* file;
    const char* path;
    const char* name;
};
inline const PackageFile PackageFiles[] = {
    {"sdosystem.cap", "quvc/sdosystem", "quvcsdosystem"},
    {"filesystem.cap", "quvc/filesystem", "quvcfilesystem"},
    {"util.cap", "quvc/util", "quvcutil"},
    {"iasecc.cap", "quv/iasecc", "quviasecc"},
};

inline std::vector<Cap::ZipEntry> PackageEntries(std::size_t index)
{
    Cap::CapPackage package;
    package.aid = Cap::AsciiBytes(PackageFiles[index].name);
    for (std::size_t i = 0; i < index; ++i)
        package.imports.push_back(Cap::AsciiBytes(PackageFiles[i].name));
    if (index + 1 == std::size(PackageFiles))
        package.applets.push_back(Dov::Ziruvorozo::Terminal::Vcard::BytesOfHex(AppletAid));
    return Cap::CapEntries(PackageFiles[index].path, package);
}

// A folder with the four CAP files; `change` may spoil one of them.
class PackageFolder {
public:
    explicit PackageFolder(const std::function<void(const QString& folder)>& change = {})
    {
        for (std::size_t i = 0; i < std::size(PackageFiles); ++i)
            Cap::WriteFile(Path(PackageFiles[i].file), Cap::ZipArchive(PackageEntries(i)));
        if (change)
            change(dir.path());
    }
    QString Folder() const { return dir.path(); }
    std::string Path(const char* file) const { return (dir.path() + "/" + file).toStdString(); }

private:
    QTemporaryDir dir;
};

} // namespace ManagerTesting
