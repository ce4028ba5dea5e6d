// The window shows only the card it names. Card A's load is held inside a
// card command after its identity and before its picture, while what it has
// read so far is on its way to the view; then A's view is cut (A pulled out,
// or B's reader chosen in the menu), B is shown and loaded, and A's load is
// let go. B's view must then be the view B gets alone: nothing of A (no
// text, date, picture, certificate, PIN state or enabled command). Run under
// ThreadSanitizer (label `threaded`) with the other threaded window tests.
#include "tests/manager/ThreadedWindowTest.h"

#include "tests/vcard/FamilyImages.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QSpinBox>

#include <atomic>
#include <map>
#include <ostream>

using namespace ManagerTesting;

namespace {

// ------------------------------------------------------------------ the cards

// A: an activated eID card that fills every part of the view, the additional
// text among them.
Vcard::CardImage CardA()
{
    Vcard::CardImage image = HolderImage();
    image.appletStatus = 4;
    SetIdentity(image, {"Ana", "Tester", "1980-02-01", "Testgrad", "F", "Test street 1", "12345678903",
                        "Kestrona Test", "Quality", "Engineer", "REF-0001", "Dodatak A", "HRV"});
    return image;
}

Vcard::CardImage WithStatus(Vcard::CardImage image, std::uint8_t status)
{
    image.appletStatus = status;
    return image;
}

struct FollowingCard {
    const char* name;
    Vcard::CardImage (*image)();
    const std::string* atr;
    // The status panel once B is loaded.
    const char* status;
};

const FollowingCard FollowingCards[] = {
    {"blank chip", [] { return Vcard::MakeBootLoaderImage(); }, &DovEidBaseAtr, "Not Installed"},
    {"applet installed only", [] { return WithStatus(Gen1(), 1); }, &DovEidAtr, "Not Configured"},
    {"configured", [] { return WithStatus(Gen1(), 2); }, &DovEidAtr, "Not Personalized"},
    {"activated without residence or additional text", [] { return OtherHolder(Gen1()); }, &DovEidAtr,
     "Activated"},
    {"a card of another family", [] { return OtherHolder(Gen2()); }, &DovEidGen2Atr, "Activated"},
};

// How A's view is cut.
enum class Cut { PulledOut, OtherReaderChosen };

// ------------------------------------------------------------------ the view

// What the card view shows, widget by widget: a widget the view hides shows
// nothing of its content. Pictures by their pixels.
QStringList ViewOf(const WindowBench& bench)
{
    QWidget* window = bench.window.get();
    QStringList view;
    const auto shown = [window](QWidget* widget) { return widget->isVisibleTo(window); };
    const auto picture = [](const QLabel* label) {
        const QPixmap pixmap = label->pixmap();
        if (pixmap.isNull())
            return QString();
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        return QStringLiteral(" picture %1x%2 #%3")
            .arg(image.width())
            .arg(image.height())
            .arg(qHashBits(image.constBits(), std::size_t(image.sizeInBytes())));
    };
    for (QWidget* widget : bench.Find<QWidget>("frameMain")->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        if (!shown(widget)) {
            view << name + ": hidden";
            continue;
        }
        QString state = name + ":";
        if (auto* label = qobject_cast<QLabel*>(widget))
            state += " '" + label->text() + "'" + picture(label);
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            state += " '" + edit->text() + "'";
        else if (auto* box = qobject_cast<QCheckBox*>(widget))
            state += box->isChecked() ? " checked" : " unchecked";
        else if (auto* spin = qobject_cast<QSpinBox*>(widget))
            state += " " + QString::number(spin->value());
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            state += " '" + group->title() + "'";
        state += widget->isEnabled() ? "" : " disabled";
        view << state;
    }
    for (QAction* action : bench.Menu("menuCard")->actions())
        if (!action->isSeparator())
            view << action->objectName() + (action->isVisible() ? " visible" : " hidden")
                    + (action->isEnabled() ? " enabled" : " disabled");
    view.sort();
    return view;
}

std::string Difference(const QStringList& expected, const QStringList& actual)
{
    std::string text;
    for (const QString& line : expected)
        if (!actual.contains(line))
            text += "\n  missing: " + line.toStdString();
    for (const QString& line : actual)
        if (!expected.contains(line))
            text += "\n  instead: " + line.toStdString();
    return text;
}

// Waits until B's load has ended and its view is shown, with A's held load
// the one task left running.
bool WaitShown(const WindowBench& bench, const FollowingCard& following)
{
    const bool loaded = QTest::qWaitFor(
        [&] {
            return bench.LabelText("lReaderName") == QString::fromStdString(ReaderB)
                && bench.LabelText("lCardStatusIconText") == QString::fromLatin1(following.status)
                && QThreadPool::globalInstance()->activeThreadCount() == 1;
        },
        HangMs);
    QCoreApplication::processEvents();
    return loaded;
}

// B's view when the window loads B alone, once per program.
const QStringList& ViewAlone(const FollowingCard& following)
{
    static std::map<std::string, QStringList> views;
    auto found = views.find(following.name);
    if (found != views.end())
        return found->second;
    WindowBench bench;
    FakePcsc::AddReader(ReaderB);
    bench.Insert(ReaderB, following.image(), *following.atr);
    bench.Open();
    EXPECT_TRUE(bench.WaitLoaded(ReaderB));
    EXPECT_EQ(bench.LabelText("lCardStatusIconText"), QString::fromLatin1(following.status));
    return views[following.name] = ViewOf(bench);
}

struct Case {
    const FollowingCard* following;
    Cut cut;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.following->name << (c.cut == Cut::PulledOut ? ", A pulled out" : ", B chosen");
}

class WindowFollowsCard : public ThreadedWindowTest, public ::testing::WithParamInterface<Case> {};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const FollowingCard& following : FollowingCards)
        for (const Cut cut : {Cut::PulledOut, Cut::OtherReaderChosen})
            cases.push_back({&following, cut});
    return cases;
}

} // namespace

TEST_P(WindowFollowsCard, NothingOfACutLoadLandsOnTheNextCardsView)
{
    const FollowingCard& following = *GetParam().following;
    const QStringList alone = ViewAlone(following);

    WindowBench bench;
    Hold hold;
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    const auto a = bench.Insert(ReaderA, CardA(), DovEidAtr);
    // B is there from the start: while a command to A is on its way, the
    // card library's refresh thread waits for A's connection, so B's entry
    // is made, and A's removal reaches the window, as the thread's posts
    // deliver them.
    bench.Insert(ReaderB, following.image(), *following.atr);
    // A's first command after the picture's file was selected waits: the
    // identity, the certificates and the status are read, the picture is not.
    std::atomic<bool> pictureSelected{false};
    a->ObserveCommands([&pictureSelected](const Vcard::CardCommand& command) {
        const Vcard::Bytes picturePath{0xCD, 0x00, 0xCD, 0x02};
        if (command.ins == 0xA4 && command.data.size() >= picturePath.size()
            && std::equal(picturePath.begin(), picturePath.end(), command.data.end() - 4))
            pictureSelected.store(true, std::memory_order_relaxed);
    });
    std::atomic<bool> held{false};
    FakePcsc::SetResponder(ReaderA, [a, &pictureSelected, &held, &hold](const FakePcsc::Bytes& command) {
        if (pictureSelected.load(std::memory_order_relaxed) && !held.exchange(true, std::memory_order_relaxed))
            hold.Wait();
        return a->Transmit(command);
    });
    bench.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.Entered(); }, HangMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.EditText("leAdditional") == "Dodatak A"; }, HangMs));

    ASSERT_TRUE(bench.Entry(ReaderA)->isChecked());
    ASSERT_TRUE(bench.Entry(ReaderB) && bench.Entry(ReaderB)->isEnabled());
    if (GetParam().cut == Cut::PulledOut) {
        FakePcsc::RemoveCard(ReaderA);
        QMetaObject::invokeMethod(bench.window.get(), "OnCardRemoved", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(ReaderA)));
    } else {
        bench.Entry(ReaderB)->trigger();
    }
    ASSERT_TRUE(WaitShown(bench, following))
        << bench.LabelText("lReaderName").toStdString() << " / " << bench.LabelText("lCardStatusIconText").toStdString()
        << " / pool " << QThreadPool::globalInstance()->activeThreadCount();
    ASSERT_FALSE(hold.Left());

    hold.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, HangMs));
    WindowBench::Settle();

    EXPECT_TRUE(bench.Entry(ReaderB)->isChecked());
    const QStringList view = ViewOf(bench);
    EXPECT_EQ(view, alone) << Difference(alone, view);
    EXPECT_TRUE(bench.boxes.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(FollowingCards, WindowFollowsCard, ::testing::ValuesIn(Cases()), RowName<Case>);

int main(int argc, char** argv)
{
    return RunThreadedWindowTests(argc, argv);
}
