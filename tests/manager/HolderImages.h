#pragma once

// Card images for the card manager's tests and demo: the virtual card's
// fixture images with the holder's data in the card's own date form
// ("yyyy-MM-dd"), a drawn portrait, and the channel keys that each family's
// profile opens its local channel with.

#include "tests/vcard/CardFamily.h"
#include "tests/vcard/CardImageFactory.h"

#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Foundation/ChannelKeys.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ManagerTesting {

namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

// ATRs of the card registry's families, as a reader presents them.
inline const std::string DovEidAtr = Vcard::ContactAtr(Vcard::CardFamily::DovEid);
inline const std::string DovEidBaseAtr = Vcard::ContactAtr(Vcard::CardFamily::DovEidBase);
inline const std::string PelCorporateAtr = Vcard::ContactAtr(Vcard::CardFamily::PelCorporate);
inline const std::string DovEidHealthAtr = Vcard::ContactAtr(Vcard::CardFamily::DovEidHealth);
inline const std::string TavCorporateAtr = Vcard::ContactAtr(Vcard::CardFamily::TavCorporate);
inline const std::string SorCorporateAtr = Vcard::ContactAtr(Vcard::CardFamily::SorCorporate);
inline const std::string DovEidGen2Atr = Vcard::ContactAtr(Vcard::CardFamily::DovEidGen2);
inline const std::string KestronaGen2Atr = Vcard::ContactAtr(Vcard::CardFamily::KestronaGen2);
// No family has it: the card is not recognised.
inline const std::string UnknownAtr = "3B021450";

// The fixture images, made once per program (their keys take a while).
inline const Vcard::TestCa& Ca()
{
    static const Vcard::TestCa ca = Vcard::MakeTestCa();
    return ca;
}

inline const Vcard::CardImage& Gen1()
{
    static const Vcard::CardImage image = Vcard::MakeGen1Image(Ca());
    return image;
}

inline const Vcard::CardImage& Gen2()
{
    static const Vcard::CardImage image = Vcard::MakeGen2Image(Ca());
    return image;
}

// ---------------------------------------------------------------- card images

inline Vcard::CardFile* FindFile(Vcard::CardFile& folder, const std::string& path)
{
    if (path.empty())
        return &folder;
    const auto fid = static_cast<std::uint16_t>(std::stoul(path.substr(0, 4), nullptr, 16));
    for (auto& child : folder.children)
        if (child.fid == fid)
            return FindFile(child, path.substr(4));
    return nullptr;
}

// Replaces a file's content; the file grows when the content needs it.
inline void SetContent(Vcard::CardImage& image, const std::string& path, const Vcard::Bytes& content)
{
    Vcard::CardFile* file = FindFile(image.mf, path);
    if (file == nullptr)
        throw std::invalid_argument("no file " + path);
    Vcard::Bytes body = content;
    if (body.size() < file->body.size())
        body.resize(file->body.size(), 0);
    file->body = body;
}

inline void RemoveFile(Vcard::CardImage& image, const std::string& folder, std::uint16_t fid)
{
    auto& children = FindFile(image.mf, folder)->children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [fid](const Vcard::CardFile& file) { return file.fid == fid; }),
                   children.end());
}

// A record of the card's data files: the fields as tags 1, 2, ... inside `tag`.
inline Vcard::Bytes Record(std::uint32_t tag, const std::vector<std::string>& fields)
{
    Vcard::Bytes inner;
    for (std::size_t i = 0; i < fields.size(); ++i)
        Vcard::AppendTlv(inner, static_cast<std::uint32_t>(i + 1), Vcard::Bytes(fields[i].begin(), fields[i].end()));
    return Vcard::EncodeTlv(tag, inner);
}

// First name, last name, birth date, birth place, gender, residence, OIB,
// employer, department, function, reference number, additional, nationality.
inline void SetIdentity(Vcard::CardImage& image, const std::vector<std::string>& fields)
{
    SetContent(image, "CD00CD01", Record(0x01, fields));
}

// Card number, issue date, expiration date, issuer, issuing state.
inline void SetCardInfo(Vcard::CardImage& image, const std::vector<std::string>& fields)
{
    SetContent(image, "CD00CD03", Record(0x04, fields));
}

inline void SetPicture(Vcard::CardImage& image, const Vcard::Bytes& picture)
{
    SetContent(image, "CD00CD02", Vcard::EncodeTlv(0x02, picture));
}

// A portrait drawn here, as PNG bytes.
inline Vcard::Bytes Portrait(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(210, 225, 240));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(90, 110, 140));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(width * 0.3, height * 0.15, width * 0.4, height * 0.35));
    painter.drawRoundedRect(QRectF(width * 0.15, height * 0.55, width * 0.7, height * 0.5), 30, 30);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Vcard::Bytes(png.begin(), png.end());
}

// The first-generation image with the holder's data in the card's own date
// form ("yyyy-MM-dd") and a real portrait.
inline Vcard::CardImage HolderImage(Vcard::CardImage image = Gen1())
{
    SetIdentity(image, {"Ana", "Tester", "1980-02-01", "Testgrad", "F", "Test street 1", "12345678903",
                        "Kestrona Test", "Quality", "Engineer", "REF-0001", "", "HRV"});
    SetCardInfo(image, {"E1000001", "2024-03-15", "2034-03-14", "Kestrona Test Issuer", "HRV"});
    SetPicture(image, Portrait(300, 400));
    return image;
}

// Another holder on `base` (activated), without residence or additional
// text: card number OtherCardNumber, OIB OtherOib.
inline const std::string OtherCardNumber = "E2000002";
inline const std::string OtherOib = "98765432106";
inline Vcard::CardImage OtherHolder(Vcard::CardImage base = Gen1())
{
    Vcard::CardImage image = HolderImage(std::move(base));
    image.appletStatus = 4;
    SetIdentity(image, {"Marko", "Drugi", "1975-06-30", "Drugigrad", "M", "", OtherOib, "Kestrona Test", "Sales",
                        "Manager", "REF-0002", "", "HRV"});
    SetCardInfo(image, {OtherCardNumber, "2023-01-10", "2033-01-09", "Kestrona Test Issuer", "HRV"});
    return image;
}

// The card holds the local channel keys that its family's profile opens
// type 4 with (the defaults of the ChannelKeys settings).
inline Vcard::CardImage WithFamilyKeys(Vcard::CardImage image, const std::string& atr)
{
    namespace Terminal = Dov::Ziruvorozo::Terminal;
    const auto entry = Terminal::CardRegistry::Instance().Find(atr);
    if (!entry)
        return image;
    const Terminal::ChannelKeys keys;
    const auto pair = [](const Terminal::bytes& enc, const Terminal::bytes& mac) {
        return Vcard::ChannelKeyPair{Vcard::Bytes(enc.begin(), enc.end()), Vcard::Bytes(mac.begin(), mac.end())};
    };
    const std::string& type = entry->typeName;
    if (entry->generation >= 2)
        image.SetChannelKeys(Vcard::kGen2UserChannelKey, pair(keys.Gen2UserEnc, keys.Gen2UserMac));
    else if (type == "DovEidCard")
        image.SetChannelKeys(Vcard::kGen1UserChannelKey, pair(keys.DovEid.Enc, keys.DovEid.Mac));
    else if (type == "DovEidHealthCard")
        image.SetChannelKeys(Vcard::kGen1UserChannelKey, pair(keys.DovEidHealth.Enc, keys.DovEidHealth.Mac));
    else if (type == "PelCorporateCard")
        image.SetChannelKeys(Vcard::kGen1UserChannelKey, pair(keys.PelCorporate.Enc, keys.PelCorporate.Mac));
    else if (type == "SorCorporateCard" || type == "TavCorporateCard")
        image.SetChannelKeys(Vcard::kGen1UserChannelKey, pair(keys.SorCorporate.Enc, keys.SorCorporate.Mac));
    return image;
}

} // namespace ManagerTesting
