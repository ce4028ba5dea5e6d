#pragma once

// Java Card CAP files for tests, made in place: a small ZIP writer (stored
// entries, local headers, central directory and its end record, CRC-32) and
// the components of a package with the standard tags and size fields; the
// header, import and applet components hold what a card reads of them.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

using Octets = std::vector<std::uint8_t>;

struct ZipEntry {
    std::string name;
    Octets data;
    Octets extra;            // extra field of the local header
    std::uint16_t method = 0; // 0 stored; 8 claims deflate (the data stay as given)
    std::uint16_t flags = 0;  // bit 3: sizes follow the data (written as zero in the header)
};

inline std::uint32_t Crc32(const Octets& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void Put16(Octets& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void Put32(Octets& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A ZIP archive of the entries, in order.
inline Octets ZipArchive(const std::vector<ZipEntry>& entries)
{
    Octets out;
    Octets central;
    for (const ZipEntry& entry : entries) {
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = Crc32(entry.data);
        const std::uint32_t size = static_cast<std::uint32_t>(entry.data.size());
        const bool descriptor = (entry.flags & 0x0008) != 0;
        Put32(out, 0x04034B50);
        Put16(out, 20);          // version needed
        Put16(out, entry.flags);
        Put16(out, entry.method);
        Put16(out, 0);           // time
        Put16(out, 0x21);        // date: 1980-01-01
        Put32(out, descriptor ? 0 : crc);
        Put32(out, descriptor ? 0 : size);
        Put32(out, descriptor ? 0 : size);
        Put16(out, static_cast<std::uint32_t>(entry.name.size()));
        Put16(out, static_cast<std::uint32_t>(entry.extra.size()));
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), entry.extra.begin(), entry.extra.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());
        if (descriptor) {
            Put32(out, 0x08074B50);
            Put32(out, crc);
            Put32(out, size);
            Put32(out, size);
        }

        Put32(central, 0x02014B50);
        Put16(central, 20); // version made by
        Put16(central, 20);
        Put16(central, entry.flags);
        Put16(central, entry.method);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<std::uint32_t>(entry.name.size()));
        Put16(central, 0); // extra
        Put16(central, 0); // comment
        Put16(central, 0); // disk
        Put16(central, 0); // internal attributes
        Put32(central, 0); // external attributes
        Put32(central, offset);
        central.insert(central.end(), entry.name.begin(), entry.name.end());
    }
    const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

// One component: its tag, its size (two bytes, most significant first) and
// `info`.
inline Octets Component(std::uint8_t tag, const Octets& info)
{
    Octets out(3 + info.size());
    out[0] = tag;
    out[1] = static_cast<std::uint8_t>(info.size() >> 8);
    out[2] = static_cast<std::uint8_t>(info.size());
    std::copy(info.begin(), info.end(), out.begin() + 3);
    return out;
}

// The Header component of a package: magic, CAP format 2.1, no flags,
// package version 1.0 and its AID.
inline Octets HeaderComponent(const Octets& packageAid)
{
    Octets info{0xDE, 0xCA, 0xFF, 0xED, 0x01, 0x02, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(packageAid.size())};
    info.insert(info.end(), packageAid.begin(), packageAid.end());
    return Component(0x01, info);
}

// `size` bytes of filler that differ per `seed`.
inline Octets Filler(std::size_t size, std::uint8_t seed)
{
    Octets out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

struct CapComponentFile {
    const char* name;
    std::uint8_t tag;
};

// Every component a converter writes, in the order of the archive it makes
// (which is not the load order), the descriptor and debug components included.
inline const std::vector<CapComponentFile>& CapComponentFiles()
{
    static const std::vector<CapComponentFile> files = {
        {"Header.cap", 1},       {"Directory.cap", 2},   {"Applet.cap", 3},    {"Import.cap", 4},
        {"ConstantPool.cap", 5}, {"Class.cap", 6},       {"Method.cap", 7},    {"StaticField.cap", 8},
        {"RefLocation.cap", 9},  {"Export.cap", 10},     {"Descriptor.cap", 11}, {"Debug.cap", 12},
    };
    return files;
}

// The Import component: the packages it imports (version 1.0 each).
inline Octets ImportComponent(const std::vector<Octets>& imports)
{
    Octets info{static_cast<std::uint8_t>(imports.size())};
    for (const Octets& aid : imports) {
        info.insert(info.end(), {0x00, 0x01, static_cast<std::uint8_t>(aid.size())});
        info.insert(info.end(), aid.begin(), aid.end());
    }
    return Component(0x04, info);
}

// The Applet component: the applets the package declares, each with an
// install method offset.
inline Octets AppletComponent(const std::vector<Octets>& applets)
{
    Octets info{static_cast<std::uint8_t>(applets.size())};
    for (const Octets& aid : applets) {
        info.push_back(static_cast<std::uint8_t>(aid.size()));
        info.insert(info.end(), aid.begin(), aid.end());
        info.insert(info.end(), {0x00, 0x10});
    }
    return Component(0x03, info);
}

// One package: its AID, the packages it imports and the applets it declares.
struct CapPackage {
    Octets aid;
    std::vector<Octets> imports;
    std::vector<Octets> applets; // none: no Applet component
    std::size_t componentSize = 40; // filler bytes of the components whose content no one reads
};

// The component bytes of a package: the header, import and applet
// components as a card reads them, filler in the others.
inline Octets ComponentBytes(const CapComponentFile& file, const CapPackage& package)
{
    switch (file.tag) {
    case 1:
        return HeaderComponent(package.aid);
    case 3:
        return AppletComponent(package.applets);
    case 4:
        return ImportComponent(package.imports);
    default:
        return Component(file.tag,
                         Filler(package.componentSize, static_cast<std::uint8_t>(file.tag * 16 + package.aid.back())));
    }
}

// The load order of the components a card is given.
inline const std::vector<const char*>& LoadOrder()
{
    static const std::vector<const char*> order = {"Header.cap", "Directory.cap", "Import.cap",   "Applet.cap",
                                                   "Class.cap",  "Method.cap",    "StaticField.cap", "Export.cap",
                                                   "ConstantPool.cap", "RefLocation.cap"};
    return order;
}

// A complete CAP file of a package kept under `packagePath` ("quvc/util"):
// a manifest, then the components under <packagePath>/javacard/.
inline std::vector<ZipEntry> CapEntries(const std::string& packagePath, const CapPackage& package)
{
    std::vector<ZipEntry> entries;
    entries.push_back({"META-INF/MANIFEST.MF", Octets{'M', 'a', 'n', 'i', 'f', 'e', 's', 't', '\n'}, {}, 0, 0});
    for (const CapComponentFile& file : CapComponentFiles()) {
        if (file.tag == 3 && package.applets.empty())
            continue;
        entries.push_back({packagePath + "/javacard/" + file.name, ComponentBytes(file, package), {}, 0, 0});
    }
    return entries;
}

inline std::vector<ZipEntry> CapEntries(const std::string& packagePath, const Octets& packageAid)
{
    return CapEntries(packagePath, CapPackage{packageAid, {}, {}, 40});
}

// The image a reader must build from CapEntries: the loaded components in load order.
inline Octets CapLoadImage(const std::vector<ZipEntry>& entries)
{
    Octets image;
    for (const char* component : LoadOrder()) {
        const std::string suffix = std::string("/") + component;
        for (const ZipEntry& entry : entries)
            if (entry.name.size() >= suffix.size() &&
                entry.name.compare(entry.name.size() - suffix.size(), suffix.size(), suffix) == 0)
                image.insert(image.end(), entry.data.begin(), entry.data.end());
    }
    return image;
}

inline void WriteFile(const std::string& path, const Octets& data)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

inline Octets AsciiBytes(const std::string& text)
{
    return Octets(text.begin(), text.end());
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
