/*
 * Compares two card images as maps of named items. Items serialises an image with
 * SerializeCardImage and parses the JSON back, so every field the image format keeps is covered.
 * Each list entry and each key guard becomes its own item, and every other top-level field except
 * the name becomes one item. CardImageDifferences then matches the keys of both maps and compares
 * only the dumped JSON text, never printing it.
 */
#include "tests/vcard/CardImageDifferences.h"

#include <nlohmann/json.hpp>

#include <map>

namespace Dov::Ziruvorozo::Terminal::Vcard {

namespace {

using nlohmann::json;

// The image as items named for people, each with its whole serialised form.
// The serialisation is the image format itself, so nothing the format keeps
// escapes the comparison.
std::map<std::string, std::string> Items(const CardImage& image)
{
    const json j = json::parse(SerializeCardImage(image));
    std::map<std::string, std::string> items;
    const std::pair<const char*, const char*> lists[] = {
        {"files", "file"}, {"pins", "PIN"}, {"privateKeys", "private key"}, {"publicKeys", "public key"},
        {"sdos", "object"}, {"channelKeys", "channel key"}};
    for (const auto& [field, label] : lists) {
        const json entries = j.value(field, json::array());
        for (const auto& entry : entries) {
            // The identifier is the first of path, tag or ref that the entry has, so a file at
            // CD00CD01 becomes "file CD00CD01". An entry with none of them gets "?", and a later
            // entry with the same label and identifier replaces the earlier one.
            const char* id = entry.contains("path") ? "path" : entry.contains("tag") ? "tag" : "ref";
            items[std::string(label) + " " + entry.value(id, "?")] = entry.dump();
        }
    }
    const json guards = j.value("keyGuards", json::object());
    for (const auto& [ref, pin] : guards.items())
        items["key guard " + ref] = pin.dump();
    for (const auto& [field, value] : j.items()) {
        // The list fields and keyGuards are already itemised entry by entry above. The name is
        // left out, so renaming an image is no difference.
        bool listed = field == "name" || field == "keyGuards";
        for (const auto& list : lists)
            listed = listed || field == list.first;
        if (!listed)
            items[field] = value.dump();
    }
    return items;
}

} // namespace

std::vector<std::string> CardImageDifferences(const CardImage& before, const CardImage& after)
{
    const auto was = Items(before);
    const auto is = Items(after);
    std::vector<std::string> differences;
    // Removed and changed items come first, in the key order of the earlier image, then added
    // items in the key order of the later one.
    for (const auto& [item, value] : was) {
        const auto now = is.find(item);
        if (now == is.end())
            differences.push_back(item + " removed");
        else if (now->second != value)
            differences.push_back(item + " changed");
    }
    for (const auto& entry : is)
        if (was.count(entry.first) == 0)
            differences.push_back(entry.first + " added");
    return differences;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
