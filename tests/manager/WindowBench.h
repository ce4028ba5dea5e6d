#pragma once

// The card manager's main window on the real card library, with the
// scripted PC/SC service of tests/fakepcsc in place of pcsc-lite and virtual
// cards answering in its readers; the card library's 350 ms refresh thread
// follows the readers and cards as it would in the program.

#include "tests/manager/ModalDriver.h"

#include "FakePcsc.h"
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/VirtualCard.h"

#include "manager/Holmbrook.h"

#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Profiles/CardProfiles.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace ManagerTesting {

namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

inline const std::string ReaderA = "Fake Reader 00 00";
inline const std::string ReaderB = "Fake Reader 01 00";

// ATRs of the card registry's families, as a reader presents them.
inline const std::string DovEidAtr = "3BFF1300008131FE452249E0177552AFF61225931107039975";
inline const std::string DovEidBaseAtr = "3BF91300008131FE454A434F503234325233A2";
inline const std::string PelCorporateAtr = "3BFF1300008131FE450031B9640401ECC17394018082900057";
inline const std::string DovEidHealthAtr = "3BFF1300008131FE450031B9640402ECC17394018082900054";
inline const std::string TavCorporateAtr = "3BFF1300008131FE450031B9640403ECC17394018082900055";
inline const std::string SorCorporateAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";
inline const std::string DovEidGen2Atr = "3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2";
inline const std::string KestronaGen2Atr = "3BDD18FF81B1FE451FC39E444F562D4B657374726F6E61B8";
// No family has it: the card is not recognised.
inline const std::string UnknownAtr = "3B021450";

// The card images, made once per test program (their keys take a while).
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

// The card holds the local channel keys that its family's profile opens
// type 4 with (the defaults of the ChannelKeys settings).
inline Vcard::CardImage WithFamilyKeys(Vcard::CardImage image, const std::string& atr)
{
    namespace Terminal = Dov::Ziruvorozo::Terminal;
    const auto entry = Terminal::CardRegistry::Instance().Find(atr);
    if (!entry)
        return image;
    const auto& keys = Terminal::ChannelKeys::Instance();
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

// ---------------------------------------------------------------- the bench

class WindowBench {
public:
    WindowBench() : boxes(QMessageBox::Ok)
    {
        Dov::Ziruvorozo::Terminal::RegisterCardProfiles();
        FakePcsc::Reset();
    }

    ~WindowBench()
    {
        Close();
        FakePcsc::Reset();
    }

    WindowBench(const WindowBench&) = delete;
    WindowBench& operator=(const WindowBench&) = delete;

    // A virtual card on `image` in `reader`, presented with `atr` and holding
    // the channel keys of that family's profile.
    std::shared_ptr<Vcard::VirtualCard> Insert(const std::string& reader, const Vcard::CardImage& image,
                                               const std::string& atr = DovEidAtr)
    {
        auto card = std::make_shared<Vcard::VirtualCard>(WithFamilyKeys(Vcard::WithAtr(image, atr), atr));
        cards[reader] = card;
        FakePcsc::InsertCard(reader, Vcard::BytesOfHex(atr));
        FakePcsc::SetResponder(reader, [card](const FakePcsc::Bytes& command) { return card->Transmit(command); });
        return card;
    }

    // The main window, shown (which starts its reader watch).
    Holmbrook& Open()
    {
        window = std::make_unique<Holmbrook>();
        window->show();
        return *window;
    }

    void Close()
    {
        window.reset();
        Settle();
    }

    // Waits for the window's background tasks and delivers what they posted.
    static void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }

    // Waits (up to 10 s) until the reader's entry is checked and its card's
    // load has ended.
    bool WaitLoaded(const std::string& reader)
    {
        const bool checked = QTest::qWaitFor([&] {
            QAction* entry = Entry(reader);
            return entry != nullptr && entry->isChecked();
        }, 10000);
        Settle();
        return checked && window->isEnabled();
    }

    QAction* Entry(const std::string& reader) const
    {
        for (QAction* action : Menu("menuReader")->actions())
            if (action->objectName() == QString::fromStdString(reader))
                return action;
        return nullptr;
    }

    QMenu* Menu(const char* name) const { return window->findChild<QMenu*>(name); }

    template <typename T = QWidget>
    T* Find(const QString& name) const
    {
        T* found = window->findChild<T*>(name);
        if (found == nullptr)
            qWarning("no object %s", qPrintable(name));
        return found;
    }

    QString LabelText(const QString& name) const
    {
        auto* label = Find<QLabel>(name);
        return label != nullptr ? label->text() : QStringLiteral("<no label>");
    }

    QString EditText(const QString& name) const
    {
        auto* edit = Find<QLineEdit>(name);
        return edit != nullptr ? edit->text() : QStringLiteral("<no edit>");
    }

    // The Card menu's commands that are enabled, by object name.
    QStringList EnabledCommands() const
    {
        QStringList names;
        for (QAction* action : Menu("menuCard")->actions())
            if (!action->isSeparator() && action->isEnabled())
                names << action->objectName();
        names.sort();
        return names;
    }

    QStringList VisibleCommands() const
    {
        QStringList names;
        for (QAction* action : Menu("menuCard")->actions())
            if (!action->isSeparator() && action->isVisible())
                names << action->objectName();
        names.sort();
        return names;
    }

    std::unique_ptr<Holmbrook> window;
    MessageBoxCatcher boxes;
    std::map<std::string, std::shared_ptr<Vcard::VirtualCard>> cards;
};

} // namespace ManagerTesting
