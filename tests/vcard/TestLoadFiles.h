#pragma once

// Test helpers: Java Card packages as a CAP reader hands them to the host's
// loading (the components in load order), and the card-manager commands
// that carry them, laid out here apart from the card's own reading.

#include "tests/vcard/CardExchange.h"
#include "tests/vcard/LoadFile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard::Testing {

// A package with stand-in code: only its AID, its imports and its applets
// mean anything to a card.
struct TestPackage {
    Bytes aid;
    std::vector<Bytes> imports;
    std::vector<Bytes> applets;
    std::size_t codeSize = 64; // bytes of the Method component
};

// The Java Card framework, which every package imports.
inline Bytes FrameworkPackage() { return BytesOfHex("A0000000620101"); }

// Each component as a CAP entry holds it: tag, two-byte size, content.
inline std::vector<std::pair<std::uint8_t, Bytes>> PackageComponents(const TestPackage& package)
{
    auto packageInfo = [](const Bytes& aid) {
        Bytes info{0x00, 0x01, static_cast<std::uint8_t>(aid.size())}; // version 1.0
        info.insert(info.end(), aid.begin(), aid.end());
        return info;
    };
    using namespace CapComponent;
    std::vector<std::pair<std::uint8_t, Bytes>> components;
    Bytes header{0xDE, 0xCA, 0xFF, 0xED, 0x01, 0x02, static_cast<std::uint8_t>(package.applets.empty() ? 0x00 : 0x04)};
    const Bytes self = packageInfo(package.aid);
    header.insert(header.end(), self.begin(), self.end());
    components.push_back({kHeader, header});
    components.push_back({kDirectory, Bytes(34, 0x00)});
    Bytes imports{static_cast<std::uint8_t>(package.imports.size())};
    for (const auto& aid : package.imports) {
        const Bytes info = packageInfo(aid);
        imports.insert(imports.end(), info.begin(), info.end());
    }
    components.push_back({kImport, imports});
    if (!package.applets.empty()) {
        Bytes applets{static_cast<std::uint8_t>(package.applets.size())};
        for (const auto& aid : package.applets) {
            applets.push_back(static_cast<std::uint8_t>(aid.size()));
            applets.insert(applets.end(), aid.begin(), aid.end());
            applets.insert(applets.end(), {0x00, 0x10}); // install method offset
        }
        components.push_back({kApplet, applets});
    }
    components.push_back({kClass, Bytes(12, 0x11)});
    Bytes code(package.codeSize);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(i * 7 + 3);
    components.push_back({kMethod, code});
    components.push_back({kStaticField, Bytes(10, 0x00)});
    components.push_back({kConstantPool, Bytes(8, 0x05)});
    components.push_back({kReferenceLocation, Bytes(4, 0x01)});
    return components;
}

inline Bytes ComponentBytes(std::uint8_t tag, const Bytes& content)
{
    Bytes out{tag, static_cast<std::uint8_t>(content.size() >> 8), static_cast<std::uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The load-file image: the components one after the other.
inline Bytes LoadFileImage(const std::vector<std::pair<std::uint8_t, Bytes>>& components)
{
    Bytes image;
    for (const auto& [tag, content] : components) {
        const Bytes one = ComponentBytes(tag, content);
        image.insert(image.end(), one.begin(), one.end());
    }
    return image;
}

inline Bytes LoadFileImage(const TestPackage& package) { return LoadFileImage(PackageComponents(package)); }

// The load file data block: C4, the image's BER length, the image.
inline Bytes LoadFileDataBlock(const Bytes& image) { return EncodeTlv(0xC4, image); }

// INSTALL [for load] into the issuer security domain: package AID, the
// domain's AID, no hash, no parameters, no token.
inline Answer InstallForLoad(VirtualCard& card, const Bytes& packageAid)
{
    Bytes data{static_cast<std::uint8_t>(packageAid.size())};
    data.insert(data.end(), packageAid.begin(), packageAid.end());
    const Bytes domain = BytesOfHex("08A000000151000000000000");
    data.insert(data.end(), domain.begin(), domain.end());
    return TxData(card, "80E60200", data);
}

// LOAD commands of `blockSize` bytes, the last with P1 80, numbered from 0;
// the first refusal ends them.
inline Answer LoadBlocks(VirtualCard& card, const Bytes& dataBlock, std::size_t blockSize = 255)
{
    Answer answer;
    std::uint8_t number = 0;
    for (std::size_t offset = 0; offset < dataBlock.size(); offset += blockSize, ++number) {
        const std::size_t n = std::min(blockSize, dataBlock.size() - offset);
        const bool last = offset + n == dataBlock.size();
        const Bytes header{0x80, 0xE8, static_cast<std::uint8_t>(last ? 0x80 : 0x00), number};
        answer = TxData(card, HexOf(header),
                        Bytes(dataBlock.begin() + static_cast<std::ptrdiff_t>(offset),
                              dataBlock.begin() + static_cast<std::ptrdiff_t>(offset + n)));
        if (answer.sw != 0x9000)
            break;
    }
    return answer;
}

// INSTALL [for load] and the LOAD commands of one package.
inline Answer LoadPackage(VirtualCard& card, const TestPackage& package)
{
    const Answer install = InstallForLoad(card, package.aid);
    if (install.sw != 0x9000)
        return install;
    return LoadBlocks(card, LoadFileDataBlock(LoadFileImage(package)));
}

// INSTALL [for install and make selectable] with privileges 04 and the
// install parameters C9 00, no token.
inline Answer InstallApplet(VirtualCard& card, const Bytes& packageAid, const Bytes& module, const Bytes& instance,
                            const Bytes& privileges = {0x04}, const Bytes& parameters = {0xC9, 0x00})
{
    Bytes data;
    for (const Bytes* field : {&packageAid, &module, &instance, &privileges, &parameters}) {
        data.push_back(static_cast<std::uint8_t>(field->size()));
        data.insert(data.end(), field->begin(), field->end());
    }
    data.push_back(0x00);
    return TxData(card, "80E60C00", data);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard::Testing
