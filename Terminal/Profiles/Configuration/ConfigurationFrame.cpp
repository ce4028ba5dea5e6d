/*
 * Runs configuration steps on the card and logs each one. Write holds the whole run in one card
 * transaction and keeps the `writing` flag that PersonalizeCreatedFile reads, so the shortcut that
 * writes a just-created file applies only inside Write.
 */
#include "Terminal/Profiles/Configuration/ConfigurationFrame.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/CardTransaction.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal::Configuration {

ConfigurationFrame::ConfigurationFrame(Card& card) : card(card)
{
    Log("Configure...");
}

void ConfigurationFrame::Log(const std::string& line) const
{
    if (auto* log = CardBase::GetLog())
        log->Append(LogLevel::Info, line);
}

void ConfigurationFrame::Write(const std::function<void()>& steps)
{
    // No other program or thread reaches the card between two steps.
    CardTransaction transaction(card);
    // The flag is cleared on both paths. A failure rethrows before SetConfigured, so a failed run
    // never sets CONFIGURED.
    writing = true;
    try {
        steps();
    } catch (...) {
        writing = false;
        throw;
    }
    writing = false;
    // The status is set before End, so this command stays inside the transaction.
    SetConfigured();
    transaction.End();
}

bool ConfigurationFrame::WriteCreatedFile(const bytes& content)
{
    return UpdateCurrentFile(card, content);
}

void ConfigurationFrame::DeleteFile(const std::string& path, const std::string& label)
{
    Log("Delete existing " + label + " file.");
    card.Execute<Action::Delete, File>(path);
}

void ConfigurationFrame::CreateFolder(const std::shared_ptr<File>& folder, const std::string& label)
{
    Log("Create " + label + " folder.");
    card.Create<File>(folder);
}

void ConfigurationFrame::WriteEnvironments(const std::vector<std::shared_ptr<SecurityEnvironment>>& environments)
{
    for (const auto& environment : environments) {
        // Reads the name as hexadecimal, so "0B" is logged as "SDO.SE#11".
        const std::string label = "SDO.SE#" + std::to_string(std::stoi(environment->GetName(), nullptr, 16));
        CreateObject(environment, label);
        if (environment->GetTemplate())
            PersonalizeObject(environment, label);
    }
}

void ConfigurationFrame::SetConfigured()
{
    Log("Set applet status to CONFIGURED.");
    card.SetAppletState(AppletState::Configured);
}

} // namespace Dov::Ziruvorozo::Terminal::Configuration
