// The card manager's window in a process of its own, with keys and PINs in
// the program's configuration file beside it: it loads a holder's card,
// shows the card's status and stops, then closes the window and stops again,
// so that the test can search its memory each time. Given "keep-file", it
// also keeps the configuration file's text itself, so that the test can see
// that its search finds what the process holds.
#include "tests/Terminal/Support/PausingChild.h"
#include "tests/manager/WindowBench.h"

#include "Terminal/Foundation/INI.h"

#include <QApplication>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using namespace ManagerTesting;

namespace {

// Exit codes: which step failed.
enum Failure { Usage = 2, Load = 3, NoStatus = 4 };

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return Usage;
    const bool keepFile = std::string(argv[1]) == "keep-file";
    const std::string program = Dov::Ziruvorozo::Terminal::GetDllPathAndName();
    // The window's settings store beside the program, apart from every other.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Dov::Ziruvorozo::Terminal::DirectoryOf(program) + "settings"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    NameTestApplication();

    static std::unique_ptr<std::string> kept;
    if (keepFile) {
        std::ifstream in(program + ".cfg", std::ios::binary);
        kept = std::make_unique<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        bench.Insert(ReaderA, HolderImage());
        bench.Open();
        if (!bench.WaitLoaded(ReaderA))
            return Load;
        if (bench.LabelText("lCardStatusIconText") != QStringLiteral("Activated"))
            return NoStatus;
        PausingChild::StopAt("loaded");
    }
    PausingChild::StopAt("closed");
    return 0;
}
