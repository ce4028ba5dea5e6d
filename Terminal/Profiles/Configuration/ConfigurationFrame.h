#pragma once

#include "Terminal/Card/Card.h"
#include "Terminal/Card/File.h"
#include "Terminal/Foundation/LogLevel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

class SecretKey;
class SecurityEnvironment;

namespace Configuration {

// The frame every blank-card configuration runs in: each step announced by
// its informational line on the card library's logger before it runs, the
// card written through its action table (Card::Create, Update, Execute), the
// whole writing held in one card transaction, and the applet status set to
// CONFIGURED as the last command of a run that got through. Log lines carry
// labels and never a value.
class ConfigurationFrame {
public:
    // Announces the configuration ("Configure...").
    explicit ConfigurationFrame(Card& card);

    Card& GetCard() const { return card; }
    void Log(const std::string& line) const;

    // Runs `steps` inside a card transaction, then sets the applet status to
    // CONFIGURED; a failure leaves the transaction and passes unchanged.
    void Write(const std::function<void()>& steps);

    // "Delete existing <label> file."
    void DeleteFile(const std::string& path, const std::string& label);
    // "Create <label> folder."
    void CreateFolder(const std::shared_ptr<File>& folder, const std::string& label);

    // "Create <label> file."
    template <typename T>
    void CreateFile(const std::shared_ptr<T>& file, const std::string& label)
    {
        Log("Create " + label + " file.");
        card.Create<T>(file);
    }

    // "Personalize <label> file.": writes the prepared content. An empty
    // content needs no command: every file that can be left empty was created
    // just before and holds nothing yet.
    template <typename T>
    void PersonalizeFile(const std::shared_ptr<T>& file, const std::string& label)
    {
        Log("Personalize " + label + " file.");
        if (!file->GetData().empty())
            card.Update<T>(file);
    }

    // As PersonalizeFile, for a file whose creation was the last command:
    // CREATE FILE leaves the new file current and the frame's transaction
    // keeps every other command off the card, so inside Write the content
    // goes in without the file's selection. A card that kept the folder
    // current refuses the first piece, and the file is then selected and
    // written as PersonalizeFile does.
    template <typename T>
    void PersonalizeCreatedFile(const std::shared_ptr<T>& file, const std::string& label)
    {
        if (!writing)
            return PersonalizeFile(file, label);
        Log("Personalize " + label + " file.");
        if (!WriteCreatedFile(file->GetData()))
            card.Update<T>(file);
    }

    template <typename T>
    void CreateAndPersonalizeFile(const std::shared_ptr<T>& file, const std::string& label)
    {
        CreateFile(file, label);
        PersonalizeCreatedFile(file, label);
    }

    // "Create <label> object." then "Personalize <label> object.", the object
    // created and then written with its values; an empty label writes no lines.
    template <typename T>
    void CreateObject(const std::shared_ptr<T>& object, const std::string& label)
    {
        if (!label.empty())
            Log("Create " + label + " object.");
        card.Create<T>(object);
    }

    template <typename T>
    void PersonalizeObject(const std::shared_ptr<T>& object, const std::string& label)
    {
        if (!label.empty())
            Log("Personalize " + label + " object.");
        card.Update<T>(object);
    }

    template <typename T>
    void CreateAndPersonalizeObject(const std::shared_ptr<T>& object, const std::string& label)
    {
        CreateObject(object, label);
        PersonalizeObject(object, label);
    }

    // Each environment created ("Create SDO.SE#<n> object.") and, when it has
    // a template, written right after ("Personalize SDO.SE#<n> object.").
    void WriteEnvironments(const std::vector<std::shared_ptr<SecurityEnvironment>>& environments);

private:
    void SetConfigured();
    // UPDATE BINARY into the current EF; false when the card refused it.
    bool WriteCreatedFile(const bytes& content);

    Card& card;
    bool writing = false; // inside Write's transaction
};

} // namespace Configuration
} // namespace Dov::Ziruvorozo::Terminal
